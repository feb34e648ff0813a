// The real program under evesim with --if-needed, as a boot unit starts it: a usable calibration
// made for this run's panel, orientation and controller is kept without a screen or a write;
// anything else is calibrated as usual.
#include "checks.h"
#include "harness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A plain run prints this on standard output; with --json it moves to standard error. It spells
// out the conditions of a run given no --panel, --rotate or --chip, so only such runs can be
// matched against it.
const char kKept[] = "a usable calibration for Size_43, rotation 1, EVE_3 is stored; nothing to do";

// Judged by the commands the trace shows reaching the coprocessor, not by what the program says
// about itself; one CALIBRATE is enough.
bool calibrated(const RunOutcome& run) {
    for (const CoprocessorCommand& c : Trace_Commands(run.trace))
        if (c.name == "CALIBRATE")
            return true;
    return false;
}

// The line that says why the run calibrates.
std::string calibratingLine(const RunOutcome& run) {
    // rfind with position 0 matches only at the start of the line. With no such line the result is
    // empty, so a search in it for a reason fails rather than passing by accident.
    for (const std::string& line : run.errLines)
        if (line.rfind("qx-displaycalibration: calibrating: ", 0) == 0)
            return line;
    return "";
}

// What the settings file says a calibration was made for.
std::string madeFor(const Sandbox& sandbox) {
    // Read from the file after the run has ended. A missing key reads as an empty string, so a
    // file without conditions gives two bare spaces, which equals no expected value.
    QSettings settings(sandbox.settingsFile(), QSettings::IniFormat);
    return QStringLiteral("%1 %2 %3")
        .arg(settings.value("Calibration/Panel").toString(),
             settings.value("Calibration/Rotate").toString(),
             settings.value("Calibration/Chip").toString())
        .toStdString();
}

// A calibration made as the unit would make it on the simulated EVE_3, found stored by the runs.
class IfNeededStored : public ::testing::Test {
  protected:
    // googletest builds a new fixture, and so a new sandbox, for each test. A fatal failure here
    // keeps the test body from running, so the bodies may rely on a stored calibration and on
    // `stored` holding a value.
    void SetUp() override {
        RunOutcome made = sandbox.run({"--tap-delay", "0"}, {"--if-needed", "--verify"});
        ASSERT_EQ(made.status, 0) << Run_Describe(made);
        ASSERT_TRUE(calibrated(made)) << "nothing was stored, so it calibrates";
        const std::vector<std::string> texts = Trace_TextsDrawn(made.trace);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Tap the dot to check"), texts.end())
            << "and verifies, as --verify asks";
        // The whole file as bytes, the baseline for the tests: comparing with it also notices a
        // rewrite that leaves the coefficients alone, or a file that has gone.
        stored = sandbox.settingsContents();
        ASSERT_TRUE(stored);
        // The expected messages below name exactly these conditions as the stored ones.
        ASSERT_EQ(madeFor(sandbox), "Size_43 1 EVE_3");
    }
    Sandbox sandbox;
    std::optional<QByteArray> stored;
};

