// The real program under evesim on other panels, orientations and wirings: what reaches the
// controller, where the screens are placed, whether the calibration fits the orientation it was
// made in and what is stored with it; the controller's identification; the bound on the user's
// time.
#include "checks.h"
#include "harness.h"

#include <QDateTime>
#include <QSettings>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>

namespace {

// ---- The panels' parameters as the controller must receive them ------------------------------

struct PanelTiming {
    const char* name; // as the settings name it
    // Expected value by register name. The tests walk this map, so a register left out here is not
    // compared. The sizes stay those of the unrotated panel, whatever orientation a case uses.
    std::map<std::string, uint32_t> registers;
};

// The offsets and sizes must fit inside the cycles: 70 + 320 = 390 of 408 clocks across, 13 + 240
// = 253 of 263 lines down.
const PanelTiming kSize35 = {"Size_35",
                             {{"REG_HSIZE", 320},
                              {"REG_VSIZE", 240},
                              {"REG_HCYCLE", 408},
                              {"REG_HOFFSET", 70},
                              {"REG_HSYNC1", 10},
                              {"REG_VCYCLE", 263},
                              {"REG_VOFFSET", 13},
                              {"REG_VSYNC1", 2},
                              {"REG_SWIZZLE", 2},
                              {"REG_PCLK_POL", 1},
                              {"REG_PCLK", 6}}};
// Here 43 + 480 = 523 of 548 across and 12 + 272 = 284 of 292 down. REG_SWIZZLE and REG_PCLK
// differ from the 3.5-inch values, so a mix-up of the two panels shows in more than the sizes.
const PanelTiming kSize43 = {"Size_43",
                             {{"REG_HSIZE", 480},
                              {"REG_VSIZE", 272},
                              {"REG_HCYCLE", 548},
                              {"REG_HOFFSET", 43},
                              {"REG_HSYNC1", 41},
                              {"REG_VCYCLE", 292},
                              {"REG_VOFFSET", 12},
                              {"REG_VSYNC1", 10},
                              {"REG_SWIZZLE", 0},
                              {"REG_PCLK_POL", 1},
                              {"REG_PCLK", 5}}};
// The 5- and 7-inch modules are both 800 x 480 with the same timing.
std::map<std::string, uint32_t> size800x480() {
    // The image again fits its cycles: 46 + 800 = 846 of 1056 and 23 + 480 = 503 of 525.
    return {{"REG_HSIZE", 800}, {"REG_VSIZE", 480},  {"REG_HCYCLE", 1056}, {"REG_HOFFSET", 46},
            {"REG_HSYNC1", 10}, {"REG_VCYCLE", 525}, {"REG_VOFFSET", 23},  {"REG_VSYNC1", 10},
            {"REG_SWIZZLE", 0}, {"REG_PCLK_POL", 0}, {"REG_PCLK", 2}};
}
// The registers cannot tell this panel from the 7-inch one. Only the name does, which the tests
// compare with the stored Panel value.
const PanelTiming kSize50 = {"Size_50", size800x480()};
const PanelTiming kSize70 = {"Size_70", size800x480()};

// The bring-up's register writes after the second wake-up, up to the command write pointer's read:
// the last value written to each.
std::map<std::string, uint32_t> bringUpWrites(const std::vector<TraceEvent>& trace) {
    // Walks the trace forward and keeps one value per register name, so a register written twice
    // shows what it held last. OrientedRun compares the values; DetectRun uses the same map to
    // show that no panel size was written.
    std::map<std::string, uint32_t> written;
    // After the one wake-up's last host command.
    std::vector<size_t> hosts = indexesOf(trace, "HOST");
    // With fewer than three host commands there is no third index to start from. The empty map
    // then fails the comparisons with non-zero values instead of reading past the end of the
    // vector.
    if (hosts.size() < 3)
        return written;
    for (size_t i = hosts[2]; i < trace.size(); ++i) {
        // Yields nothing for an event that is no SPI register access, so each use below tests it
        // first.
        auto w = Trace_Spi(trace[i]);
        // The first read of the write pointer marks the end of the bring-up. Register writes made
        // later, during the calibration, must not replace the values collected here.
        if (w && !w->write && w->name == "REG_CMD_WRITE")
            break;
        if (w && w->write)
            written[w->name] = littleEndian(w->bytes);
    }
    return written;
}

// The largest distance between a tap's dot and where the coefficients put its raw value.
double worstTapError(const CalibrationResult& cal, const std::vector<CalibrationTap>& taps) {
    // The first three coefficients give x and the last three give y, each as a factor of rawX, a
    // factor of rawY and a constant. An empty list of taps returns 0, which would satisfy any
    // bound, so the caller asserts the number of taps first.
    double k[6], worst = 0;
    // The registers are signed 16.16 fixed point, so 65536 is 1.0. The cast to int32_t must come
    // before the division: 4294932367 is -34929, or about -0.533, and without the cast it would
    // become about 65535.5.
    for (size_t i = 0; i < 6; ++i)
        k[i] = int32_t(cal.coefficients[i]) / 65536.0;
    for (const CalibrationTap& t : taps) {
        double x = k[0] * t.rawX + k[1] * t.rawY + k[2];
        double y = k[3] * t.rawX + k[4] * t.rawY + k[5];
        worst = std::max(worst, std::hypot(x - t.dotX, y - t.dotY));
    }
    return worst;
}

// ---- Panel x orientation x generation ---------------------------------------------------------

struct Orientation {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* label;
    // Options for the simulator, which decide what hardware exists. The next field holds the
    // options of the program under test; the two are passed to the sandbox separately.
    QStringList simArgs;
    QStringList programArgs;
    // Points at one of the constants above, which live as long as the test program, so copies of a
    // case may share it.
    const PanelTiming* panel;
    uint32_t rotateRegister; // what the bring-up writes to REG_ROTATE
    int setRotate;           // the coprocessor's SETROTATE argument, -1 for none
    // The frame as the user sees it, after the rotation. Orientations 2, 3 and 7 in the list swap
    // the sides: the 3.5-inch panel, 320 x 240 in its registers, has a frame of 240 x 320 in
    // orientation 3.
    int frameWidth, frameHeight;
    // Expected fonts of the calibration prompt and of the closing text. The 800 x 480 cases expect
    // 29 and 30, the smaller panels 26 and 27.
    int promptFont, textFont;
    const char* chip;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in its messages instead
// of the bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const Orientation& o, std::ostream* os) {
    *os << o.label;
}

// Runs one whole calibration per test and per case in SetUp. The tests then only inspect the
// outcome, its trace and the settings file, so they do not depend on each other or on their order.
class OrientedRun : public ::testing::TestWithParam<Orientation> {
  protected:
    void SetUp() override {
        // One second of slack, because a time stored in whole seconds loses its fraction: a run
        // started at 12:00:00.7 may store 12:00:00, which is earlier than its true start.
        before = QDateTime::currentDateTimeUtc().addSecs(-1);
        // The simulated user taps without delay, which keeps the run short.
        run = sandbox.run(GetParam().simArgs + QStringList{"--tap-delay", "0"},
                          GetParam().programArgs);
        after = QDateTime::currentDateTimeUtc().addSecs(1);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take a
        // completed calibration for granted.
        ASSERT_EQ(run.status, 0) << Run_Describe(run);
    }
    // A member rather than a local of SetUp, because the test that reads the settings file needs
    // the sandbox the run used.
    Sandbox sandbox;
    RunOutcome run;
    QDateTime before, after;
};

TEST_P(OrientedRun, BringsThePanelUpWithItsTimingAndRotation) {
    std::map<std::string, uint32_t> written = bringUpWrites(run.trace);
    for (const auto& [name, value] : GetParam().panel->registers)
        EXPECT_EQ(written[name], value) << name;
    // Taken from the table and not worked out from the orientation. On the later generations
    // orientation 2 expects 1 here, while 3, 4 and 7 expect 0, because the full orientation
    // travels in SETROTATE.
    EXPECT_EQ(written["REG_ROTATE"], GetParam().rotateRegister);
}

// The later generations' coprocessor draws and calibrates in the frame it was told.
TEST_P(OrientedRun, TellsTheCoprocessorTheOrientationBeforeTheCalibration) {
    std::vector<std::string> names;
    // Stays empty when no SETROTATE was sent, which keeps "not sent" apart from an orientation of
    // 0.
    std::optional<int64_t> rotation;
    for (const CoprocessorCommand& c : Trace_Commands(run.trace)) {
        names.push_back(c.name);
        if (c.name == "SETROTATE")
            rotation = c.args.at("r");
    }
    // The prompt's screen ends in CALIBRATE and the closing one in SWAP. The whole sequence is
    // compared, so an extra, missing or reordered command fails.
    std::vector<std::string> expected = {"DLSTART", "TEXT", "CALIBRATE", "DLSTART", "TEXT", "SWAP"};
    // The orientation must come before the first display list, so it is expected at the very
    // front. The EVE_1 cases have -1 here and expect no such command.
    if (GetParam().setRotate >= 0)
        expected.insert(expected.begin(), "SETROTATE");
    EXPECT_EQ(names, expected);
    // A missing command becomes -1, the same value the table uses for none, so one comparison
    // covers both kinds of case.
    EXPECT_EQ(rotation.value_or(-1), GetParam().setRotate);
}

TEST_P(OrientedRun, CentresThePromptAndTheClosingTextInItsFrame) {
    std::vector<CoprocessorCommand> texts;
    for (const CoprocessorCommand& c : Trace_Commands(run.trace)) {
        if (c.name == "TEXT")
            texts.push_back(c);
    }
    // Has to be fatal, because the loop below indexes both texts.
    ASSERT_EQ(texts.size(), 2u);
    // Pairs the texts with their fonts in the order they are drawn, the prompt first and the
    // closing text second.
    for (const auto& [text, font] :
         {std::pair{&texts[0], GetParam().promptFont}, std::pair{&texts[1], GetParam().textFont}}) {
        SCOPED_TRACE(*text->text);
        // Half of the turned frame and not of the panel: orientation 3 on the 3.5-inch panel
        // expects x = 120 and y = 160, where the unrotated panel would give 160 and 120.
        EXPECT_EQ(text->args.at("x"), GetParam().frameWidth / 2);
        EXPECT_EQ(text->args.at("y"), GetParam().frameHeight / 2);
        EXPECT_EQ(text->args.at("font"), font);
    }
}

TEST_P(OrientedRun, CalibratesOnDotsOfItsFrameAndMapsTheTapsOntoThem) {
    std::vector<CalibrationTap> taps = calibrationTaps(run.trace);
    // Fatal, because the first tap is indexed below and worstTapError would return 0 for an empty
    // list.
    ASSERT_EQ(taps.size(), 3u);
    // The first dot lies 15 % in from the frame's top left corner, the others inside the frame.
    EXPECT_EQ(taps[0].dotX, GetParam().frameWidth * 15 / 100);
    // Integer arithmetic that multiplies first, since 15 / 100 alone would be 0. For a height of
    // 272 the result is 4080 / 100 = 40, the fraction being dropped.
    EXPECT_EQ(taps[0].dotY, GetParam().frameHeight * 15 / 100);
    for (const CalibrationTap& t : taps) {
        // Catches dots placed for the unrotated panel: on the 4.3-inch panel in portrait, an x of
        // 272 or more lies outside the frame although the panel itself is 480 wide.
        EXPECT_LT(t.dotX, GetParam().frameWidth);
        EXPECT_LT(t.dotY, GetParam().frameHeight);
    }
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    // One pixel leaves room for rounding in the raw values and coefficients. A calibration made
    // for other axes than the frame's would miss by far more.
    EXPECT_LE(worstTapError(*cal, taps), 1.0);
}

TEST_P(OrientedRun, StoresTheCoefficientsWithTheConditionsTheyWereMadeIn) {
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    // Opened after the program has ended, so it reads the finished file. The six coefficients are
    // read before beginGroup, which would otherwise put "Calibration/" in front of their keys.
    QSettings stored(sandbox.settingsFile(), QSettings::IniFormat);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(stored.value(kKeys[i]).toUInt(), cal->coefficients[i]) << kKeys[i];

    stored.beginGroup("Calibration");
    EXPECT_EQ(stored.value("Panel").toString(), GetParam().panel->name);
    // Width and Height describe the panel, not the turned frame: orientation 3 on the 3.5-inch
    // panel still stores 320 and 240. The orientation is kept beside them in Rotate.
    EXPECT_EQ(stored.value("Width").toUInt(), GetParam().panel->registers.at("REG_HSIZE"));
    EXPECT_EQ(stored.value("Height").toUInt(), GetParam().panel->registers.at("REG_VSIZE"));
    // On EVE_1 the register holds the whole orientation. On the later generations it is the
    // SETROTATE argument, so the mirrored 5-inch case stores 4 although its register is 0.
    uint32_t rotation =
        GetParam().setRotate >= 0 ? uint32_t(GetParam().setRotate) : GetParam().rotateRegister;
    EXPECT_EQ(stored.value("Rotate").toUInt(), rotation);
    EXPECT_EQ(stored.value("Chip").toString(), GetParam().chip);
    // Kept as text so that the trailing Z can be checked. Without it the same digits would be
    // parsed as local time and the comparison with the UTC bounds would depend on the machine's
    // time zone.
    QString text = stored.value("Time").toString();
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    EXPECT_TRUE(text.endsWith('Z')) << qPrintable(text);
    EXPECT_TRUE(time >= before && time <= after) << qPrintable(text);
}

// The values follow the order of Orientation's fields. Between them the cases cover the three
// generations and the four panels. The first one gives no --rotate and expects 0; the default is
// not the same for every panel, as the default 4.3-inch run in
// KeepsItsConditionsWhenReplacedAndRestored expects 1.
INSTANTIATE_TEST_SUITE_P(Panels, OrientedRun,
                         ::testing::Values(Orientation{"EVE_1_3inch5",
                                                       {"--chip", "EVE_1"},
                                                       {"--panel", "3.5"},
                                                       &kSize35,
                                                       0,
                                                       -1,
                                                       320,
                                                       240,
                                                       26,
                                                       27,
                                                       "EVE_1"},
                                           Orientation{"EVE_1_4inch3_Upright",
                                                       {"--chip", "EVE_1"},
                                                       {"--rotate", "0"},
                                                       &kSize43,
                                                       0,
                                                       -1,
                                                       480,
                                                       272,
                                                       26,
                                                       27,
                                                       "EVE_1"},
                                           Orientation{"EVE_1_7inch_Turned",
                                                       {"--chip", "EVE_1"},
                                                       {"--panel", "7", "--rotate", "1"},
                                                       &kSize70,
                                                       1,
                                                       -1,
                                                       800,
                                                       480,
                                                       29,
                                                       30,
                                                       "EVE_1"},
                                           Orientation{"EVE_2_5inch_Mirrored",
                                                       {"--chip", "EVE_2"},
                                                       {"--panel", "5", "--rotate", "4"},
                                                       &kSize50,
                                                       0,
                                                       4,
                                                       800,
                                                       480,
                                                       29,
                                                       30,
                                                       "EVE_2"},
                                           Orientation{"EVE_2_3inch5_InvertedPortrait",
                                                       {"--chip", "EVE_2"},
                                                       {"--panel", "3.5", "--rotate", "3"},
                                                       &kSize35,
                                                       0,
                                                       3,
                                                       240,
                                                       320,
                                                       26,
                                                       27,
                                                       "EVE_2"},
                                           Orientation{"EVE_3_4inch3_Portrait",
                                                       {"--chip", "EVE_3"},
                                                       {"--rotate", "2"},
                                                       &kSize43,
                                                       1,
                                                       2,
                                                       272,
                                                       480,
                                                       26,
                                                       27,
                                                       "EVE_3"},
                                           Orientation{"EVE_3_7inch_MirroredInvertedPortrait",
                                                       {"--chip", "EVE_3"},
                                                       {"--panel", "7", "--rotate", "7"},
                                                       &kSize70,
                                                       0,
                                                       7,
                                                       480,
                                                       800,
                                                       29,
                                                       30,
                                                       "EVE_3"}),
                         [](const ::testing::TestParamInfo<Orientation>& info) {
                             return info.param.label;
                         });

// ---- An orientation the detected controller lacks -----------------------------------------------

// Known only once the controller has been identified, and refused before any panel register.
TEST(OrientationTheControllerLacks, IsRefusedAfterTheDetectionBeforeTheBringUp) {
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    // Orientation 5 is a legal value in itself, which an EVE_3 accepts, so the command line alone
    // cannot rule it out. The simulated EVE_1 is what makes it wrong.
    RunOutcome run = sandbox.run({"--chip", "EVE_1"}, {"--rotate", "5"});
    EXPECT_EQ(run.status, 1) << Run_Describe(run);
    EXPECT_NE(run.err.find("--rotate 5 is not accepted: the controller is EVE_1, whose "
                           "orientations are 0 and 1 only"),
              std::string::npos)
        << run.err;
    // Compares the whole file, so even a rewrite with the same values in another layout would
    // fail.
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
    EXPECT_TRUE(anyOpen(run.trace)) << "the detection has run";
    EXPECT_EQ(indexesOf(run.trace, "HOST").size(), 3u) << "the bring-up has not";
    // Reads are allowed, as the detection needs them for the identification. A single register
    // write anywhere in the trace fails the test.
    for (const TraceEvent& e : run.trace) {
        auto w = Trace_Spi(e);
        EXPECT_FALSE(w && w->write) << e.text;
    }
}

// ---- A turned calibration checked, shown and restored -----------------------------------------

class TurnedCalibration : public ::testing::Test {
  protected:
    // A portrait calibration on an EVE_3, which the later runs find stored.
    void SetUp() override {
        RunOutcome made = sandbox.run({"--tap-delay", "0"}, {"--rotate", "2"});
        ASSERT_EQ(made.status, 0) << Run_Describe(made);
        // A snapshot of the file's bytes, against which the check tests show that --check writes
        // nothing.
        stored = sandbox.settingsContents();
        // Without a file both sides of the later comparisons would be empty and therefore equal,
        // so the fixture stops here.
        ASSERT_TRUE(stored);
    }
    RunOutcome check(const QStringList& options) {
        return sandbox.run({"--tap-delay", "0"}, QStringList{"--check"} + options);
    }
    Sandbox sandbox;
    std::optional<QByteArray> stored;
};

// Returns the argument of the first SETROTATE. Empty means none was sent, which equals neither 2
// nor 0 in the comparisons below.
std::optional<int64_t> rotationSet(const std::vector<TraceEvent>& trace) {
    for (const CoprocessorCommand& c : Trace_Commands(trace)) {
        if (c.name == "SETROTATE")
            return c.args.at("r");
    }
    return std::nullopt;
}

TEST_F(TurnedCalibration, PassesItsCheckInTheOrientationItWasMadeIn) {
    RunOutcome run = check({});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    // No --rotate is passed to this run, so the 2 can only come from the stored calibration.
    EXPECT_EQ(rotationSet(run.trace), 2) << "the stored orientation";
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    EXPECT_EQ(sandbox.settingsContents(), stored);
}

// Taps land where the glass is touched; a portrait calibration puts them elsewhere in landscape.
TEST_F(TurnedCalibration, FailsItsCheckInAnotherOrientationWithAWarning) {
    RunOutcome run = check({"--rotate", "0"});
    // The program distinguishes this from a run that could not start: 4 stands for a calibration
    // that was judged and found unusable or inaccurate.
    EXPECT_EQ(run.status, 4) << Run_Describe(run);
    EXPECT_EQ(rotationSet(run.trace), 0);
    EXPECT_NE(run.err.find("warning: checking with orientation 0 (stored: 2), not what the "
                           "stored calibration was made for"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the stored calibration is inaccurate"), std::string::npos);
    EXPECT_EQ(sandbox.settingsContents(), stored);
}

TEST_F(TurnedCalibration, IsShownWithWhatItWasMadeFor) {
    RunOutcome run = sandbox.run({}, {"--show"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    // The expected text stops before the time, which differs from run to run.
    EXPECT_NE(run.out.find("made for: panel Size_43 (480 x 272), orientation 2, EVE_3, at "),
              std::string::npos)
        << run.out;
    // The usable size is that of the turned frame, 272 x 480, while the line above names the
    // panel's own 480 x 272.
    EXPECT_NE(run.out.find("usable on the 272 x 480 panel"), std::string::npos) << run.out;
}

// The conditions go with their six values into Previous and back.
TEST_F(TurnedCalibration, KeepsItsConditionsWhenReplacedAndRestored) {
    // Without --rotate this run stores the default orientation, 1, and moves the portrait
    // calibration to Previous.
    ASSERT_EQ(sandbox.run({"--tap-delay", "0"}).status, 0);
    // Opens the file anew on each call, because the program changes it from another process
    // between the calls. A missing key would read as 0, which none of the expected pairs contains.
    auto rotations = [&] {
        QSettings file(sandbox.settingsFile(), QSettings::IniFormat);
        return std::pair{file.value("Calibration/Rotate").toInt(),
                         file.value("Previous/Rotate").toInt()};
    };
    EXPECT_EQ(rotations(), (std::pair{1, 2}));
    // Restoring exchanges the two sets instead of copying one over the other, so the pair {1, 2}
    // turns into {2, 1} and nothing is lost.
    ASSERT_EQ(sandbox.run({}, {"--restore"}).status, 0);
    EXPECT_EQ(rotations(), (std::pair{2, 1}));
}

// ---- How the module is wired ------------------------------------------------------------------

struct Wiring {
    const char* label;
    // Where the simulator puts the module. The next field says where the program looks for it, and
    // a case is a mismatch when the two differ.
    QStringList simArgs;
    QStringList programArgs;
    int status;
    const char* err;    // somewhere on standard error
    const char* opened; // the spidev node the program opened first: "PATH fd" or "PATH ERRNO"
};

void PrintTo(const Wiring& w, std::ostream* os) {
    *os << w.label;
}

class WiredRun : public ::testing::TestWithParam<Wiring> {};

// Goes unchanged to both the simulator and the program, which take the same option names for the
// wiring.
const QStringList kMovedModule = {
    "--spi-device", "/dev/spidev1.0", "--cs-gpio", "8", "--pd-gpio", "26"};

// Collects each pin once, whatever was done to it and however often.
std::vector<std::string> pinsDriven(const std::vector<TraceEvent>& trace) {
    std::vector<std::string> pins;
    for (const TraceEvent& e : trace) {
        if (e.kind == "GPIO" && std::find(pins.begin(), pins.end(), e.fields.at(0)) == pins.end())
            pins.push_back(e.fields.at(0));
    }
    // Pins are strings here, so they sort as text and "26" comes before "8". The expected list has
    // to be written in that order.
    std::sort(pins.begin(), pins.end());
    return pins;
}

TEST_P(WiredRun, ReachesTheControllerOnlyWhereItIsWired) {
    const Wiring& w = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run(w.simArgs + QStringList{"--tap-delay", "0"}, w.programArgs);
    EXPECT_EQ(run.status, w.status) << Run_Describe(run);
    EXPECT_NE(run.err.find(w.err), std::string::npos) << run.err;
    std::vector<std::string> opens;
    // Reduces each open to its path and outcome. The third field is a descriptor number on success
    // or an errno name on failure. The number is replaced by "fd" because it may change: a 3 gives
    // "/dev/spidev0.0 fd", while ENOENT is kept. The GPIO device is left out, as the cases name
    // SPI nodes only.
    for (const TraceEvent& e : run.trace) {
        if (e.kind == "OPEN" && e.fields.at(0) != "/dev/gpiomem")
            opens.push_back(e.fields.at(0) + " " +
                            (std::isdigit(e.fields.at(2)[0]) ? "fd" : e.fields.at(2)));
    }
    // Must be fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.front(), w.opened);
    // A success has to replace the seeded settings, and any failure has to leave them byte for
    // byte as they were.
    if (w.status == 0)
        EXPECT_NE(sandbox.settingsContents(), kEarlierSettings);
    else
        EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
}

// Everything moved: the node, its clock and both pins reach the wire, and no other pin is driven.
TEST(WiredRun, MovedModuleGetsItsNodeClockAndPinsOnly) {
    // A plain TEST beside the parameterized ones. Those belong to the suite Boards/WiredRun, so
    // the two kinds do not clash over their fixture class.
    Sandbox sandbox;
    // The clock rate is given to the program alone, so finding 8000000 in the trace shows that the
    // option reached the device.
    RunOutcome run = sandbox.run(kMovedModule + QStringList{"--tap-delay", "0"},
                                 kMovedModule + QStringList{"--spi-hz", "8000000"});
    ASSERT_EQ(run.status, 0) << Run_Describe(run);
    bool speedSet = false, named = false;
    for (const TraceEvent& e : run.trace) {
        speedSet |= e.text.find("IOCTL MAX_SPEED_HZ 8000000") != std::string::npos;
        named |= e.text.find("NOTE controller on /dev/spidev1.0, chip select GPIO 8, "
                             "power-down GPIO 26") != std::string::npos;
    }
    EXPECT_TRUE(speedSet);
    EXPECT_TRUE(named);
    EXPECT_EQ(pinsDriven(run.trace), (std::vector<std::string>{"26", "8"}));
}

// A node that cannot be opened ends in status 1. A wrong chip select still opens the node and
// fails later, with status 2, because nothing answers.
INSTANTIATE_TEST_SUITE_P(
    Boards, WiredRun,
    ::testing::Values(
        Wiring{"BothMoved", kMovedModule, kMovedModule, 0, "TransformA", "/dev/spidev1.0 fd"},
        // As on a board: the default node does not exist where the module is elsewhere.
        Wiring{"ProgramOnTheDefaultNode",
               kMovedModule,
               {},
               1,
               "/dev/spidev0.0: No such file or directory",
               "/dev/spidev0.0 ENOENT"},
        Wiring{"ProgramOnAnotherMissingNode",
               {},
               {"--spi-device", "/dev/spidev0.1"},
               1,
               "/dev/spidev0.1: No such file or directory (the board has no such SPI device",
               "/dev/spidev0.1 ENOENT"},
        // The controller is never selected through a pin it is not wired to.
        Wiring{"ProgramSelectsAnotherPin",
               {},
               {"--cs-gpio", "8"},
               2,
               "the display controller did not answer",
               "/dev/spidev0.0 fd"}),
    [](const ::testing::TestParamInfo<Wiring>& info) { return info.param.label; });

// ---- --detect ---------------------------------------------------------------------------------

struct Detection {
    const char* label;
    QStringList simArgs;
    QStringList programArgs;
    int status;
    // Compared as a whole, including the newline at the end, while standard error is only searched
    // for its text.
    const char* out; // the whole of standard output
    const char* err; // somewhere on standard error
};

void PrintTo(const Detection& d, std::ostream* os) {
    *os << d.label;
}

class DetectRun : public ::testing::TestWithParam<Detection> {};

TEST_P(DetectRun, NamesTheControllerAndStopsWithoutCalibrating) {
    const Detection& d = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run(d.simArgs, QStringList{"--detect"} + d.programArgs);
    EXPECT_EQ(run.status, d.status) << Run_Describe(run);
    EXPECT_EQ(run.out, d.out);
    EXPECT_NE(run.err.find(d.err), std::string::npos) << run.err;
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
    // No coprocessor command at all means that no screen was drawn and no calibration started.
    EXPECT_TRUE(Trace_Commands(run.trace).empty());
    EXPECT_EQ(bringUpWrites(run.trace).count("REG_HSIZE"), 0u) << "no bring-up";
}

// Without --chip-id the simulated EVE_1, EVE_2 and EVE_3 identify themselves as 0x00010108,
// 0x00011308 and 0x00011508, all with capacitive touch. The option replaces the number to reach
// the resistive variants and an identification the program does not know. Both detection failures
// share status 2 and differ in their message.
INSTANTIATE_TEST_SUITE_P(
    Controllers, DetectRun,
    ::testing::Values(
        Detection{"FT800",
                  {"--chip", "EVE_1", "--chip-id", "0x00010008"},
                  {},
                  0,
                  "EVE_1, identification 0x00010008, resistive touch, panel Size_43 (480 x 272)\n",
                  ""},
        Detection{"FT801",
                  {"--chip", "EVE_1"},
                  {"--panel", "3.5"},
                  0,
                  "EVE_1, identification 0x00010108, capacitive touch, panel Size_35 (320 x 240)\n",
                  ""},
        Detection{"FT810",
                  {"--chip", "EVE_2", "--chip-id", "0x00011008"},
                  {"--panel", "5"},
                  0,
                  "EVE_2, identification 0x00011008, resistive touch, panel Size_50 (800 x 480)\n",
                  ""},
        Detection{"FT813",
                  {"--chip", "EVE_2"},
                  {},
                  0,
                  "EVE_2, identification 0x00011308, capacitive touch, panel Size_43 (480 x 272)\n",
                  ""},
        Detection{"BT815",
                  {"--chip", "EVE_3"},
                  {"--panel", "7"},
                  0,
                  "EVE_3, identification 0x00011508, capacitive touch, panel Size_70 (800 x 480)\n",
                  ""},
        Detection{"BT816",
                  {"--chip", "EVE_3", "--chip-id", "0x00011608"},
                  {},
                  0,
                  "EVE_3, identification 0x00011608, resistive touch, panel Size_43 (480 x 272)\n",
                  ""},
        Detection{"Silent",
                  {"--fault", "silent"},
                  {},
                  2,
                  "",
                  "the display controller did not answer: its identification read 0x00000000"},
        Detection{"Unknown",
                  {"--chip-id", "0x00011708"},
                  {},
                  2,
                  "",
                  "identified itself as 0x00011708, which is not a controller this program "
                  "knows"}),
    [](const ::testing::TestParamInfo<Detection>& info) { return info.param.label; });

// ---- The bound on the user's time -------------------------------------------------------------

uint64_t timeOf(const std::vector<TraceEvent>& trace, const std::string& needle) {
    // Time of the first event whose text contains the needle, in microseconds; 0 stands for not
    // found.
    for (const TraceEvent& e : trace) {
        if (e.text.find(needle) != std::string::npos)
            return e.timeUs;
    }
    return 0;
}

TEST(Timeout, OfOneSecondEndsAnUnattendedRunAfterOneVirtualSecond) {
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run({"--user", "never"}, {"--timeout", "1"});
    EXPECT_EQ(run.status, 5) << Run_Describe(run);
    EXPECT_NE(run.err.find("nobody completed the calibration within 1 second; nothing was "
                           "stored"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
    uint64_t calibrating = timeOf(run.trace, "CALIBRATE");
    uint64_t givenUp = timeOf(run.trace, "Calibration timed out");
    // Stops if no CALIBRATE was traced, since the interval would otherwise be counted from 0.
    ASSERT_GT(calibrating, 0u);
    // The program counts whole milliseconds of a clock whose origin is not a whole millisecond.
    EXPECT_GE(givenUp - calibrating, 999000u);
    // Allows the program 100 ms to notice the end of its second. If the closing message were
    // missing, givenUp would be 0 and the unsigned difference would wrap to a huge number, which
    // this upper bound rejects.
    EXPECT_LT(givenUp - calibrating, 1100000u);
}

// A user who takes ten minutes: past the default bound, within no bound at all. Slow SPI calls keep
// the number of polls small.
TEST(Timeout, OfZeroWaitsForAUserPastTheDefaultBound) {
    // 600000 ms are the ten minutes. With 10 ms for each SPI call, that time holds about 60000
    // calls at most.
    const QStringList slowUser = {"--tap-delay", "600000", "--call-us", "10000"};
    // Two sandboxes, so that the second run cannot find anything the first one left behind.
    Sandbox bounded, unbounded;
    EXPECT_EQ(bounded.run(slowUser).status, 5);
    RunOutcome run = unbounded.run(slowUser, {"--timeout", "0"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    // Nothing was seeded, so the mere presence of a settings file shows that the calibration was
    // stored.
    EXPECT_TRUE(unbounded.settingsContents());
}

} // namespace
