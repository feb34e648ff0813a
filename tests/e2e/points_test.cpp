// The real program under evesim calibrating on its own targets (--points 5 and 9): what it shows,
// what it fits, the misclicks it throws out, and how the result checks against the controller's
// own three-dot routine on the same simulated users.
#include "checks.h"
#include "harness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// A tap delay of 50 ms and no tap error: this user hits the targets exactly unless a test adds
// options.
const QStringList kQuick = {"--tap-delay", "50"};

typedef std::vector<std::pair<int, int>> Places;

// On 480 x 272, inset by 5 %: 24 and 456 across, 14 and 258 down.
const Places kFive = {{24, 14}, {456, 14}, {24, 258}, {456, 258}, {240, 136}};
// Row by row from the top left. The order matters, because the touches are compared in sequence,
// and the second entry, the top centre, is the one the misclicking user misses.
const Places kNine = {{24, 14},   {240, 14}, {456, 14},  {24, 136}, {240, 136},
                      {456, 136}, {24, 258}, {240, 258}, {456, 258}};

// A run together with its parsed standard output. The raw outcome stays available for the status,
// the trace and standard error.
struct Json {
    RunOutcome run;
    QJsonObject object;
};

Json runJson(const Sandbox& sandbox, const QStringList& simArgs, const QStringList& programArgs) {
    Json j;
    j.run = sandbox.run(simArgs, programArgs + QStringList{"--json"});
    // Output that is no JSON object gives an empty object rather than an error. Lookups then
    // return the defaults the callers pass, so the callers check the status as well.
    j.object = QJsonDocument::fromJson(QByteArray::fromStdString(j.run.out)).object();
    return j;
}

// The stored calibration checked with perfect taps: its largest error on the five targets.
double checkedError(const Sandbox& sandbox) {
    // The high --max-error lets the check pass however poor the calibration is, so the error comes
    // back as a number to compare. The taps carry no error of their own, even if the calibration
    // was made by an inexact user.
    const Json check = runJson(sandbox, kQuick, {"--check", "--max-error", "1000"});
    EXPECT_EQ(check.run.status, 0) << Run_Describe(check.run);
    return check.object["verification"]["max_error_px"].toDouble(-1);
}

// Where the finger went down, in the order of the taps.
Places touches(const std::vector<TraceEvent>& trace) {
    Places down;
    for (const TraceEvent& e : trace) {
        // Lifting the finger is skipped, so each tap counts once. The size is tested before the
        // coordinates are indexed.
        if (e.kind == "TOUCH" && e.fields.size() >= 3 && e.fields[0] == "DOWN")
            down.push_back({int(Trace_Number(e.fields[1])), int(Trace_Number(e.fields[2]))});
    }
    return down;
}

int calibrateCommands(const std::vector<TraceEvent>& trace) {
    int count = 0;
    for (const CoprocessorCommand& c : Trace_Commands(trace))
        count += c.name == "CALIBRATE";
    return count;
}

// The six transform registers as the run had last written them before the first touch, and at
// its end.
struct TransformWrites {
    std::array<uint32_t, 6> beforeFirstTouch{}, last{};
};

// Replays the register writes in order. At the first touch event the values so far are copied
// aside, and later writes change only the final set. Registers that were not written stay 0.
TransformWrites transformWrites(const std::vector<TraceEvent>& trace) {
    TransformWrites w;
    bool touched = false;
    for (const TraceEvent& e : trace) {
        if (e.kind == "TOUCH" && !touched) {
            touched = true;
            w.beforeFirstTouch = w.last;
        }
        const std::optional<SpiWindow> spi = Trace_Spi(e);
        // Passes over reads and other accesses: one of these registers counts only when all four
        // of its bytes are written at once.
        if (!spi || !spi->write || spi->bytes.size() != 4)
            continue;
        for (size_t i = 0; i < 6; ++i) {
            // Builds the names from A for index 0 to F for index 5, the same order as the
            // coefficients in kKeys.
            if (spi->name == std::string("REG_TOUCH_TRANSFORM_") + char('A' + i))
                w.last[i] = littleEndian(spi->bytes);
        }
    }
    return w;
}