// Nothing but the detection reaches the controller: no command, no register write, no screen.
TEST_F(IfNeededStored, MadeForThisRunIsKeptWithoutTouchingThePanelOrTheFile) {
    RunOutcome run = sandbox.run({"--tap-delay", "0"}, {"--if-needed", "--verify"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    EXPECT_NE(run.out.find(kKept), std::string::npos) << Run_Describe(run);
    EXPECT_TRUE(Trace_Commands(run.trace).empty());
    // Lines that are no register access give an empty result and are passed over; reads are
    // allowed, since the detection needs them.
    for (const TraceEvent& e : run.trace) {
        auto w = Trace_Spi(e);
        EXPECT_FALSE(w && w->write) << e.text;
    }
    // An empty trace would satisfy both checks above, so this shows that the run did reach the
    // controller.
    EXPECT_FALSE(indexesOf(run.trace, "HOST").empty()) << "the controller was detected";
    EXPECT_EQ(sandbox.settingsContents(), stored);
}

TEST_F(IfNeededStored, KeptIsReportedInTheJson) {
    RunOutcome run = sandbox.run({}, {"--if-needed", "--json"});
    ASSERT_EQ(run.status, 0) << Run_Describe(run);
    // The whole of standard output is parsed, so any text before or after the object is a parse
    // error. That is why the message for people has to go to standard error here.
    QJsonParseError error{};
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    EXPECT_EQ(json["result"].toString(), "kept");
    EXPECT_EQ(json["status"].toInt(), 0);
    // Tells whether this run stored something, not whether a calibration exists.
    EXPECT_FALSE(json["stored"].toBool());
    EXPECT_EQ(json["chip"].toString(), "EVE_3");
    QSettings settings(sandbox.settingsFile(), QSettings::IniFormat);
    // Compared as 64-bit numbers because coefficients are written unsigned: a value such as
    // 4292759825 is beyond a 32-bit int, whose conversion would fail and give 0.
    EXPECT_EQ(json["coefficients"].toObject()["TransformF"].toVariant().toLongLong(),
              settings.value("TransformF").toLongLong());
    EXPECT_NE(run.err.find(kKept), std::string::npos) << "beside the JSON, on standard error";
}

// `madeFor` has the form the helper of that name returns, "Size_70 0 EVE_3", while `reason` has
// the wording of the message, "Size_70, rotation 0, EVE_3". Both describe the new run, so they
// must be changed together.
struct OtherConditions {
    const char* label;
    QStringList simArgs, programArgs;
    const char* madeFor; // what the new calibration is stored for
    const char* reason;  // said on standard error before it calibrates
};

// Found by googletest through the argument's namespace; without it a failure would show the struct
// as raw bytes.
void PrintTo(const OtherConditions& c, std::ostream* os) {
    *os << c.label;
}

// Takes WithParamInterface rather than TestWithParam because the fixture already derives from
// Test, and a second Test base would be ambiguous. The inherited SetUp stores the Size_43
// calibration before each case.
class StoredForOtherConditions : public IfNeededStored,
                                 public ::testing::WithParamInterface<OtherConditions> {};

// The run's own panel and orientation (given or the defaults) and the controller it detected
// count, not the stored ones.
TEST_P(StoredForOtherConditions, IsCalibratedAgainForThisRun) {
    // The same sandbox as in SetUp, so this run finds the calibration stored there.
    RunOutcome run = sandbox.run(GetParam().simArgs + QStringList{"--tap-delay", "0"},
                                 QStringList{"--if-needed"} + GetParam().programArgs);
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    EXPECT_TRUE(calibrated(run)) << Run_Describe(run);
    EXPECT_EQ(run.out.find("nothing to do"), std::string::npos);
    EXPECT_NE(sandbox.settingsContents(), stored);
    EXPECT_EQ(madeFor(sandbox), GetParam().madeFor);
    EXPECT_NE(run.err.find(std::string("calibrating: the stored calibration was made for Size_43, "
                                       "rotation 1, EVE_3, not for ") +
                           GetParam().reason),
              std::string::npos)
        << run.err;
}

// The default orientation depends on the panel: "--panel 7" alone gives rotation 0, where Size_43
// gives 1, so the first case differs in two conditions. The other two change one each.
INSTANTIATE_TEST_SUITE_P(IfNeeded, StoredForOtherConditions,
                         ::testing::Values(OtherConditions{"AnotherPanel",
                                                           {},
                                                           {"--panel", "7"},
                                                           "Size_70 0 EVE_3",
                                                           "Size_70, rotation 0, EVE_3"},
                                           OtherConditions{"AnotherRotation",
                                                           {},
                                                           {"--rotate", "0"},
                                                           "Size_43 0 EVE_3",
                                                           "Size_43, rotation 0, EVE_3"},
                                           OtherConditions{"AnotherController",
                                                           {"--chip", "EVE_2"},
                                                           {},
                                                           "Size_43 1 EVE_2",
                                                           "Size_43, rotation 1, EVE_2"}),
                         [](const ::testing::TestParamInfo<OtherConditions>& info) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the suite and hold only letters, digits and underscores.
                             return info.param.label;
                         });

// A controller that does not say what it is cannot be the one the calibration was made for, not
// even when the detection's default generation is the one stored.
TEST(IfNeededUnrecognisedController, DoesNotKeepTheCalibration) {
    Sandbox sandbox;
    RunOutcome made = sandbox.run({"--chip", "EVE_1", "--tap-delay", "0"}, {"--if-needed"});
    ASSERT_EQ(made.status, 0) << Run_Describe(made);
    // Without this, a calibration stored for another chip would make the second run calibrate for
    // a different reason than the one tested.
    ASSERT_EQ(madeFor(sandbox), "Size_43 1 EVE_1");
    RunOutcome run = sandbox.run({"--chip", "EVE_1", "--chip-id", "0x00011708"}, {"--if-needed"});
    EXPECT_TRUE(calibrated(run)) << Run_Describe(run);
    EXPECT_EQ(run.out.find("nothing to do"), std::string::npos) << Run_Describe(run);
    // The wording separates this from a mere mismatch of conditions, which would also lead to a
    // calibration.
    EXPECT_NE(run.err.find("calibrating: the controller identified itself as 0x00011708, which "
                           "is not one this program knows"),
              std::string::npos)
        << run.err;
}

struct NothingToKeep {
    const char* label;
    QByteArray seeded;  // empty: no file
    const char* reason; // said on standard error before it calibrates
};

void PrintTo(const NothingToKeep& c, std::ostream* os) {
    *os << c.label;
}

// Does not build on IfNeededStored: each case must start from its own file, or from none.
class NothingUsableStored : public ::testing::TestWithParam<NothingToKeep> {};

// Appended to a [General] group, hence the leading newline. The values are those of a default run,
// so a case that uses them unchanged can be refused only for its coefficients.
const char kConditions[] = "\n[Calibration]\nChip=EVE_3\nHeight=272\nPanel=Size_43\nRotate=1\n"
                           "Time=2026-12-18T17:51:39Z\nWidth=480\n";

TEST_P(NothingUsableStored, IsCalibratedAndStoredWithItsConditions) {
    Sandbox sandbox;
    // Leaves the file absent, which is not the same as seeding an empty one.
    if (!GetParam().seeded.isEmpty())
        sandbox.seedSettings(GetParam().seeded);
    RunOutcome run = sandbox.run({"--tap-delay", "0"}, {"--if-needed"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    EXPECT_TRUE(calibrated(run)) << Run_Describe(run);
    EXPECT_EQ(madeFor(sandbox), "Size_43 1 EVE_3");
    EXPECT_NE(sandbox.settingsContents(), GetParam().seeded);
    // Looked for in the calibrating line alone, so the same words elsewhere on standard error do
    // not count.
    EXPECT_NE(calibratingLine(run).find(GetParam().reason), std::string::npos) << run.err;
    if (!GetParam().seeded.isEmpty()) {
        EXPECT_NE(calibratingLine(run).find(sandbox.settingsFile().toStdString()),
                  std::string::npos)
            << "names the user's file: " << run.err;
    }
}

// "Singular" has a determinant of zero: A*E = 65536*65536 and B*D = 131072*32768 are both
// 4294967296. "ConditionsNoPanelHas" uses the coefficients of "WithoutConditions" and alters only
// Rotate, in a copy of kConditions, so the orientation is the one thing wrong with it.
INSTANTIATE_TEST_SUITE_P(
    IfNeeded, NothingUsableStored,
    ::testing::Values(
        NothingToKeep{"None", {}, "there is no stored calibration in "},
        // Six values, but from a version that stored no conditions.
        NothingToKeep{"WithoutConditions",
                      "[General]\nTransformA=4294932367\nTransformB=565\nTransformC=34116777\n"
                      "TransformD=765\nTransformE=20207\nTransformF=4292759825\n",
                      "does not record what it was made for"},
        NothingToKeep{"Singular",
                      QByteArray("[General]\nTransformA=65536\nTransformB=131072\nTransformC=0\n"
                                 "TransformD=32768\nTransformE=65536\nTransformF=0\n") +
                          kConditions,
                      "is unusable: its matrix cannot be inverted"},
        NothingToKeep{"ConditionsNoPanelHas",
                      QByteArray("[General]\nTransformA=4294932367\nTransformB=565\n"
                                 "TransformC=34116777\nTransformD=765\nTransformE=20207\n"
                                 "TransformF=4292759825\n") +
                          QByteArray(kConditions).replace("Rotate=1", "Rotate=9"),
                      "is unusable: Rotate=9 is no orientation (0 to 7)"}),
    [](const ::testing::TestParamInfo<NothingToKeep>& info) { return info.param.label; });

} // namespace
