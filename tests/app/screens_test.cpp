// The calibration's result slot, in process under the device shim.
#include "../support/sim_display.h"
#include "display.h"
#include "displaysettings.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

namespace {

struct SlotCase {
    uint16_t writePointer;
    uint32_t slot; // ring offset of the word just before it
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << "write pointer " << c.writePointer;
}

class CalibrationResult : public ::testing::TestWithParam<SlotCase> {};

// The ring wraps: with the write pointer at 0 the result lies in the ring's last word.
TEST_P(CalibrationResult, IsTheRingWordJustBeforeTheWritePointer) {
    evesim::test::Config config;
    config.model.chip = evesim::Chip::EVE_3;
    Gpu_Hal_Context_t host{};
    ASSERT_TRUE(eve_test::bringUpDisplay(host, config));

    uint32_t ring = DisplaySettings::instance()["__RAM_CMD"];
    for (uint32_t offset = 0; offset < 4096; offset += 4)
        evesim::test::poke32(ring + offset, 0xA5A50000u | offset);
    host.cmd_fifo_wp = GetParam().writePointer;
    EXPECT_EQ(Display_CalibrationResult(&host), 0xA5A50000u | GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Slots, CalibrationResult,
                         ::testing::Values(SlotCase{0x034, 0x030}, SlotCase{0x004, 0x000},
                                           SlotCase{0x000, 0xFFC}));

} // namespace
