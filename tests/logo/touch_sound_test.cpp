// Tag events, the touch point and the sound start against the simulated controller: the tests
// set the touch registers between calls and read the sound writes off the wire.
#include "display.h"
#include "displaysettings.h"
#include "sim_controller.h"
#include "sim_display.h"
#include "touch_sound.h"

#include <gtest/gtest.h>

using namespace eve_test;

namespace {

class TouchSound : public ::testing::Test {
  protected:
    void SetUp() override {
        evesim::test::Config config;
        config.model.user = evesim::UserMode::Never; // nobody touches but the test
        ASSERT_TRUE(bringUpDisplay(host, config));
    }

    void touchTag(uint8_t tag) { evesim::test::poke(tagRegister(), {tag}); }

    // The tests play the touch engine by setting its registers; a model that recomputed them on
    // every access would leave nothing to observe, so that is checked first.
    bool touchRegistersHoldWhatTheTestSets() {
        touchTag(0x5A);
        const bool held = Gpu_Hal_Read8(&host, tagRegister()) == 0x5A;
        touchTag(0);
        return held;
    }
    static uint32_t tagRegister() { return DisplaySettings::instance()["__REG_TOUCH_TAG"]; }

    Gpu_Hal_Context_t host{};
};

} // namespace

TEST_F(TouchSound, ReleaseIsReportedOnceByTheFirstCallThatFindsNoTag) {
    ASSERT_TRUE(touchRegistersHoldWhatTheTestSets())
        << "the simulated controller overwrote the REG_TOUCH_TAG the test set";
    const struct {
        std::vector<uint8_t> tags;
        std::vector<uint8_t> released;
    } cases[] = {
        {{5, 5, 0, 0}, {0, 0, 5, 0}},
        {{5, 7, 0}, {0, 0, 7}}, // sliding from 5 to 7 replaces the tag, only 7 is released
        {{0, 3, 0, 3, 3, 0}, {0, 0, 3, 0, 0, 3}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> released, releasedWithPoint;
        for (uint8_t t : c.tags) {
            touchTag(t);
            released.push_back(Touch_GetReleasedTag(&host));
            uint8_t tag = 0xEE;
            int16_t x, y;
            releasedWithPoint.push_back(Touch_GetTagAndPoint(&host, &tag, &x, &y));
            EXPECT_EQ(tag, t) << "the tag touched now";
        }
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(releasedWithPoint, c.released);
    }
}

// Each operation keeps its own state: one seeing the press does not make the other see it.
TEST_F(TouchSound, TheTwoOperationsDoNotShareTheirState) {
    ASSERT_TRUE(touchRegistersHoldWhatTheTestSets())
        << "the simulated controller overwrote the REG_TOUCH_TAG the test set";
    uint8_t tag;
    int16_t x, y;
    touchTag(9);
    EXPECT_EQ(Touch_GetReleasedTag(&host), 0);
    touchTag(0);
    EXPECT_EQ(Touch_GetTagAndPoint(&host, &tag, &x, &y), 0) << "it never saw tag 9 held";
    EXPECT_EQ(Touch_GetReleasedTag(&host), 9);

    touchTag(4);
    EXPECT_EQ(Touch_GetTagAndPoint(&host, &tag, &x, &y), 0);
    touchTag(0);
    EXPECT_EQ(Touch_GetReleasedTag(&host), 0) << "it never saw tag 4 held";
    EXPECT_EQ(Touch_GetTagAndPoint(&host, &tag, &x, &y), 4);
}

TEST_F(TouchSound, TouchPointIsTheRegisterSplitInHalves) {
    ASSERT_TRUE(touchRegistersHoldWhatTheTestSets())
        << "the simulated controller overwrote the REG_TOUCH_TAG the test set";
    const uint32_t xyRegister = DisplaySettings::instance()["__REG_TOUCH_SCREEN_XY"];
    const struct {
        uint32_t reg;
        int16_t x, y;
    } cases[] = {
        {100u << 16 | 50, 100, 50},
        {0x80008000, -32768, -32768}, // no touch: passed on as the register holds it
        {0x7FFFFFFF, 32767, -1},
    };
    for (const auto& c : cases) {
        evesim::test::poke32(xyRegister, c.reg);
        uint8_t tag;
        int16_t x = 0, y = 0;
        Touch_GetTagAndPoint(&host, &tag, &x, &y);
        EXPECT_EQ(x, c.x) << std::hex << c.reg;
        EXPECT_EQ(y, c.y) << std::hex << c.reg;
    }
}

TEST_F(TouchSound, SoundSetsVolumeThenSoundThenPlay) {
    DisplaySettings& ds = DisplaySettings::instance();
    evesim::test::clearEvents();
    Sound_Play(&host, 0x50, 255, 60);

    const std::vector<WireAccess> writes = wireWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].address, ds["__REG_VOL_SOUND"]);
    EXPECT_EQ(writes[0].data, std::vector<uint8_t>{255});
    EXPECT_EQ(writes[1].address, ds["__REG_SOUND"]);
    EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{0x50, 60})) << "effect low, note high";
    EXPECT_EQ(writes[2].address, ds["__REG_PLAY"]);
    EXPECT_EQ(writes[2].data, std::vector<uint8_t>{1});
}
