#pragma once

// The simulator's configuration as the launcher hands it to the shim: environment variables
// only. The launcher validates option values with the same parsers the shim reads them with.

#include "shim_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace evesim::shim {

struct Settings {
    Config config;
    bool realtime = false;
    bool recordEvents = false;
    std::string tracePath;
    std::string screenshotPath;       // EVESIM_SCREENSHOT: the last picture, when the program ends
    std::string framesDir;            // EVESIM_FRAMES: every picture shown, one file per swap
    std::string sessionDir;           // EVESIM_SESSION: where the session keeps its one board
    std::vector<std::string> ignored; // "NAME=value" entries that could not be parsed
};

std::optional<Chip> parseChip(std::string_view text);
std::optional<UserMode> parseUser(std::string_view text);
// Decimal, or hexadecimal after "0x"; nullopt for anything else or a value above max.
std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max);
// "0x" and one to eight hexadecimal digits.
std::optional<uint32_t> parseChipId(std::string_view text);
// spidev's buffer size: 1 ... UINT32_MAX.
std::optional<uint32_t> parseBufferSize(std::string_view text);
// The kernel's allocation alignment: a power of two, 1 ... 4096.
std::optional<uint32_t> parseAlignment(std::string_view text);

// Where every spidev node lives; the shim answers for all of them.
inline constexpr std::string_view spidevPrefix = "/dev/spidev";
// A spidev node for the controller: spidevPrefix and the bus and chip-select numbers.
std::optional<std::string> parseSpidevPath(std::string_view text);
// The GPIO line the SPI driver drives as the node's own chip select (bus 0: CE0 = 8, CE1 = 7);
// nullopt where the board has none the shim knows of.
std::optional<unsigned> driverChipSelectPin(std::string_view spidevPath);
// The node's minor number (spidevB.C counted in order: bus 0 gives 0 and 1).
unsigned spidevMinor(std::string_view spidevPath);
// A BCM283x GPIO line, 0 to 53.
std::optional<unsigned> parsePin(std::string_view text);

using EnvLookup = std::function<const char*(const char* name)>;
Settings settingsFromEnvironment(const EnvLookup& lookup);

} // namespace evesim::shim
