#pragma once

// Shared set-up for the layer's tests under the device shim: a context opened on the simulated
// controller, and small readers of what went over the wire.

#include "Gpu_Hal.h"
#include "displaysettings.h"
#include "evesim_test.h"

#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <vector>

namespace hal_test {

using Bytes = std::vector<uint8_t>;
namespace sim = evesim::test;

inline uint32_t constant(const char* name) {
    return DisplaySettings::instance()[QString::fromUtf8(name)];
}

inline ChipGeneration generationOf(evesim::Chip chip) {
    switch (chip) {
    case evesim::Chip::EVE_1:
        return EVE_1;
    case evesim::Chip::EVE_2:
        return EVE_2;
    case evesim::Chip::EVE_3:
        return EVE_3;
    }
    return EVE_1;
}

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

// The chip-select windows that wrote (header bit 7 set) at `address`, data bytes only.
inline std::vector<Bytes> writesTo(uint32_t address) {
    std::vector<Bytes> out;
    for (const sim::ChipSelectWindow& w : windows()) {
        if (w.tx.size() < 3 || !(w.tx[0] & 0x80))
            continue;
        const uint32_t a = (uint32_t(w.tx[0] & 0x3F) << 16) | (uint32_t(w.tx[1]) << 8) | w.tx[2];
        if (a == address)
            out.emplace_back(w.tx.begin() + 3, w.tx.end());
    }
    return out;
}

inline Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

// A context opened and the controller woken, as the bring-up does it, with the layer's constant
// store set to the simulated chip's generation.
class HalTest : public ::testing::Test {
  protected:
    void SetUp() override { open(evesim::Chip::EVE_3); }

    void open(evesim::Chip chip, const sim::Config& base = sim::Config()) {
        sim::Config config = base;
        config.model.chip = chip;
        sim::reset(config);
        sim::setRecording(true);
        DisplaySettings::instance().setChipGeneration(generationOf(chip));
        Gpu_Hal_InitHost();
        Gpu_Hal_Open(&host);
        Gpu_Hal_PowerCycle(true);
        Gpu_Hal_HostCommand(0x44);
        Gpu_Hal_HostCommand(0x62);
        Gpu_Hal_HostCommand(0x00);
        for (int i = 0; i < 50 && Gpu_Hal_Read8(&host, constant("__REG_ID")) != 0x7C; ++i)
            Gpu_Hal_Sleep(10);
        if (!config.model.silent) {
            ASSERT_EQ(Gpu_Hal_Read8(&host, constant("__REG_ID")), 0x7C);
        }
        host.cmd_fifo_wp = Gpu_Hal_Read16(&host, constant("__REG_CMD_WRITE"));
        sim::clearEvents();
    }

    Gpu_Hal_Context_t host{};
};

} // namespace hal_test
