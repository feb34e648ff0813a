// The simulated user on targets that a program shows itself: while the touch transform is the
// identity the program is collecting raw positions for a calibration of its own, and the user's
// misclicks and bad taps apply to those targets as to the three calibration dots.

#include "host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace evesim;
using namespace evesim::test;

namespace {

constexpr uint32_t kPoints = 0x1F000002, kEnd = 0x21000000, kPointSize10 = 0x0D000000 | 160;

struct Shown {
    int x, y;
    bool identity = true; // the transform registers hold the identity while it is shown
};

struct TargetRun {
    const char* label;
    UserMode user;
    std::vector<Shown> shown;
    std::vector<std::string> landed; // "x y" of each TOUCH DOWN, in the program's frame
};

void PrintTo(const TargetRun& r, std::ostream* os) {
    *os << r.label;
}

// The identity, or half its scale for any calibration being checked.
void setTransform(Host& h, bool identity) {
    const uint32_t words[6] = {identity ? 0x10000u : 0x8000u, 0, 0, 0, 0x10000, 0};
    for (int i = 0; i < 6; ++i)
        h.write32(h.reg(("REG_TOUCH_TRANSFORM_" + std::string(1, char('A' + i))).c_str()),
                  words[i]);
}

// Shows a target and lets the user tap it; returns "x y" of where the finger went down, if it
// did.
std::string showAndTap(Host& h, const Shown& s) {
    setTransform(h, s.identity);
    const size_t before = h.trace.size();
    h.send({cmd(0x00), 0x26000007, kPointSize10, kPoints,
            0x40000000 | uint32_t(16 * s.x) << 15 | uint32_t(16 * s.y), kEnd, 0, cmd(0x01)});
    EXPECT_TRUE(h.waitIdle());
    h.model.advance(400'000'000); // down and up again
    for (size_t i = before; i < h.trace.size(); ++i) {
        const std::string& line = h.trace[i];
        if (line.rfind("TOUCH DOWN ", 0) == 0) {
            const std::string xy = line.substr(11);
            return xy.substr(0, xy.find(' ', xy.find(' ') + 1));
        }
    }
    return "no tap";
}

class TargetsOfACalibration : public ::testing::TestWithParam<TargetRun> {};

TEST_P(TargetsOfACalibration, AreTappedAsTheUserTapsCalibrationDots) {
    ModelConfig c;
    c.user = GetParam().user;
    Host h(c);
    h.wake();
    h.write16(h.reg("REG_HSIZE"), 480);
    h.write16(h.reg("REG_VSIZE"), 272);
    std::vector<std::string> landed;
    for (const Shown& s : GetParam().shown)
        landed.push_back(showAndTap(h, s));
    EXPECT_EQ(landed, GetParam().landed);
}

const Shown kA{24, 14}, kB{240, 14}, kC{456, 14};
const Shown kCheckA{24, 14, false}, kCheckB{240, 14, false}, kCheckC{456, 14, false};

INSTANTIATE_TEST_SUITE_P(
    Users, TargetsOfACalibration,
    ::testing::Values(
        TargetRun{"TapHitsEachAndAgain",
                  UserMode::Tap,
                  {kA, kB, kC, kB},
                  {"24 14", "240 14", "456 14", "240 14"}},
        TargetRun{"MisclickMissesTheSecondEveryTime",
                  UserMode::Misclick,
                  {kA, kB, kC, kB},
                  {"24 14", "280 14", "456 14", "280 14"}},
        TargetRun{"MisclickOnceMissesItTheFirstTimeOnly",
                  UserMode::MisclickOnce,
                  {kA, kB, kC, kB},
                  {"24 14", "280 14", "456 14", "240 14"}},
        // A target to check ends the collection; the next one is a second calibration.
        TargetRun{"MisclickOnceOnlyInTheFirstCalibration",
                  UserMode::MisclickOnce,
                  {kA, kB, kCheckC, kA, kB},
                  {"24 14", "280 14", "456 14", "24 14", "240 14"}},
        TargetRun{"MisclickInEveryCalibration",
                  UserMode::Misclick,
                  {kA, kB, kCheckC, kA, kB},
                  {"24 14", "280 14", "456 14", "24 14", "280 14"}},
        TargetRun{"TargetsToCheckAreNeverMissed",
                  UserMode::Misclick,
                  {kCheckA, kCheckB, kCheckC},
                  {"24 14", "240 14", "456 14"}},
        TargetRun{
            "BadTapsTheFirstTargetsSpot", UserMode::Bad, {kA, kB, kC}, {"24 14", "24 14", "24 14"}},
        TargetRun{"BadTapsTargetsToCheckWhereTheyAre",
                  UserMode::Bad,
                  {kCheckA, kCheckB},
                  {"24 14", "240 14"}}),
    [](const auto& info) { return info.param.label; });

TEST(TargetsOfACalibration, MisclickOnceIsSpentByAThreeDotCalibrationBefore) {
    ModelConfig c;
    c.user = UserMode::MisclickOnce;
    Host h(c);
    h.wake();
    h.send({cmd(0x00), cmd(0x15), 0});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(showAndTap(h, kA), "24 14");
    EXPECT_EQ(showAndTap(h, kB), "240 14") << "the second calibration since configured";
}

// The user's memory of a calibration in progress goes with the model's saved state: the next
// program of a session shows the same targets to the same user.
TEST(TargetsOfACalibration, AreRememberedAcrossASavedState) {
    struct Case {
        UserMode user;
        std::vector<Shown> before, after;
        std::vector<std::string> landedAfter;
    } cases[] = {
        {UserMode::Misclick, {kA, kB}, {kB}, {"280 14"}},
        {UserMode::MisclickOnce, {kA}, {kB, kB}, {"280 14", "240 14"}},
    };
    for (const Case& c : cases) {
        ModelConfig config;
        config.user = c.user;
        Host first(config);
        first.wake();
        for (const Shown& s : c.before)
            showAndTap(first, s);
        Host next(config);
        ASSERT_EQ(next.model.loadState(first.model.saveState()), "");
        next.wp = first.wp;
        std::vector<std::string> landed;
        for (const Shown& s : c.after)
            landed.push_back(showAndTap(next, s));
        EXPECT_EQ(landed, c.landedAfter);
    }
}

} // namespace
