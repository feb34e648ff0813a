/*
 * Turns fault spellings such as "spi-io-after=12" into entries of one constant table and applies
 * their effects to calls and to the model's configuration. parseFault() finds the entry by name
 * and checks its argument; FaultTable::set() keeps the parsed faults sorted in table order. at()
 * and peek() then pass a call's FaultSite through them until one sets an error, while configure()
 * passes a ModelConfig through those that change the model. Each Fault points into the table it
 * was parsed from, so that table must outlive it.
 */
#include "faults.h"

#include "shim_settings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace evesim::shim {

namespace {

// The errno is a template argument, so each instance is a plain function that the constexpr table
// can point to.
template <int Error> void failWith(const Fault&, FaultSite& site) {
    site.error = Error;
}

// A data line that nobody drives any more, as with a loose cable.
template <int Level> void stuckFrom(const Fault& f, FaultSite& site) {
    // Leaves error at 0, so later entries still act on the call: with both stuck faults in force,
    // stuck-low-after comes second and its 0x00 replaces 0xFF.
    if (site.spiCall >= f.count)
        site.miso = Level;
}

using enum FaultArgument;
using enum FaultPoint;

// Constant-initialised: the shim reads it from a library constructor.
constexpr FaultKind kinds[] = {
    {"no-spidev", None, "", "opening the controller's spidev node fails (ENOENT)", SpidevOpen,
     failWith<ENOENT>},
    {"spidev-denied", None, "", "opening the controller's spidev node fails (EACCES)", SpidevOpen,
     failWith<EACCES>},
    {"no-gpiomem", None, "", "opening /dev/gpiomem fails (ENOENT)", GpiomemOpen, failWith<ENOENT>},
    {"mmap", None, "", "mapping the GPIO block fails (EPERM)", GpioMap, failWith<EPERM>},
    {"spi-io", None, "", "every SPI transfer fails (EIO)", SpiMessage, failWith<EIO>},
    {"spi-io-after", Count, "N", "SPI_IOC_MESSAGE calls from the Nth on fail (EIO)", SpiMessage,
     [](const Fault& f, FaultSite& site) {
         // With N = 12, calls 1 to 11 go through and call 12 is the first to fail.
         if (site.spiCall >= f.count)
             site.error = EIO;
     }},
    {"stuck-high-after", Count, "N", "from call N on, MISO reads 0xFF and the chip gets nothing",
     SpiMessage, stuckFrom<0xFF>},
    {"stuck-low-after", Count, "N", "from call N on, MISO reads 0x00 and the chip gets nothing",
     SpiMessage, stuckFrom<0x00>},
    {"signal", TextAtCount, "NAME@N", "SIGNAME (INT, TERM, HUP, ...) as call N returns", SpiMessage,
     [](const Fault& f, FaultSite& site) {
         // Equality, not >=, so the signal is raised for one call only. An SPI error from an entry
         // above ends the loop first, and then no signal is set.
         if (site.spiCall == f.count)
             site.signal = signalNumber(f.text);
     },
     nullptr, [](std::string_view name) { return signalNumber(name) != 0; }},
    {"silent", None, "", "the controller never answers", Model, nullptr,
     [](const Fault&, ModelConfig& model) { model.silent = true; }},
    {"cmd-fault", Text, "COMMAND", "the coprocessor faults at the first COMMAND (CALIBRATE)", Model,
     nullptr, [](const Fault& f, ModelConfig& model) { model.cmdFault = f.text; }},
};

std::string spellingOf(const FaultKind& kind) {
    std::string spelling(kind.name);
    if (kind.argument != None)
        spelling += "=" + std::string(kind.metavar);
    return spelling;
}

// Fills in the argument after "NAME="; false when it is not one the kind takes.
bool parseArgument(const FaultKind& kind, std::string_view value, Fault& fault) {
    std::string_view text = value, count;
    if (kind.argument == Count) {
        text = {};
        count = value;
    } else if (kind.argument == TextAtCount) {
        // Splits at the last '@', so "TERM@5" gives the text TERM and the count 5.
        const size_t at = value.rfind('@');
        if (at == std::string_view::npos)
            return false;
        text = value.substr(0, at);
        count = value.substr(at + 1);
    }
    if (kind.argument == Count || kind.argument == TextAtCount) {
        const std::optional<uint64_t> n = parseNumber(count, UINT64_MAX);
        // Calls are numbered from 1: a count of 0 would match every call under >= and none under
        // ==.
        if (!n || *n == 0)
            return false;
        fault.count = *n;
    }
    if (kind.argument == Text || kind.argument == TextAtCount) {
        if (text.empty() || (kind.acceptsText && !kind.acceptsText(text)))
            return false;
        fault.text = std::string(text);
    }
    return true;
}

} // namespace

