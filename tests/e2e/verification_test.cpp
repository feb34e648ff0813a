// The real program under evesim with the options that check, show, keep and restore a
// calibration, each run reporting in JSON; what every run reports is compared with the settings
// file it leaves, and no run that fails changes that file.
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace {

typedef std::array<uint32_t, 6> Six;

// The position in this list is shared by the whole file: element i of a Six belongs to key i here
// and to the transform register whose letter is 'A' + i.
const char* const kKeys[6] = {"TransformA", "TransformB", "TransformC",
                              "TransformD", "TransformE", "TransformF"};

// The settings file as the applications read it.
struct Stored {
    // Unset when the file cannot be opened, so a missing file and an empty one compare as
    // different.
    std::optional<QByteArray> bytes;
    std::optional<Six> top, previous;
};

// All or nothing: one missing key makes the whole calibration count as absent, so a half-written
// group is never compared as if it were complete.
std::optional<Six> sixIn(QSettings& file, const QString& prefix) {
    Six six{};
    for (size_t i = 0; i < 6; ++i) {
        QString key = prefix + kKeys[i];
        if (!file.contains(key))
            return std::nullopt;
        six[i] = file.value(key).toString().toUInt();
    }
    return six;
}

Stored readStored(const QString& path) {
    Stored stored;
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly))
        return stored;
    // The raw bytes are kept beside the parsed values because two files can hold the same values
    // and still differ in order or layout, which a run that changes nothing must not cause.
    stored.bytes = raw.readAll();
    QSettings file(path, QSettings::IniFormat);
    stored.top = sixIn(file, "");
    stored.previous = sixIn(file, "Previous/");
    return stored;
}

// Only an explicit null means that there is no calibration. If the member is missing altogether,
// the six values come out as 4294967295 and fail the comparison instead of passing as "none".
std::optional<Six> sixInJson(const QJsonValue& value) {
    if (value.isNull())
        return std::nullopt;
    Six six{};
    // toInteger is needed because coefficients go up to 4294967295, beyond the range of toInt.
    for (size_t i = 0; i < 6; ++i)
        six[i] = uint32_t(value.toObject().value(kKeys[i]).toInteger(-1));
    return six;
}

// Comparisons go through this text so that a failure prints the values in decimal, and so that two
// absent calibrations compare equal as "none".
std::string text(const std::optional<Six>& six) {
    if (!six)
        return "none";
    std::string s;
    for (uint32_t v : *six)
        s += std::to_string(v) + " ";
    return s;
}

// ---- What a case runs -------------------------------------------------------------------------

// What a run may do to the settings file.
enum class Effect {
    None,      // left byte for byte as it was
    Stores,    // the new calibration on top, the one it replaced (if any) kept as previous
    Exchanges, // top and previous swapped
};

// Both markers are negative to stay clear of real counts. A count of 0 is a real one: the run
// opens the device but sends no CALIBRATE, as --check does.
const int kNoDevice = -1;         // the run opens no device
const int kSomeCalibrations = -2; // one or more, as the seeded taps fall

// The cases fill this in by position, so the order of the fields matters and a new field belongs
// at the end with a default. Rows that need neither of the last two fields stop after the
// calibration count.
struct Step {
    QStringList simArgs;
    QStringList programArgs; // --json is added to every run
    int status;
    const char* result;
    Effect effect;
    int calibrations;          // CALIBRATE commands in the trace, or one of the two below
    const char* says = "";     // somewhere on standard error (or standard output for --show)
    double maxErrorAtMost = 0; // when not 0, the verification's largest error is within it
};