Places placesOf(const QJsonArray& array) {
    Places places;
    for (const QJsonValue& v : array)
        places.push_back({v["x"].toInt(), v["y"].toInt()});
    return places;
}

// ---- Each method with a good user, and with a user who misclicks once --------------------------

struct Calibration {
    const char* label;
    // Serves both as the value of --points and as the end of the method's name, so "5" is expected
    // back as "Points5".
    const char* points;
    QStringList simArgs;
    const Places* targets;
    Places shownAgain;     // in the order shown again
    bool missesSecondOnce; // the first tap on the second target lands 40 px right of it
};

void PrintTo(const Calibration& c, std::ostream* os) {
    *os << c.label;
}

class OwnTargets : public ::testing::TestWithParam<Calibration> {};

TEST_P(OwnTargets, AreFittedStoredAndCheckWithinAPixel) {
    const Calibration& c = GetParam();
    Sandbox sandbox;
    const Json made = runJson(sandbox, kQuick + c.simArgs, {"--points", c.points});
    ASSERT_EQ(made.run.status, 0) << Run_Describe(made.run);
    EXPECT_EQ(calibrateCommands(made.run.trace), 0) << "the controller's routine is not used";

    // Each target once in order, then the ones shown again.
    Places expected = *c.targets;
    // Only the first tap on the second target is off: with five targets (456, 14) becomes (496,
    // 14), past the right edge of the 480-wide frame, and with nine (240, 14) becomes (280, 14).
    if (c.missesSecondOnce)
        expected[1].first += 40;
    // The repeated taps are expected exactly on their targets, which makes 7 touches for the
    // five-target misclick and 10 for the nine-target one.
    expected.insert(expected.end(), c.shownAgain.begin(), c.shownAgain.end());
    EXPECT_EQ(touches(made.run.trace), expected);

    const QJsonObject fit = made.object["fit"].toObject();
    EXPECT_EQ(made.object["method"].toString().toStdString(), std::string("Points") + c.points);
    EXPECT_EQ(placesOf(fit["targets"].toArray()), *c.targets);
    EXPECT_EQ(placesOf(fit["shown_again"].toArray()), c.shownAgain);
    EXPECT_LT(fit["rms_residual_px"].toDouble(-1), 0.5) << "raw values are whole units";
    // A missing value reads as -1 and would pass the upper bound above; this lower bound catches
    // it.
    EXPECT_GE(fit["rms_residual_px"].toDouble(-1), 0.0);

    // The raw positions were read through the identity, and the fit is what the controller
    // holds at the end and what was stored.
    const TransformWrites writes = transformWrites(made.run.trace);
    // In 16.16 fixed point 0x10000 is 1.0, so x takes the raw x and y the raw y, with no offset.
    // Any other transform here would distort the positions the fit is computed from.
    EXPECT_EQ(writes.beforeFirstTouch, (std::array<uint32_t, 6>{0x10000, 0, 0, 0, 0x10000, 0}));
    const QJsonObject stored = made.object["coefficients"].toObject();
    // toInteger reads 64 bits, so a negative coefficient stored as an unsigned word above
    // 2147483647 survives until the cast.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(writes.last[i], uint32_t(stored[kKeys[i]].toInteger(-1))) << kKeys[i];

    EXPECT_LE(checkedError(sandbox), 1.0);
}

