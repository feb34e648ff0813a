#pragma once

// The one bring-up of the layer's and the command set's tests under the device shim: a context
// opened on a freshly reset simulated controller and the controller woken as the program's
// bring-up does it, and readers of what then went over the wire and what the coprocessor did.

#include "CoPro_Cmds.h"
#include "displaysettings.h"
#include "evesim_test.h"
#include "generation.h"
#include "trace.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace eve_test {

namespace sim = evesim::test;

inline uint32_t constant(const char* name) {
    return DisplaySettings::instance()[name];
}

// ---- The wire --------------------------------------------------------------------------------

// The SPI_IOC_MESSAGE transfers recorded since the last clear, in order.
inline std::vector<sim::TransferRecord> transfers() {
    std::vector<sim::TransferRecord> out;
    for (const sim::IoctlEvent& e : sim::eventsOf<sim::IoctlEvent>())
        for (const sim::TransferRecord& t : e.transfers)
            out.push_back(t);
    return out;
}

inline std::vector<sim::ChipSelectWindow> windows() {
    return sim::eventsOf<sim::ChipSelectWindow>();
}

// The memory writes since the last clear, in order.
inline std::vector<WireAccess> wireWrites() {
    std::vector<WireAccess> out;
    for (const sim::ChipSelectWindow& w : windows())
        if (auto write = Wire_Write(w.tx))
            out.push_back(std::move(*write));
    return out;
}

// The data of every write at `address` since the last clear.
inline std::vector<Bytes> writesTo(uint32_t address) {
    std::vector<Bytes> out;
    for (WireAccess& w : wireWrites())
        if (w.address == address)
            out.push_back(std::move(w.data));
    return out;
}

inline Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

// ---- The coprocessor's account ---------------------------------------------------------------

// One command as the model's coprocessor decoded it: where in the ring it started.
struct Executed {
    uint32_t offset;
    std::string name;
    bool operator==(const Executed&) const = default;
};

inline void PrintTo(const Executed& e, std::ostream* os) {
    *os << "0x" << std::hex << e.offset << std::dec << " " << e.name;
}

// The model's own lines since the events were last cleared.
inline std::vector<TraceEvent> modelLines() {
    std::vector<TraceEvent> out;
    for (const sim::ModelLineEvent& line : sim::eventsOf<sim::ModelLineEvent>())
        out.push_back(Trace_ModelLine(line.keyword, line.text));
    return out;
}

inline std::vector<CoprocessorCommand> commands() {
    return Trace_Commands(modelLines());
}

// The commands the coprocessor executed since the events were last cleared.
inline std::vector<Executed> executed() {
    std::vector<Executed> out;
    for (const CoprocessorCommand& c : commands())
        out.push_back({c.offset, c.name});
    return out;
}

inline std::vector<std::string> names(const std::vector<Executed>& commands) {
    std::vector<std::string> out;
    for (const Executed& e : commands)
        out.push_back(e.name);
    return out;
}

// The decoded argument text of every command of this name since the events were cleared.
inline std::vector<std::string> argumentsOf(const std::string& name) {
    std::vector<std::string> out;
    for (const CoprocessorCommand& c : commands())
        if (c.name == name)
            out.push_back(c.arguments);
    return out;
}

// What each FAULT line of the model said since the events were last cleared.
inline std::vector<std::string> faults() {
    std::vector<std::string> out;
    for (const sim::ModelLineEvent& line : sim::eventsOf<sim::ModelLineEvent>())
        if (line.keyword == "FAULT")
            out.push_back(line.text);
    return out;
}

// ---- The fixture -----------------------------------------------------------------------------

class SimulatedController : public ::testing::Test {
  protected:
    // Resets the simulated controller to `chip` (and the rest of `base`), records its events and
    // sets the layer's store to the chip's generation; then opens the context and wakes the
    // controller as the program does (Gpu_Hal_PowerUp), waits until "__REG_ID" reads
    // 0x7C and loads the ring's write pointer. What the bring-up sent is cleared from the events.
    // A silent controller is not waited for.
    void open(evesim::Chip chip, const sim::Config& base = sim::Config()) {
        sim::Config config = base;
        config.model.chip = chip;
        sim::reset(config);
        sim::setRecording(true);
        const ChipGeneration generation = generationOf(chip);
        DisplaySettings::instance().setChipGeneration(generation);
        Gpu_Hal_PowerUp(&host);
        for (int poll = 0;
             !config.model.silent && Gpu_Hal_Read8(&host, constant("__REG_ID")) != 0x7C; ++poll) {
            ASSERT_LT(poll, 100) << "the simulated controller did not wake";
            Gpu_Hal_Sleep(10);
        }
        host.cmd_fifo_wp = Gpu_Hal_Read16(&host, constant("__REG_CMD_WRITE"));
        sim::clearEvents();
    }

    uint32_t ringOffset() const { return host.cmd_fifo_wp; }
    // The word at a ring offset, as the coprocessor left it.
    uint32_t ringWord(uint32_t offset) {
        return Gpu_Hal_Read32(&host, constant("__RAM_CMD") + (offset & 0xFFC));
    }

    Gpu_Hal_Context_t host{};
};

// Opened on EVE_3 before each test.
class SimulatedEve3 : public SimulatedController {
  protected:
    void SetUp() override { open(evesim::Chip::EVE_3); }
};

} // namespace eve_test
