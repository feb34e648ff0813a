// The test API's picture of the frame shown, in process under the device shim.
#include "../support/sim_display.h"
#include "display.h"
#include "displaysettings.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct Ink {
    uint32_t x0 = 100000, x1 = 0, count = 0;
};

Ink inkOf(const evesim::render::Image& image) {
    Ink ink;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.at(x, y).g > 64) {
                ink.x0 = std::min(ink.x0, x);
                ink.x1 = std::max(ink.x1, x);
                ++ink.count;
            }
    return ink;
}

TEST(ShownFrame, IsTheListOfTheLastSwapWithItsTagsAndBlackWithoutAPixelClock) {
    evesim::test::Config config;
    config.model.chip = evesim::Chip::EVE_2;
    Gpu_Hal_Context_t host{};
    ASSERT_TRUE(eve_test::bringUpDisplay(host, config));
    EXPECT_EQ(inkOf(evesim::test::picture()).count, 0u) << "the bring-up's list is a clear";

    Display_TextScreen(&host, "Well Done!!");
    usleep(50000); // a few frames: the swap has happened
    const evesim::render::Image shown = evesim::test::picture();
    ASSERT_EQ(shown.width, 480u);
    ASSERT_EQ(shown.height, 272u);
    const Ink ink = inkOf(shown);
    ASSERT_GT(ink.count, 50u);
    EXPECT_NEAR((ink.x0 + ink.x1 + 1) / 2.0, 240.0, 2.0);
    // The text was drawn with the default tag, 255, over a tag buffer cleared to 0.
    EXPECT_EQ(shown.tagAt(240, 136), 255);
    EXPECT_EQ(shown.tagAt(10, 10), 0);

    evesim::test::pokeRegister("REG_PCLK", 0);
    EXPECT_EQ(inkOf(evesim::test::picture()).count, 0u) << "no pixel clock, no picture";
}

} // namespace