// In a least-squares affine fit a 40 px miss on one of five targets leaves about 12 px at that
// corner and 12 px at the opposite one, so the two look alike. With nine, the top centre keeps
// about 29 px and the others at most about 11, so it stands out alone.
INSTANTIATE_TEST_SUITE_P(Methods, OwnTargets,
                         ::testing::Values(Calibration{"FiveGood", "5", {}, &kFive, {}, false},
                                           Calibration{"NineGood", "9", {}, &kNine, {}, false},
                                           // The second target, off 40 px, and the opposite corner
                                           // it cannot be told from: both shown again.
                                           Calibration{"FiveMisclickOnce",
                                                       "5",
                                                       {"--user", "misclick-once"},
                                                       &kFive,
                                                       {{24, 258}, {456, 14}},
                                                       true},
                                           Calibration{"NineMisclickOnce",
                                                       "9",
                                                       {"--user", "misclick-once"},
                                                       &kNine,
                                                       {{240, 14}},
                                                       true}),
                         [](const auto& info) { return info.param.label; });

// ---- Users who land up to 6 px off --------------------------------------------------------------

TEST(OwnTargets, BeatTheThreeDotRoutineForUsersWhoLandUpTo6PxOff) {
    double threeDotSum = 0, fiveSum = 0;
    for (const char* seed : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        // The seed fixes the simulated errors, so each method meets a user of the same kind and
        // the results can be repeated.
        const QStringList user = kQuick + QStringList{"--tap-error", "6", "--seed", seed};
        double errors[3];
        // The index ties the results to the methods: 0 is the controller's three-dot routine, 1 is
        // five targets and 2 is nine.
        const QStringList methods[3] = {{}, {"--points", "5"}, {"--points", "9"}};
        for (int m = 0; m < 3; ++m) {
            // A fresh sandbox for each method, so that none finds a calibration stored by another.
            Sandbox sandbox;
            const RunOutcome made = sandbox.run(user, methods[m]);
            ASSERT_EQ(made.status, 0) << Run_Describe(made);
            errors[m] = checkedError(sandbox);
        }
        EXPECT_LT(errors[2], errors[0]) << "nine targets on every seed";
        threeDotSum += errors[0];
        fiveSum += errors[1];
    }
    // Compared as a sum over the five seeds, since a single seed is allowed to favour the three
    // dots. Nine targets have to win on each one.
    EXPECT_LT(fiveSum, threeDotSum) << "five targets on the whole";
}

// ---- Runs that store nothing ----------------------------------------------------------------

struct Refusal {
    const char* label;
    QStringList simArgs, programArgs;
    int status;
    const char* says;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.label;
}

class OwnTargetsFailing : public ::testing::TestWithParam<Refusal> {};

TEST_P(OwnTargetsFailing, LeaveTheSettingsAsTheyWere) {
    const Refusal& r = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    const Json j = runJson(sandbox, kQuick + r.simArgs, r.programArgs);
    EXPECT_EQ(j.run.status, r.status) << Run_Describe(j.run);
    EXPECT_NE(j.run.err.find(r.says), std::string::npos) << j.run.err;
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
    // Status 1 stands for options refused at the start. Such a run leaves no calibration result to
    // look at, so the test ends here.
    if (r.status == 1) {
        EXPECT_FALSE(anyOpen(j.run.trace)) << "refused before any device is touched";
        return;
    }
    // The default of true makes a missing key fail, so the program has to say explicitly that
    // nothing was stored.
    EXPECT_FALSE(j.object["stored"].toBool(true));
    // A missing key would be undefined, which is not null, so the key must be present with a null
    // value.
    EXPECT_TRUE(j.object["fit"].isNull());
}

