// The least-squares touch transform: exact and noisy taps, the taps it refuses, and which taps it
// asks again.
#include "point_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

const int kWidth = 480, kHeight = 272;

struct Point {
    double x, y;
};

// A panel like the 4.3-inch one: x mirrored, turned slightly, raw near 1000 on one side.
const double kTrue[6] = {-0.5331, 0.0140, 522.84, 0.0098, 0.3082, -22.41};

// The raw position at which the true map puts a target, found by inverting it.
Point rawOf(Point target) {
    const double a = kTrue[0], b = kTrue[1], d = kTrue[3], e = kTrue[4];
    const double x = target.x - kTrue[2], y = target.y - kTrue[5];
    const double det = a * e - b * d;
    return {(e * x - b * y) / det, (a * y - d * x) / det};
}

std::vector<Point> grid(std::vector<std::pair<int, int>> percents) {
    std::vector<Point> points;
    for (auto [px, py] : percents)
        points.push_back({kWidth * px / 100.0, kHeight * py / 100.0});
    return points;
}

const std::vector<Point> kFive = grid({{5, 5}, {95, 5}, {5, 95}, {95, 95}, {50, 50}});
const std::vector<Point> kNine =
    grid({{5, 5}, {50, 5}, {95, 5}, {5, 50}, {50, 50}, {95, 50}, {5, 95}, {50, 95}, {95, 95}});

// Taps on the targets, each landing `off` pixels from its target (none by default).
std::vector<FitTap> tapsOn(const std::vector<Point>& targets, std::vector<Point> off = {}) {
    std::vector<FitTap> taps;
    for (size_t i = 0; i < targets.size(); ++i) {
        const Point o = i < off.size() ? off[i] : Point{0, 0};
        const Point raw = rawOf({targets[i].x + o.x, targets[i].y + o.y});
        taps.push_back({raw.x, raw.y, targets[i].x, targets[i].y});
    }
    return taps;
}