int signalNumber(std::string_view name) {
    // Both "SIGTERM" and "TERM" are compared as "TERM", since the abbreviations carry no prefix.
    if (name.starts_with("SIG"))
        name.remove_prefix(3);
    for (int number = 1; number < NSIG; ++number) {
        // Null for a number without an abbreviation, which must not reach the comparison.
        const char* abbreviation = sigabbrev_np(number);
        if (abbreviation && name == abbreviation)
            return number;
    }
    return 0;
}

std::span<const FaultKind> faultKinds() {
    return kinds;
}

std::optional<Fault> parseFault(std::string_view spelling, std::span<const FaultKind> table) {
    const size_t equals = spelling.find('=');
    const std::string_view name = spelling.substr(0, equals);
    for (const FaultKind& kind : table) {
        if (kind.name != name)
            continue;
        Fault fault{&kind, std::string(spelling), 0, {}};
        // The '=' must be present exactly when the kind takes an argument: "silent=" and a bare
        // "spi-io-after" are both refused.
        if ((kind.argument == None) != (equals == std::string_view::npos))
            return std::nullopt;
        if (kind.argument != None && !parseArgument(kind, spelling.substr(equals + 1), fault))
            return std::nullopt;
        return fault;
    }
    return std::nullopt;
}

std::string faultHelp(std::string_view indent) {
    constexpr size_t column = 20;
    std::string text;
    for (const FaultKind& kind : kinds) {
        std::string spelling = spellingOf(kind);
        // Pads to 20 columns but keeps at least two spaces before the help: "stuck-high-after=N"
        // has 18 characters and just fits.
        spelling.resize(std::max(column, spelling.size() + 2), ' ');
        text += std::string(indent) + spelling + std::string(kind.help) + "\n";
    }
    return text;
}

std::optional<std::string> FaultTable::set(const std::vector<std::string>& spellings) {
    // Collected apart from faults_, so a bad spelling returns with the old set still in force.
    std::vector<Fault> faults;
    for (const std::string& spelling : spellings) {
        std::optional<Fault> fault = parseFault(spelling);
        if (!fault)
            return spelling;
        faults.push_back(std::move(*fault));
    }
    // The kinds all point into one array, so comparing pointers compares table positions.
    // Stability keeps repeated faults of one kind in the order given.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const Fault& a, const Fault& b) { return a.kind < b.kind; });
    faults_ = std::move(faults);
    // Kept parallel to faults_ by index; a new set starts untraced.
    traced_.assign(faults_.size(), false);
    return std::nullopt;
}

FaultSite FaultTable::at(FaultSite site, const Trace& trace) {
    for (size_t i = 0; i < faults_.size() && !site.error; ++i) {
        const Fault& fault = faults_[i];
        if (fault.kind->point != site.point || !fault.kind->act)
            continue;
        const FaultSite before = site;
        fault.kind->act(fault, site);
        // Comparing with the copy shows whether the fault changed anything, so one still waiting
        // for its Nth call is not reported early.
        if (site != before && !traced_[i])
            trace("FAULT " + fault.spelling);
        traced_[i] = traced_[i] || site != before;
    }
    return site;
}

FaultSite FaultTable::peek(FaultSite site) const {
    // Leaves traced_ alone, so a later at() still reports the fault's first effect.
    for (size_t i = 0; i < faults_.size() && !site.error; ++i)
        if (faults_[i].kind->point == site.point && faults_[i].kind->act)
            faults_[i].kind->act(faults_[i], site);
    return site;
}

ModelConfig FaultTable::configure(ModelConfig model) const {
    // Where two faults set the same field, as two "cmd-fault" do, the later one stands.
    for (const Fault& fault : faults_)
        if (fault.kind->configure)
            fault.kind->configure(fault, model);
    return model;
}

} // namespace evesim::shim