struct Case {
    const char* label;
    QByteArray seed; // the settings file before the first step; empty: none
    std::vector<Step> steps;
    bool ownFile = false; // --settings FILE instead of the user's own settings
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

const QStringList kQuick = {"--tap-delay", "50"};

// With six zeros the determinant A * E - B * D is 0, so no raw position can be worked out from a
// screen position.
const QByteArray kDegenerate = "[General]\nTransformA=0\nTransformB=0\nTransformC=0\n"
                               "TransformD=0\nTransformE=0\nTransformF=0\n";
// Raw positions straight through, 10000 px to the right: no raw value reaches the panel.
const QByteArray kOffPanel = "[General]\nTransformA=65536\nTransformB=0\nTransformC=655360000\n"
                             "TransformD=0\nTransformE=65536\nTransformF=0\n";
// Raw positions straight through: usable, but far from where the simulated panel's taps land.
const QByteArray kIdentity = "[General]\nTransformA=65536\nTransformB=0\nTransformC=0\n"
                             "TransformD=0\nTransformE=65536\nTransformF=0\n";
// A calibration and, in the group of the one before it, another.
const QByteArray kTwoCalibrations =
    "[General]\nTransformA=4294932367\nTransformB=565\nTransformC=34116777\nTransformD=765\n"
    "TransformE=20207\nTransformF=4292759825\n\n[Previous]\nTransformA=65536\nTransformB=0\n"
    "TransformC=0\nTransformD=0\nTransformE=65536\nTransformF=0\n";

// The plain run with which many cases begin, so that later steps have a calibration to check, show
// or replace. It copies kQuick while the program starts up, so it has to stay below it.
const Step kCalibrate{kQuick, {}, 0, "done", Effect::Stores, 1};

// ---- Checks every run gets --------------------------------------------------------------------

class StoredCalibrationRun : public ::testing::TestWithParam<Case> {
  protected:
    // Seeding, the --settings argument, the reads before and after a run and the expected report
    // all take the path from here, so they cannot disagree about which file a case uses.
    QString settingsPath() const {
        return GetParam().ownFile ? sandbox.path("service/calibration.ini")
                                  : sandbox.settingsFile();
    }
    void seed(const QByteArray& contents) const {
        if (!GetParam().ownFile) {
            sandbox.seedSettings(contents);
            return;
        }
        // Opening a file does not create its directory, so the directory has to be made first.
        QDir().mkpath(sandbox.path("service"));
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    void runStep(const Step& step);

    // GoogleTest builds a new fixture for each case, so cases cannot see each other's files, while
    // the steps of one case share this sandbox and build on what the step before left.
    Sandbox sandbox;
};

// Works the verification out again from the reported targets and touches and holds the program's
// own figures against the result, so a wrong sum or verdict in the report is noticed.
void checkVerification(const QJsonValue& value, const Step& step, int status) {
    const bool verifies =
        step.programArgs.contains("--verify") || step.programArgs.contains("--check");
    // The verification must be null exactly when none was asked for or no device was opened. A
    // --check with nothing stored asks for one but ends before the device, so it has to report
    // null.
    ASSERT_EQ(value.isNull(), !verifies || step.calibrations == kNoDevice);
    if (value.isNull())
        return;
    const QJsonObject v = value.toObject();
    const QJsonArray targets = v["targets"].toArray();
    // Fatal because the loop further down indexes five targets.
    ASSERT_EQ(targets.size(), 5);
    double largest = 0, squares = 0;
    for (const QJsonValue& t : targets) {
        const QJsonObject o = t.toObject();
        // The error is the straight distance between target and touch: 3 px across and 4 px down
        // make 5 px.
        const double error = std::hypot(o["touched_x"].toDouble() - o["x"].toDouble(),
                                        o["touched_y"].toDouble() - o["y"].toDouble());
        EXPECT_NEAR(o["error_px"].toDouble(), error, 1e-9);
        largest = std::max(largest, error);
        squares += error * error;
    }
    // Corners inset by 10 % of 480 x 272, then the centre.
    const std::array<std::pair<int, int>, 5> places = {
        {{48, 27}, {432, 27}, {48, 245}, {432, 245}, {240, 136}}};
    // The order counts as well as the places. 10 % of 272 is 27.2, taken as 27, and the lower
    // corners lie at 272 - 27 = 245.
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(targets[qsizetype(i)]["x"].toInt(), places[i].first);
        EXPECT_EQ(targets[qsizetype(i)]["y"].toInt(), places[i].second);
    }
    EXPECT_DOUBLE_EQ(v["max_error_px"].toDouble(), largest);
    EXPECT_NEAR(v["rms_error_px"].toDouble(), std::sqrt(squares / 5), 1e-9);
    // 2.5 % of the diagonal of 480 x 272 unless the step gives its own.
    const qsizetype given = step.programArgs.indexOf("--max-error");
    // The diagonal is about 551.7 px and 2.5 % of it about 13.8, which is expected as 14. The
    // value is looked up in the word after the option, so a step has to pass the two as separate
    // arguments.
    const double threshold = given >= 0 ? step.programArgs.at(given + 1).toDouble() : 14.0;
    EXPECT_EQ(v["threshold_px"].toDouble(), threshold);
    // The limit itself still passes. The next line ties the verdict to the exit status, so a run
    // cannot report a failed verification and still end with 0.
    EXPECT_EQ(v["passed"].toBool(), largest <= threshold);
    EXPECT_EQ(v["passed"].toBool(), status == 0);
    // A tighter bound than the program's own: perfect taps are held to 2.5 px where the threshold
    // would let 14 px through.
    if (step.maxErrorAtMost > 0) {
        EXPECT_LE(largest, step.maxErrorAtMost);
    }
}

void checkEffect(const Step& step, const Stored& before, const Stored& after,
                 const std::optional<Six>& reported) {
    switch (step.effect) {
    case Effect::None:
        // Comparing bytes also catches a run that writes the same values back in a different
        // layout.
        EXPECT_EQ(after.bytes, before.bytes)
            << "a run that stores nothing leaves the file as it was";
        break;
    case Effect::Stores:
        ASSERT_TRUE(after.top);
        EXPECT_EQ(text(after.top), text(reported));
        // If there was no calibration on top, an older previous one must survive. For the first
        // calibration in an empty sandbox both are absent, so previous stays "none"; after the
        // second it holds the first.
        EXPECT_EQ(text(after.previous), text(before.top ? before.top : before.previous));
        break;
    case Effect::Exchanges:
        // Both directions are checked, since copying the previous calibration to the top without
        // keeping the old top would pass the first comparison alone.
        EXPECT_EQ(text(after.top), text(before.previous));
        EXPECT_EQ(text(after.previous), text(before.top));
        break;
    }
}

int calibrateCommands(const std::vector<TraceEvent>& trace) {
    int count = 0;
    for (const CoprocessorCommand& c : Trace_Commands(trace))
        count += c.name == "CALIBRATE";
    return count;
}

// The simulator's OPEN events are the evidence for a device being touched, so a trace without one
// shows that the run worked from the settings file alone.
bool anyOpen(const std::vector<TraceEvent>& trace) {
    for (const TraceEvent& e : trace) {
        if (e.kind == "OPEN")
            return true;
    }
    return false;
}

// The transform registers as the run last wrote them, each from its own write window.
std::optional<Six> lastTransformWrites(const std::vector<TraceEvent>& trace) {
    Six six{};
    std::array<bool, 6> seen{};
    // Goes through the trace in order and lets later writes replace earlier ones, so what remains
    // is the state in which the run left the controller.
    for (const TraceEvent& e : trace) {
        auto w = Trace_Spi(e);
        // Reads are skipped, and so are writes of any other length, since a register value is
        // exactly four bytes.
        if (!w || !w->write || w->bytes.size() != 4)
            continue;
        for (size_t i = 0; i < 6; ++i) {
            if (w->name == std::string("REG_TOUCH_TRANSFORM_") + char('A' + i)) {
                // The bytes arrive lowest first: 00 00 01 00 is 65536, or 1.0 in 16.16. Each is
                // widened before the shift so that a high top byte does not overflow a signed int.
                six[i] = uint32_t(w->bytes[0]) | uint32_t(w->bytes[1]) << 8 |
                         uint32_t(w->bytes[2]) << 16 | uint32_t(w->bytes[3]) << 24;
                seen[i] = true;
            }
        }
    }
    // A register that was never written makes the result absent. It then reads as "none" and
    // cannot match a stored calibration.
    if (std::find(seen.begin(), seen.end(), false) != seen.end())
        return std::nullopt;
    return six;
}

// What stands on standard error and, for --show, standard output, derived from the file.
void checkTexts(const RunOutcome& run, const QJsonObject& json, const Stored& after) {
    if (json["stored"].toBool()) {
        std::vector<std::string> logged;
        for (size_t i = 0; i < 6; ++i)
            logged.push_back(kKeys[i] + (" " + std::to_string((*after.top)[i])));
        // The whole list is compared, so a stray warning on a run that stores fails as well. This
        // covers --restore too, which logs the values it has brought back.
        EXPECT_EQ(run.errLines, logged) << "a run that stores logs the six values, and only them";
    }
    if (json["result"].toString() == "inaccurate") {
        // The message names the worst target, and the controller goes back to the stored
        // calibration.
        const QJsonObject v = json["verification"].toObject();
        for (const QJsonValue& t : v["targets"].toArray()) {
            // The largest error is the error of one of the targets, so an exact comparison finds
            // that target.
            if (t["error_px"].toDouble() != v["max_error_px"].toDouble())
                continue;
            // The message is expected with one decimal, so an error of 20.04 px is looked for as
            // "20.0 px away".
            const std::string place = QStringLiteral("target (%1, %2) was touched %3 px away")
                                          .arg(t["x"].toInt())
                                          .arg(t["y"].toInt())
                                          .arg(t["error_px"].toDouble(), 0, 'f', 1)
                                          .toStdString();
            EXPECT_NE(run.err.find(place), std::string::npos) << place << "\n" << run.err;
        }
        // Without a stored calibration there is nothing to go back to, as when the first
        // calibration ever fails its verification, so the registers are left unchecked.
        if (after.top) {
            EXPECT_EQ(text(lastTransformWrites(run.trace)), text(after.top));
        }
    }
    // Other successful runs also report "done", so the heading on standard error is what marks the
    // output of --show.
    if (json["result"].toString() == "done" && after.top &&
        run.err.find("Stored calibration in") != std::string::npos) {
        // --show: each value unsigned as stored and as a signed 16.16 number.
        for (size_t i = 0; i < 6; ++i) {
            // The same 32 bits are printed twice. For example, 4294932367 read as signed is
            // -34929, and divided by 65536 that gives -0.53297. The field widths are part of the
            // match, so the columns have to line up too.
            const uint32_t value = (*after.top)[i];
            const std::string line = QStringLiteral("%1 %2 %3")
                                         .arg(kKeys[i])
                                         .arg(value, 10)
                                         .arg(int32_t(value) / 65536.0, 12, 'f', 5)
                                         .toStdString();
            EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
        }
    }
}

// Runs the program once between two readings of the settings file and checks the exit status
// first. A wrong status ends the step, because the remaining checks would only repeat that failure
// in other words.
void StoredCalibrationRun::runStep(const Step& step) {
    QStringList args = step.programArgs;
    if (GetParam().ownFile)
        args << "--settings" << settingsPath();
    args << "--json";
    const Stored before = readStored(settingsPath());
    RunOutcome run = sandbox.run(step.simArgs, args);
    const Stored after = readStored(settingsPath());

    ASSERT_EQ(run.status, step.status) << Run_Describe(run);
    QJsonParseError error{};
    // The whole of standard output is parsed, so any text before or after the object is an error.
    // The newline count below also requires the report to be a single line.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    // With --show the text goes to standard error, so that standard output is the object alone.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    const QJsonObject json = doc.object();

    EXPECT_EQ(json["status"].toInt(), run.status);
    EXPECT_EQ(json["result"].toString().toStdString(), step.result);
    EXPECT_EQ(json["settings_file"].toString(), settingsPath());
    EXPECT_EQ(json["panel"]["width"].toInt(), 480);
    EXPECT_EQ(json["panel"]["height"].toInt(), 272);
    EXPECT_EQ(json["stored"].toBool(), step.effect != Effect::None);
    // Only a successful run may leave the message out. When there is one, the same words must
    // stand on standard error behind the program's name, so people and scripts are told the same
    // thing.
    if (json["message"].isNull()) {
        EXPECT_EQ(run.status, 0);
    } else {
        const std::string line =
            "qx-displaycalibration: " + json["message"].toString().toStdString();
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        if (run.status == 6 || run.status == 7) {
            EXPECT_NE(line.find(settingsPath().toStdString()), std::string::npos) << line;
        }
    }
    EXPECT_NE((run.err + run.out).find(step.says), std::string::npos) << run.err;

    if (step.calibrations == kNoDevice) {
        EXPECT_FALSE(anyOpen(run.trace)) << "no device is touched";
        EXPECT_TRUE(json["chip"].isNull());
    } else {
        // With random tap errors a calibration may be repeated before it passes, so those steps
        // leave the number open.
        if (step.calibrations != kSomeCalibrations) {
            EXPECT_EQ(calibrateCommands(run.trace), step.calibrations);
        }
        EXPECT_FALSE(json["chip"].isNull());
        EXPECT_EQ(json["chip_id"].toString(), "0x00011508") << "the simulator's EVE_3";
    }
    checkVerification(json["verification"], step, run.status);

    // The report tells what the file holds now.
    const std::optional<Six> reported = sixInJson(json["coefficients"]);
    // A --verify run that ends inaccurate is left out, because the coefficients it reports need
    // not be the ones in the file.
    if (step.effect != Effect::None || step.programArgs.contains("--show") ||
        step.programArgs.contains("--check")) {
        EXPECT_EQ(text(reported), text(after.top));
    }
    // The previous calibration is compared after every run, including those that failed or changed
    // nothing.
    EXPECT_EQ(text(sixInJson(json["previous"])), text(after.previous));
    // This does not look at the expected effect, so a case that wrongly pairs a failing status
    // with a stored calibration is caught here.
    if (run.status != 0) {
        EXPECT_EQ(after.bytes, before.bytes) << "never a stored value from a run that failed";
    }
    checkEffect(step, before, after, reported);

    checkTexts(run, json, after);
}

TEST_P(StoredCalibrationRun, ReportsWhatTheSettingsFileHoldsAndStoresOnlyOnSuccess) {
    if (!GetParam().seed.isEmpty())
        seed(GetParam().seed);
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        runStep(GetParam().steps[i]);
        // A failed ASSERT only returns from runStep, so the loop has to ask for it. Later steps
        // depend on the file this one should have left and would fail for no reason of their own.
        if (HasFatalFailure())
            return;
    }
}

