/*
 * Turns environment variables into the shim's Settings. Small parsers each take a text and return
 * a value or nullopt, and they keep no state, so a caller can also use them to check a value
 * beforehand. settingsFromEnvironment starts from the defaults and passes the parsers through
 * read(), which stores an accepted value and notes a rejected one in Settings::ignored. A bad
 * variable therefore never stops the loading. Two further functions derive the chip-select pin and
 * the minor number from a spidev path.
 */
#include "shim_settings.h"

#include "faults.h"

#include <charconv>

namespace evesim::shim {

// The match is exact and case-sensitive: "eve_1" gives nullopt, which read() turns into an ignored
// entry while the default chip stays.
std::optional<Chip> parseChip(std::string_view text) {
    if (text == "EVE_1")
        return Chip::EVE_1;
    if (text == "EVE_2")
        return Chip::EVE_2;
    if (text == "EVE_3")
        return Chip::EVE_3;
    return std::nullopt;
}

std::optional<UserMode> parseUser(std::string_view text) {
    if (text == "tap")
        return UserMode::Tap;
    if (text == "never")
        return UserMode::Never;
    if (text == "bad")
        return UserMode::Bad;
    if (text == "misclick")
        return UserMode::Misclick;
    if (text == "misclick-once")
        return UserMode::MisclickOnce;
    return std::nullopt;
}

std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // from_chars stops at the first character it can't use, so ptr != end rejects trailing text
    // such as "12ms". A value too large for 64 bits arrives as an error in ec, and a bare "0x" is
    // empty once its prefix is gone. Signs and leading spaces fail too.
    if (text.empty() || ec != std::errc() || ptr != end || value > max)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> parseChipId(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return std::nullopt;
    // Counts the prefix: 3 is "0x" and one digit, 10 is "0x" and eight. parseNumber alone would
    // let extra leading zeros through, as in "0x000000001".
    if (text.size() < 3 || text.size() > 10)
        return std::nullopt;
    std::optional<uint64_t> value = parseNumber(text, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return uint32_t(*value);
}

std::optional<uint32_t> parseBufferSize(std::string_view text) {
    std::optional<uint64_t> value = parseNumber(text, UINT32_MAX);
    if (!value || *value == 0)
        return std::nullopt;
    return uint32_t(*value);
}

std::optional<std::string> parseSpidevPath(std::string_view text) {
    if (!text.starts_with(spidevPrefix))
        return std::nullopt;
    // B.C: the bus and the chip select, each a decimal number.
    const std::string_view numbers = text.substr(spidevPrefix.size());
    const size_t dot = numbers.find('.');
    auto decimal = [](std::string_view part) {
        // Nine digits at most keep each number within 32 bits. Since a dot is no digit, a second
        // one fails here: "0.0.1" leaves "0.1" as its second part.
        return !part.empty() && part.size() <= 9 &&
               part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string_view::npos || !decimal(numbers.substr(0, dot)) ||
        !decimal(numbers.substr(dot + 1)))
        return std::nullopt;
    return std::string(text);
}

std::optional<uint32_t> parseAlignment(std::string_view text) {
    std::optional<uint64_t> value = parseNumber(text, 4096);
    // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 128 & 127 is
    // 0, but 96 & 95 is 64 and is refused. Zero would pass that test and needs its own.
    if (!value || *value == 0 || (*value & (*value - 1)))
        return std::nullopt;
    return uint32_t(*value);
}

namespace {

// Bus and chip select of "/dev/spidevB.C".
std::optional<std::pair<unsigned, unsigned>> busAndSelect(std::string_view path) {
    if (!path.starts_with(spidevPrefix))
        return std::nullopt;
    std::string_view rest = path.substr(spidevPrefix.size());
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::optional<uint64_t> bus = parseNumber(rest.substr(0, dot), 255);
    std::optional<uint64_t> select = parseNumber(rest.substr(dot + 1), 255);
    if (!bus || !select)
        return std::nullopt;
    return std::pair{unsigned(*bus), unsigned(*select)};
}

} // namespace

std::optional<unsigned> driverChipSelectPin(std::string_view spidevPath) {
    auto where = busAndSelect(spidevPath);
    if (!where || where->first != 0 || where->second > 1)
        return std::nullopt;
    return where->second == 0 ? 8u : 7u;
}

unsigned spidevMinor(std::string_view spidevPath) {
    auto where = busAndSelect(spidevPath);
    // "/dev/spidev1.0" gives 1 * 2 + 0 = 2. A path that can't be split gives 0, the same as
    // "/dev/spidev0.0".
    return where ? where->first * 2 + where->second : 0;
}

std::optional<unsigned> parsePin(std::string_view text) {
    std::optional<uint64_t> pin = parseNumber(text, 53);
    if (!pin)
        return std::nullopt;
    return unsigned(*pin);
}

namespace {

// Reads one variable: absent leaves the default, unparseable is noted and leaves it too.
template <class Parse>
void read(const EnvLookup& lookup, Settings& settings, const char* name, Parse parse) {
    const char* value = lookup(name);
    if (value && !parse(std::string_view(value)))
        settings.ignored.push_back(std::string(name) + "=" + value);
}

// A parser for read() that stores what `parse` accepts in `field`.
template <class T, class Parse> auto into(T& field, Parse parse) {
    // The field is held by reference, so the parser must not outlive the Settings it writes to;
    // read() uses it at once. The comma expression assigns only after a successful parse, which is
    // what keeps the default on failure.
    return [&field, parse](std::string_view v) {
        auto value = parse(v);
        return value && (field = *value, true);
    };
}

auto number(auto& field, uint64_t max) {
    // The limit must fit the field's type, because the 64-bit result is converted on assignment.
    return into(field, [max](std::string_view v) { return parseNumber(v, max); });
}

// "1" sets the switch; anything but "0" or "1" clears it and is noted.
auto flag(bool& field) {
    return [&field](std::string_view v) {
        // Assigned before the check, so unlike into() this changes the field even when the text is
        // rejected.
        field = v == "1";
        return v == "0" || v == "1";
    };
}

} // namespace

Settings settingsFromEnvironment(const EnvLookup& lookup) {
    Settings s;
    ModelConfig& m = s.config.model;
    read(lookup, s, "EVESIM_CHIP", into(m.chip, parseChip));
    read(lookup, s, "EVESIM_CHIP_ID", into(m.chipId, parseChipId));
    read(lookup, s, "EVESIM_USER", into(m.user, parseUser));
    read(lookup, s, "EVESIM_TAP_DELAY_MS", number(m.tapDelayMs, UINT32_MAX));
    read(lookup, s, "EVESIM_TAP_ERROR_PX", number(m.tapErrorPx, 1000));
    read(lookup, s, "EVESIM_SEED", number(m.seed, UINT64_MAX));
    read(lookup, s, "EVESIM_BOOT_MS", number(m.bootMs, UINT32_MAX));
    read(lookup, s, "EVESIM_CALL_US", number(s.config.callUs, UINT32_MAX));
    read(lookup, s, "EVESIM_SPI_BUFSIZ", into(s.config.spiBufsiz, parseBufferSize));
    read(lookup, s, "EVESIM_SPI_ALIGN", into(s.config.spiAlign, parseAlignment));
    read(lookup, s, "EVESIM_SPI_DEVICE", into(s.config.spidevPath, parseSpidevPath));
    read(lookup, s, "EVESIM_CS_GPIO", into(s.config.chipSelectPin, parsePin));
    read(lookup, s, "EVESIM_PD_GPIO", into(s.config.powerDownPin, parsePin));
    read(lookup, s, "EVESIM_REALTIME", flag(s.realtime));
    read(lookup, s, "EVESIM_EVENTS", flag(s.recordEvents));
    // Paths are taken as they stand, without a parser, so they never add an ignored entry.
    if (const char* trace = lookup("EVESIM_TRACE"))
        s.tracePath = trace;
    if (const char* screenshot = lookup("EVESIM_SCREENSHOT"))
        s.screenshotPath = screenshot;
    if (const char* frames = lookup("EVESIM_FRAMES"))
        s.framesDir = frames;
    if (const char* session = lookup("EVESIM_SESSION"))
        s.sessionDir = session;
    if (const char* faults = lookup("EVESIM_FAULTS")) {
        std::string_view list = faults;
        while (!list.empty()) {
            size_t comma = list.find(',');
            // Without a comma, substr takes everything up to the end, which handles the last or
            // only entry.
            std::string_view name = list.substr(0, comma);
            // The parse result serves only as a check; the list keeps the spelling itself, in the
            // order given and with repeats. Empty entries, as between the commas of "a,,b", are
            // skipped without a note, and one bad name doesn't drop the others.
            if (parseFault(name))
                s.config.faults.emplace_back(name);
            else if (!name.empty())
                s.ignored.push_back("EVESIM_FAULTS entry " + std::string(name));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    return s;
}

} // namespace evesim::shim