// Misclicks on every try and taps on a single spot end in status 4, a user who never taps in 5,
// and bad options in 1. A single spot cannot be fitted because six coefficients need at least
// three positions that do not lie on one line.
INSTANTIATE_TEST_SUITE_P(
    Runs, OwnTargetsFailing,
    ::testing::Values(
        Refusal{"NineMisclickEveryTime",
                {"--user", "misclick"},
                {"--points", "9"},
                4,
                "the calibration failed: the tap on the top target (240, 14) disagreed with the "
                "other taps by up to "},
        Refusal{"FiveMisclickEveryTime",
                {"--user", "misclick"},
                {"--points", "5"},
                4,
                "the calibration failed: the taps on the top-right target (456, 14) and the "
                "bottom-left target (24, 258) disagreed"},
        Refusal{"OneSpotForEveryTarget",
                {"--user", "bad"},
                {"--points", "5"},
                4,
                "the calibration failed: the taps' raw positions lie on one line or at one point"},
        Refusal{"NobodyTaps",
                {"--user", "never"},
                {"--points", "9", "--timeout", "2"},
                5,
                "nobody tapped and let go of the top-left target (24, 14) within 2 seconds; "
                "nothing was stored"},
        Refusal{"NotFiveOrNine", {}, {"--points", "7"}, 1, "expected 5 or 9"},
        Refusal{"WithAModeThatCalibratesNothing",
                {},
                {"--points", "9", "--check"},
                1,
                "--points has no effect with --check, which calibrates nothing"}),
    [](const auto& info) { return info.param.label; });

// ---- Verified like the controller's ------------------------------------------------------------

TEST(OwnTargets, VerifyOnTheFiveVerificationTargetsAsTheControllersRoutineDoes) {
    Sandbox sandbox;
    const Json j =
        runJson(sandbox, kQuick + QStringList{"--tap-error", "3"}, {"--points", "9", "--verify"});
    ASSERT_EQ(j.run.status, 0) << Run_Describe(j.run);
    const QJsonObject v = j.object["verification"].toObject();
    // These targets are inset by about 10 %, 48 of 480 and 27 of 272, so apart from the centre
    // they test places the calibration itself did not use.
    EXPECT_EQ(placesOf(v["targets"].toArray()),
              (Places{{48, 27}, {432, 27}, {48, 245}, {432, 245}, {240, 136}}));
    EXPECT_TRUE(v["passed"].toBool());
    // The verification's targets are tapped where they are, after the nine.
    EXPECT_EQ(touches(j.run.trace).size(), 9u + 5u);
}

// ---- The method stored beside the calibration ----------------------------------------------

TEST(OwnTargets, StoreTheirMethodWhichShowAndRestoreCarry) {
    Sandbox sandbox;
    // Stored before the method was: counts as the controller's.
    sandbox.seedSettings("[General]\nTransformA=4294932367\nTransformB=565\nTransformC=34116777\n"
                         "TransformD=765\nTransformE=20207\nTransformF=4292759825\n");
    const QSettings::Format ini = QSettings::IniFormat;
    // Returns the method from the JSON and the readable text from standard error, so that both
    // forms are compared for the same run.
    auto show = [&sandbox] {
        const Json j = runJson(sandbox, {}, {"--show"});
        EXPECT_EQ(j.run.status, 0) << Run_Describe(j.run);
        return std::pair{j.object["method"].toString().toStdString(), j.run.err};
    };
    auto [before, beforeText] = show();
    // The seeded file has no Method key, and its absence reads as the controller's routine.
    EXPECT_EQ(before, "Controller");
    EXPECT_NE(beforeText.find("  made with: the controller's own three-dot routine (Controller)\n"),
              std::string::npos)
        << beforeText;

    ASSERT_EQ(sandbox.run(kQuick, {"--points", "9"}).status, 0);
    {
        // The block closes the file before the program runs again, and the next block reads it
        // afresh.
        QSettings file(sandbox.settingsFile(), ini);
        EXPECT_EQ(file.value("Calibration/Method").toString(), "Points9");
        EXPECT_FALSE(file.contains("Previous/Method")) << "the replaced one had none";
    }
    auto [after, afterText] = show();
    EXPECT_EQ(after, "Points9");
    EXPECT_NE(afterText.find("  made with: 9 targets fitted by least squares (Points9)\n"),
              std::string::npos)
        << afterText;
    const Json check = runJson(sandbox, kQuick, {"--check"});
    EXPECT_EQ(check.object["method"].toString(), "Points9");
    // The nine-target calibration is good enough to keep, so this run must leave it and its method
    // in place for the restore below.
    const Json kept = runJson(sandbox, kQuick, {"--if-needed"});
    EXPECT_EQ(kept.object["result"].toString(), "kept") << Run_Describe(kept.run);
    EXPECT_EQ(kept.object["method"].toString(), "Points9");

    // Exchanged with the calibration it replaced, and back.
    const Json restored = runJson(sandbox, {}, {"--restore"});
    ASSERT_EQ(restored.run.status, 0) << Run_Describe(restored.run);
    EXPECT_EQ(restored.object["method"].toString(), "Controller");
    {
        QSettings file(sandbox.settingsFile(), ini);
        // An absent method is carried as an absent key. Leaving Points9 behind would credit the
        // restored coefficients to the wrong method.
        EXPECT_FALSE(file.contains("Calibration/Method"));
        EXPECT_EQ(file.value("Previous/Method").toString(), "Points9");
    }
    EXPECT_EQ(runJson(sandbox, {}, {"--restore"}).object["method"].toString(), "Points9");
    // The second restore made Points9 current again, so this calibration moves it to Previous and
    // takes its place.
    ASSERT_EQ(sandbox.run(kQuick, {"--points", "5"}).status, 0);
    QSettings file(sandbox.settingsFile(), ini);
    EXPECT_EQ(file.value("Calibration/Method").toString(), "Points5");
    EXPECT_EQ(file.value("Previous/Method").toString(), "Points9");
}

