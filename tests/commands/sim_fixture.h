#pragma once

// A simulated controller woken just far enough for the coprocessor to run commands, and the
// coprocessor's own account of what it executed.

#include "CoPro_Cmds.h"
#include "displaysettings.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One command as the model's coprocessor decoded it: where in the ring it started.
struct Executed {
    uint32_t offset;
    std::string name;
    bool operator==(const Executed&) const = default;
};

inline void PrintTo(const Executed& e, std::ostream* os) {
    *os << "0x" << std::hex << e.offset << std::dec << " " << e.name;
}

class SimController : public testing::Test {
  protected:
    Gpu_Hal_Context_t host{};

    void bringUp(evesim::Chip chip) {
        evesim::test::Config config;
        config.model.chip = chip;
        evesim::test::reset(config);
        evesim::test::setRecording(true);
        const ChipGeneration generation = chip == evesim::Chip::EVE_1   ? EVE_1
                                          : chip == evesim::Chip::EVE_2 ? EVE_2
                                                                        : EVE_3;
        DisplaySettings::instance().setChipGeneration(generation);
        ASSERT_EQ(Gpu_Hal_InitHost(), 0);
        Gpu_Hal_Open(&host);
        Gpu_Hal_PowerCycle(true);
        if (generation != EVE_1)
            Gpu_Hal_SetSpiWidth(&host, 0, 1);
        for (uint8_t command : {0x44, 0x62, 0x00})
            Gpu_Hal_HostCommand(command);
        const uint32_t regId = DisplaySettings::instance()["__REG_ID"];
        for (int poll = 0; Gpu_Hal_Read8(&host, regId) != 0x7C; ++poll) {
            ASSERT_LT(poll, 100) << "the simulated controller did not wake";
            Gpu_Hal_Sleep(10);
        }
        host.cmd_fifo_wp = Gpu_Hal_Read16(&host, DisplaySettings::instance()["__REG_CMD_WRITE"]);
        evesim::test::clearEvents();
    }

    static uint32_t constant(const char* name) { return DisplaySettings::instance()[name]; }
    uint32_t ringOffset() const { return host.cmd_fifo_wp; }
    // The word at a ring offset, as the coprocessor left it.
    uint32_t ringWord(uint32_t offset) {
        return Gpu_Hal_Read32(&host, constant("__RAM_CMD") + (offset & 0xFFC));
    }

    // The model's own lines since the events were last cleared.
    static std::vector<evesim::test::ModelLineEvent> modelLines() {
        return evesim::test::eventsOf<evesim::test::ModelLineEvent>();
    }

    // The commands the coprocessor executed since the events were last cleared.
    static std::vector<Executed> executed() {
        std::vector<Executed> out;
        for (const auto& line : modelLines()) {
            if (line.keyword != "CMD")
                continue;
            const size_t blank = line.text.find(' ');
            const size_t end = line.text.find(' ', blank + 1);
            out.push_back({uint32_t(std::stoul(line.text.substr(0, blank), nullptr, 16)),
                           line.text.substr(blank + 1, end - blank - 1)});
        }
        return out;
    }

    static std::vector<std::string> names(const std::vector<Executed>& commands) {
        std::vector<std::string> out;
        for (const Executed& e : commands)
            out.push_back(e.name);
        return out;
    }

    // The decoded argument text of every command of this name since the events were cleared.
    static std::vector<std::string> argumentsOf(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& line : modelLines()) {
            if (line.keyword != "CMD")
                continue;
            const size_t nameStart = line.text.find(' ') + 1;
            const size_t nameEnd = line.text.find(' ', nameStart);
            if (line.text.substr(nameStart, nameEnd - nameStart) == name)
                out.push_back(nameEnd == std::string::npos ? "" : line.text.substr(nameEnd + 1));
        }
        return out;
    }

    static std::vector<std::string> faults() {
        std::vector<std::string> out;
        for (const auto& line : modelLines())
            if (line.keyword == "FAULT")
                out.push_back(line.text);
        return out;
    }
};
