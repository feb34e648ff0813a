#pragma once

// The faults the simulator can provoke. One table holds each fault's spelling, its help text and
// what it does; the launcher's --fault, the shim's EVESIM_FAULTS and the test API all read it.

#include "eve_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace evesim::shim {

// The intercepted call a fault acts on; Model faults configure the controller instead.
enum class FaultPoint { SpidevOpen, GpiomemOpen, GpioMap, SpiMessage, Model };

// What follows the name: nothing, "=N" (N from 1), "=TEXT", or "=TEXT@N".
enum class FaultArgument { None, Count, Text, TextAtCount };

struct FaultKind;

// One fault as given.
struct Fault {
    const FaultKind* kind = nullptr;
    std::string spelling; // as given, e.g. "spi-io-after=12"
    uint64_t count = 0;   // the N of Count and TextAtCount
    std::string text;     // the TEXT of Text and TextAtCount
};

// The call in progress, and what the faults make of it.
struct FaultSite {
    FaultPoint point;
    uint64_t spiCall = 0; // SPI_IOC_MESSAGE calls of the process so far, this one included
    int error = 0;        // set by a fault: the call fails with this errno
    int miso = -1;        // set by a fault: every byte received reads this, none reaches the model
    int signal = 0;       // set by a fault: raised in the program as the call returns

    bool operator==(const FaultSite&) const = default;
};

struct FaultKind {
    std::string_view name;
    FaultArgument argument;
    std::string_view metavar; // how the help spells the argument: "N", "COMMAND", "NAME@N"
    std::string_view help;
    FaultPoint point;
    // Device faults: acts on each call at the fault's point.
    void (*act)(const Fault& fault, FaultSite& site) = nullptr;
    // Model faults: configures the controller before it is built or reset.
    void (*configure)(const Fault& fault, ModelConfig& model) = nullptr;
    // Where only some TEXTs make sense (signal names, say); without it any non-empty one does.
    bool (*acceptsText)(std::string_view text) = nullptr;
};

std::span<const FaultKind> faultKinds();

// The number of a signal by its name, with or without "SIG" (INT, SIGTERM, HUP, ...); 0 for none.
int signalNumber(std::string_view name);

// nullopt for a spelling no entry of `kinds` takes.
std::optional<Fault> parseFault(std::string_view spelling,
                                std::span<const FaultKind> kinds = faultKinds());

// The faults in force in one process, in the table's order (which decides which of two faults at
// one call wins, whatever order they came in).
class FaultTable {
  public:
    using Trace = std::function<void(const std::string& line)>;
    // The first spelling that names no fault (the table then unchanged), or nullopt.
    std::optional<std::string> set(const std::vector<std::string>& spellings);
    // What the faults at the site make of the call, each traced when it first acts; the first
    // that fails the call is the last looked at.
    FaultSite at(FaultSite site, const Trace& trace);
    // The same without tracing or counting: what the faults would make of such a call.
    FaultSite peek(FaultSite site) const;
    // The model's configuration with the model faults applied.
    ModelConfig configure(ModelConfig model) const;

  private:
    std::vector<Fault> faults_;
    std::vector<bool> traced_;
};

// The faults for a help text: one line each, the spelling padded to a column, then its help.
std::string faultHelp(std::string_view indent);

} // namespace evesim::shim