TEST(OwnTargets, AMethodNoProgramMakesIsAnUnusableCalibration) {
    Sandbox sandbox;
    // Starts from a genuine calibration, so the method's name is the only thing wrong with the
    // file.
    ASSERT_EQ(sandbox.run(kQuick, {"--points", "5"}).status, 0);
    {
        QSettings file(sandbox.settingsFile(), QSettings::IniFormat);
        // QSettings writes its changes at the latest when it is destroyed, so the block has to end
        // before the program reads the file.
        file.setValue("Calibration/Method", "Points7");
    }
    const Json j = runJson(sandbox, {}, {"--show"});
    EXPECT_EQ(j.run.status, 4) << Run_Describe(j.run);
    EXPECT_NE(j.run.err.find("Method=Points7 is no calibration method this program knows "
                             "(Controller, Points5, Points9)"),
              std::string::npos)
        << j.run.err;
}

// Every generation has the identity transform and the screen coordinates the targets need.
TEST(OwnTargets, CalibrateEveryGenerationPanelAndOrientation) {
    // Simulator options first, program options second. --points must stay at the front of the
    // program's options, because the loop reads the number of targets from index 1.
    const std::pair<QStringList, QStringList> runs[] = {
        {{"--chip", "EVE_1"}, {"--points", "5"}},
        {{"--chip", "EVE_2"}, {"--points", "9", "--rotate", "2"}},
        {{"--chip", "EVE_3"}, {"--points", "9", "--panel", "7", "--rotate", "5"}},
    };
    for (const auto& [simArgs, programArgs] : runs) {
        SCOPED_TRACE((simArgs + programArgs).join(' ').toStdString());
        Sandbox sandbox;
        const Json j = runJson(sandbox, kQuick + simArgs, programArgs + QStringList{"--verify"});
        ASSERT_EQ(j.run.status, 0) << Run_Describe(j.run);
        // The verification runs in the same turned frame as the calibration, so a fit with swapped
        // or mirrored axes would exceed the one pixel.
        EXPECT_LE(j.object["verification"]["max_error_px"].toDouble(-1), 1.0);
        EXPECT_EQ(j.object["fit"]["targets"].toArray().size(), programArgs[1].toInt());
    }
}

} // namespace