const QStringList kVerify = {"--verify"};

// In these rows status 4 goes with "inaccurate" and "unusable", and 7 with "no-calibration". The
// case that misclicks every time calibrates properly first, so that checkTexts has a stored
// calibration to compare the registers with. RestoreTwiceUndoesItself tells its two steps apart by
// TransformA: 65536 comes to the top first, then 4294932367 returns. AServiceAccountsFile stores
// twice, so its restore has something to exchange, and the last --check shows that the calibration
// brought back still fits the panel.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredCalibrationRun,
    ::testing::Values(
        Case{"VerifiedTapsPassAndStore",
             {},
             {{kQuick, kVerify, 0, "done", Effect::Stores, 1, "", 2.5}}},
        Case{"MisclickWithoutVerificationIsStoredAsBefore",
             {},
             {{kQuick + QStringList{"--user", "misclick"}, {}, 0, "done", Effect::Stores, 1}}},
        Case{"MisclickEveryTimeFailsAfterThreeCalibrations",
             {},
             {kCalibrate,
              {kQuick + QStringList{"--user", "misclick"}, kVerify, 4, "inaccurate", Effect::None,
               3, "the calibration is inaccurate after 3 calibrations: the "}}},
        Case{"MisclickInTheFirstCalibrationOnlyPassesInTheSecond",
             {},
             {{kQuick + QStringList{"--user", "misclick-once"}, kVerify, 0, "done", Effect::Stores,
               2}}},
        Case{"AttemptsBoundTheCalibrations",
             {},
             {{kQuick + QStringList{"--user", "misclick"}, kVerify + QStringList{"--attempts", "1"},
               4, "inaccurate", Effect::None, 1, "after 1 calibration:"}}},
        Case{"TapErrorWellUnderTheThresholdPasses",
             {},
             {{kQuick + QStringList{"--tap-error", "4"}, kVerify, 0, "done", Effect::Stores,
               kSomeCalibrations}}},
        Case{"MaxErrorIsReportedAsGiven",
             {},
             {{kQuick + QStringList{"--tap-error", "4"},
               kVerify + QStringList{"--max-error", "0.04"}, 4, "inaccurate", Effect::None, 3,
               "(at most 0.04 px allowed)"}}},
        Case{"TapErrorOverTheThresholdFails",
             {},
             {{kQuick + QStringList{"--tap-error", "30"}, kVerify, 4, "inaccurate", Effect::None,
               3}}},
        Case{"CheckRightAfterACalibrationPasses",
             {},
             {kCalibrate, {kQuick, {"--check"}, 0, "done", Effect::None, 0}}},
        Case{"CheckOfAWrongCalibrationFails",
             kIdentity,
             {{kQuick, {"--check"}, 4, "inaccurate", Effect::None, 0, "nothing was changed"}}},
        Case{"CheckWithNothingStored",
             {},
             {{kQuick,
               {"--check"},
               7,
               "no-calibration",
               Effect::None,
               kNoDevice,
               "there is no stored calibration in"}}},
        Case{"ShowAStoredCalibration",
             {},
             {kCalibrate,
              {{},
               {"--show"},
               0,
               "done",
               Effect::None,
               kNoDevice,
               "screen x follows raw x, mirrored"}}},
        Case{"ShowNothingStored",
             {},
             {{{}, {"--show"}, 7, "no-calibration", Effect::None, kNoDevice}}},
        Case{"ShowAMatrixThatCannotBeInverted",
             kDegenerate,
             {{{}, {"--show"}, 4, "unusable", Effect::None, kNoDevice, "cannot be inverted"}}},
        Case{"ShowACalibrationThatMissesThePanel",
             kOffPanel,
             {{{}, {"--show"}, 4, "unusable", Effect::None, kNoDevice, "maps no part of the raw"}}},
        Case{"RestoreTwiceUndoesItself",
             kTwoCalibrations,
             {{{}, {"--restore"}, 0, "done", Effect::Exchanges, kNoDevice, "TransformA 65536"},
              {{},
               {"--restore"},
               0,
               "done",
               Effect::Exchanges,
               kNoDevice,
               "TransformA 4294932367"}}},
        Case{"RestoreWithoutAPreviousCalibration",
             {},
             {kCalibrate,
              {{},
               {"--restore"},
               7,
               "no-calibration",
               Effect::None,
               kNoDevice,
               "there is no previous calibration in"}}},
        Case{"AServiceAccountsFile",
             {},
             {kCalibrate,
              {kQuick + QStringList{"--seed", "2"}, kVerify, 0, "done", Effect::Stores, 1},
              {{}, {"--show"}, 0, "done", Effect::None, kNoDevice, "Stored calibration in "},
              {{}, {"--restore"}, 0, "done", Effect::Exchanges, kNoDevice},
              {kQuick, {"--check"}, 0, "done", Effect::None, 0}},
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

} // namespace