// Up to `radius` pixels off, uniform over the disc, as the simulated user aims.
std::vector<Point> scatter(size_t n, double radius, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Point> off;
    for (size_t i = 0; i < n; ++i) {
        const double r = radius * std::sqrt(unit(random)), angle = 2 * M_PI * unit(random);
        off.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return off;
}

// Where the controller puts a raw position: integer arithmetic on the register words.
Point controllerMaps(const TransformValues& words, double rawX, double rawY) {
    const int64_t rx = std::lround(rawX), ry = std::lround(rawY);
    auto axis = [&](size_t at) {
        return double((int64_t(int32_t(words[at])) * rx + int64_t(int32_t(words[at + 1])) * ry +
                       int64_t(int32_t(words[at + 2]))) >>
                      16);
    };
    return {axis(0), axis(3)};
}

// ---- Fits that succeed ------------------------------------------------------------------------

struct ExactCase {
    const char* label;
    std::vector<Point> targets;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.label;
}

class ExactTaps : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactTaps, GiveTheTrueMapAndRegistersThatPutEveryTapOnItsTarget) {
    const std::vector<FitTap> taps = tapsOn(GetParam().targets);
    const PointFit fit = PointFit_Fit(taps, kWidth, kHeight);
    ASSERT_TRUE(fit.refused.isEmpty()) << fit.refused.toStdString();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(fit.coefficients[i], kTrue[i], 1e-9 * std::max(1.0, std::fabs(kTrue[i])));
    EXPECT_LT(fit.rmsResidualPx, 1e-9);
    ASSERT_EQ(fit.residualsPx.size(), taps.size());
    // Whole pixels that no target sits on, through the controller's arithmetic, which drops the
    // fraction: 16.16 words cost hundredths of a pixel, so each lands exactly.
    for (Point p : {Point{0, 0}, Point{479, 0}, Point{0, 271}, Point{479, 271}, Point{100, 200}}) {
        const Point raw = rawOf(p);
        const Point mapped = controllerMaps(fit.registers, raw.x, raw.y);
        EXPECT_EQ(mapped.x, p.x);
        EXPECT_EQ(mapped.y, p.y);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExactTaps,
                         ::testing::Values(ExactCase{"Five", kFive}, ExactCase{"Nine", kNine},
                                           ExactCase{"ThreeAtLeast",
                                                     grid({{10, 10}, {90, 50}, {50, 90}})}),
                         [](const auto& info) { return info.param.label; });

TEST(NoisyTaps, OneTapOffInASquareSharesItsErrorEquallyAmongTheFour) {
    // Raw equal to the target, but the last target sits 8 px to the right of its tap: least
    // squares leaves 2 px on each of the four.
    const std::vector<FitTap> taps = {
        {100, 100, 100, 100}, {300, 100, 300, 100}, {100, 200, 100, 200}, {300, 200, 308, 200}};
    const PointFit fit = PointFit_Fit(taps, kWidth, kHeight);
    ASSERT_TRUE(fit.refused.isEmpty()) << fit.refused.toStdString();
    for (double r : fit.residualsPx)
        EXPECT_NEAR(r, 2.0, 1e-3);
    EXPECT_NEAR(fit.rmsResidualPx, 2.0, 1e-3);
    EXPECT_NEAR(fit.coefficients[0], 1.02, 1e-9) << "x grows 8 px more over 200 raw units, half";
    EXPECT_NEAR(fit.coefficients[4], 1.0, 1e-9) << "y untouched";
}

TEST(NoisyTaps, LeaveResidualsThatNoChangeOfTheMapCouldShrink) {
    std::mt19937 random(26);
    for (const std::vector<Point>* targets : {&kFive, &kNine}) {
        const std::vector<FitTap> taps = tapsOn(*targets, scatter(targets->size(), 6, random));
        const PointFit fit = PointFit_Fit(taps, kWidth, kHeight);
        ASSERT_TRUE(fit.refused.isEmpty()) << fit.refused.toStdString();
        // The normal equations: each axis's residuals are orthogonal to raw x, raw y and 1.
        const auto& m = fit.coefficients;
        for (size_t axis : {0u, 3u}) {
            double withX = 0, withY = 0, sum = 0;
            for (const FitTap& t : taps) {
                const double r = m[axis] * t.rawX + m[axis + 1] * t.rawY + m[axis + 2] -
                                 (axis == 0 ? t.targetX : t.targetY);
                withX += r * t.rawX;
                withY += r * t.rawY;
                sum += r;
            }
            EXPECT_NEAR(sum, 0, 1e-7);
            EXPECT_NEAR(withX, 0, 1e-4);
            EXPECT_NEAR(withY, 0, 1e-4);
        }
        EXPECT_GT(fit.rmsResidualPx, 0.5) << "the noise shows in the residuals";
        EXPECT_LT(fit.rmsResidualPx, 6.0);
    }
}

// ---- Fits that are refused --------------------------------------------------------------------

struct RefusedCase {
    const char* label;
    std::vector<FitTap> taps;
    const char* why;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedTaps : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTaps, SayWhy) {
    const PointFit fit = PointFit_Fit(GetParam().taps, kWidth, kHeight);
    EXPECT_NE(fit.refused.toStdString().find(GetParam().why), std::string::npos)
        << fit.refused.toStdString();
}

std::vector<FitTap> allAt(double rawX, double rawY, const std::vector<Point>& targets) {
    std::vector<FitTap> taps;
    for (Point t : targets)
        taps.push_back({rawX, rawY, t.x, t.y});
    return taps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTaps,
    ::testing::Values(
        RefusedCase{"TwoTaps", {{100, 100, 24, 14}, {900, 800, 456, 258}}, "three at least"},
        RefusedCase{"OneSpot", allAt(512, 300, kNine), "lie on one line or at one point"},
        RefusedCase{"OnOneLine",
                    {{100, 100, 24, 14},
                     {300, 300, 456, 14},
                     {500, 500, 24, 258},
                     {700, 700, 456, 258},
                     {900, 900, 240, 136}},
                    "on one line"},
        // Less than half a raw unit away from one line, over 800 raw units.
        RefusedCase{"WithinTheNoiseOfOneLine",
                    {{100, 100, 24, 14},
                     {900, 100.4, 456, 14},
                     {500, 99.7, 24, 258},
                     {300, 100.2, 456, 258}},
                    "on one line"},
        RefusedCase{"MapsTheRawRangeOffThePanel",
                    {{100, 100, 10000, 10000},
                     {900, 100, 10400, 10000},
                     {100, 900, 10000, 10200},
                     {900, 900, 10400, 10200}},
                    "maps no part of the raw touch range"},
        RefusedCase{"ACoefficientTooLargeForTheRegisters",
                    {{0, 0, 0, 0}, {2, 0, 100000, 0}, {0, 2, 0, 100}, {2, 2, 100000, 100}},
                    "coefficient A would be 50000"}),
    [](const auto& info) { return info.param.label; });

// ---- Taps asked again ---------------------------------------------------------------------------

TEST(Bound, IsThreeAndAHalfPercentOfTheDiagonalRoundedUp) {
    EXPECT_EQ(PointFit_DisagreementBoundPx(480, 272), 20.0);
    EXPECT_EQ(PointFit_DisagreementBoundPx(800, 480), 33.0);
    EXPECT_EQ(PointFit_DisagreementBoundPx(320, 240), 14.0);
}

struct MisclickCase {
    const char* label;
    const std::vector<Point>* targets;
    std::vector<size_t> off40; // taps landing 40 px right of their target
    std::vector<size_t> named; // the taps named, one of them first; none for no tap asked again
};

void PrintTo(const MisclickCase& c, std::ostream* os) {
    *os << c.label;
}

class Misclicks : public ::testing::TestWithParam<MisclickCase> {};

TEST_P(Misclicks, AreAskedAgainAmongGoodAndSlightlyOffTaps) {
    const MisclickCase& c = GetParam();
    const double bound = PointFit_DisagreementBoundPx(kWidth, kHeight);
    std::mt19937 random(1);
    // Exact taps, then many sets of taps up to 6 px off: the same taps are named.
    for (int set = 0; set < 200; ++set) {
        std::vector<Point> off = scatter(c.targets->size(), set == 0 ? 0 : 6, random);
        for (size_t i : c.off40)
            off[i].x += 40;
        const std::vector<size_t> named = PointFit_Disagreeing(tapsOn(*c.targets, off), bound);
        SCOPED_TRACE("set " + std::to_string(set) + ", named " + ::testing::PrintToString(named));
        ASSERT_EQ(named.empty(), c.named.empty());
        if (named.empty())
            continue;
        EXPECT_NE(std::find(c.named.begin(), c.named.end(), named.front()), c.named.end());
        for (size_t i : c.named)
            EXPECT_NE(std::find(named.begin(), named.end(), i), named.end());
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Misclicks,
    ::testing::Values(MisclickCase{"FiveGood", &kFive, {}, {}},
                      MisclickCase{"NineGood", &kNine, {}, {}},
                      // The opposite corner off the same way leaves the same residuals: both.
                      MisclickCase{"FiveSecondOff", &kFive, {1}, {1, 2}},
                      MisclickCase{"FiveCentreOff", &kFive, {4}, {4}},
                      MisclickCase{"NineSecondOff", &kNine, {1}, {1}},
                      MisclickCase{"NineCornerOff", &kNine, {8}, {8}}),
    [](const auto& info) { return info.param.label; });

TEST(Misclicks, TwoAmongNineNameTheWorstAndFourTapsNameNone) {
    std::vector<Point> off(kNine.size(), Point{0, 0});
    off[1].x = 40;
    off[5].x = 60;
    EXPECT_EQ(PointFit_Disagreeing(tapsOn(kNine, off), 20), std::vector<size_t>{5});
    std::vector<FitTap> four = tapsOn(kFive, {{0, 0}, {40, 0}});
    four.pop_back();
    EXPECT_TRUE(PointFit_Disagreeing(four, 20).empty())
        << "four taps cannot tell a wrong one from the map it bends";
}

} // namespace
