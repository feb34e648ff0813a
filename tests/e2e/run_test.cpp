// The real program under evesim: a whole calibration per controller generation, what it puts on
// the wire, and every way a run can fail.
#include "checks.h"
#include "harness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <regex>
#include <string>

namespace {

// ---- A whole run per generation ---------------------------------------------------------------

struct Generation {
    const char* label;
    QStringList simArgs;
    bool laterGeneration; // EVE_2 or EVE_3: SPI width register and the 16-bit GPIOX block
    const char* chip;     // as the settings name it
};

void PrintTo(const Generation& g, std::ostream* os) {
    *os << g.label;
}

class CalibrationRun : public ::testing::TestWithParam<Generation> {
  protected:
    void SetUp() override {
        run = sandbox.run(GetParam().simArgs + QStringList{"--tap-delay", "50"});
        ASSERT_EQ(run.status, 0) << Run_Describe(run);
        ASSERT_FALSE(run.trace.empty());
    }
    Sandbox sandbox;
    RunOutcome run;
};

TEST_P(CalibrationRun, LogsAndStoresTheSixCoefficientsAsUnsignedRegisterBits) {
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    EXPECT_NE(cal->result, 0u);

    std::vector<std::string> expectedLines;
    std::string expectedFile = "[General]\n";
    bool topBitSeen = false;
    for (size_t i = 0; i < 6; ++i) {
        std::string value = std::to_string(cal->coefficients[i]);
        expectedLines.push_back(std::string(kKeys[i]) + " " + value);
        expectedFile += std::string(kKeys[i]) + "=" + value + "\n";
        topBitSeen |= (cal->coefficients[i] & 0x80000000u) != 0;
    }
    // The six debug lines are all a good run prints.
    EXPECT_EQ(run.errLines, expectedLines) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(topBitSeen) << "the model's mirrored axis should give a negative coefficient";

    // The conditions follow in a group of their own; the time is checked with the panels.
    std::optional<QByteArray> stored = sandbox.settingsContents();
    ASSERT_TRUE(stored) << qPrintable(sandbox.settingsFile());
    std::smatch time;
    std::string file = stored->toStdString();
    ASSERT_TRUE(std::regex_search(file, time, std::regex("\nTime=([^\n]*)\n"))) << file;
    expectedFile +=
        std::string("\n[Calibration]\nChip=") + GetParam().chip +
        "\nHeight=272\nMethod=Controller\nPanel=Size_43\nRotate=1\nTime=" + time[1].str() +
        "\nWidth=480\n";
    EXPECT_EQ(file, expectedFile);
}

// After the calibration: the controller's identification (it still answers), its result word from
// the ring slot just before the write pointer, the six registers A to F and the identification
// again, before anything else is sent.
TEST_P(CalibrationRun, ChecksTheControllerAroundTheResultSlotAndTheSixRegisters) {
    uint32_t writePointer = 0;
    size_t i = 0;
    for (; i < run.trace.size(); ++i) {
        const TraceEvent& e = run.trace[i];
        if (auto w = Trace_Spi(e); w && w->write && w->name == "REG_CMD_WRITE")
            writePointer = littleEndian(w->bytes);
        if (e.kind == "CAL" && e.fields.at(0) == "RESULT")
            break;
    }
    std::vector<std::string> reads;
    for (; i < run.trace.size(); ++i) {
        auto w = Trace_Spi(run.trace[i]);
        if (!w || w->name == "REG_CMD_READ" || w->name == "REG_CMD_WRITE")
            continue;
        if (w->write)
            break;
        reads.push_back(w->name);
        if (w->name == "RAM_CMD") {
            EXPECT_EQ(w->address & 0xFFF, (writePointer - 4) & 0xFFF);
        }
    }
    const std::vector<std::string> expected = {"REG_ID",
                                               "RAM_CMD",
                                               "REG_TOUCH_TRANSFORM_A",
                                               "REG_TOUCH_TRANSFORM_B",
                                               "REG_TOUCH_TRANSFORM_C",
                                               "REG_TOUCH_TRANSFORM_D",
                                               "REG_TOUCH_TRANSFORM_E",
                                               "REG_TOUCH_TRANSFORM_F",
                                               "REG_ID"};
    EXPECT_EQ(reads, expected);
}

TEST_P(CalibrationRun, StoredCoefficientsMapTheUsersTapsOntoTheDots) {
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    std::array<double, 6> k;
    for (size_t i = 0; i < 6; ++i)
        k[i] = int32_t(cal->coefficients[i]) / 65536.0;
    int taps = 0;
    for (const TraceEvent& e : run.trace) {
        if (e.kind != "CAL" || e.fields.size() != 6 || e.fields[0] != "TAP")
            continue;
        ++taps;
        double dotX = double(Trace_Number(e.fields[2])), dotY = double(Trace_Number(e.fields[3]));
        double rawX = double(Trace_Number(e.fields[4])), rawY = double(Trace_Number(e.fields[5]));
        EXPECT_NEAR(k[0] * rawX + k[1] * rawY + k[2], dotX, 1.0) << e.text;
        EXPECT_NEAR(k[3] * rawX + k[4] * rawY + k[5], dotY, 1.0) << e.text;
    }
    EXPECT_EQ(taps, 3);
}

// One power cycle per run: the detection wakes the controller (the power-down pulse's two 20 ms
// halves, CLKEXT, CLKSEL, ACTIVE, nothing written before them) and the bring-up goes on from
// there. Every other pause up to the first screen is a poll's, a few milliseconds at most.
TEST_P(CalibrationRun, WakesTheControllerOnceWithTheHostCommandsInOrder) {
    std::vector<std::string> sequence;
    int writesBeforeHostCommands = 0, powerDowns = 0;
    for (const TraceEvent& e : run.trace) {
        if (e.kind == "CMD")
            break; // the screens' own waits follow
        if (e.kind == "HOST" || (e.kind == "PAUSE" && Trace_Number(e.fields.at(0)) > 2000))
            sequence.push_back(e.kind + " " + std::to_string(Trace_Number(e.fields.at(0))));
        if (auto w = Trace_Spi(e); w && w->write && sequence.size() < 5)
            ++writesBeforeHostCommands;
        powerDowns += e.kind == "GPIO" && e.fields == std::vector<std::string>{"19", "0"};
    }
    const std::vector<std::string> expected = {"PAUSE 20000", "PAUSE 20000", "HOST 68", "HOST 98",
                                               "HOST 0"};
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(writesBeforeHostCommands, 0);
    EXPECT_LE(powerDowns, 1) << "the power-down line goes low once, if it was ever high";
    EXPECT_EQ(indexesOf(run.trace, "HOST").size(), 3u) << "no second wake-up later in the run";
}

TEST_P(CalibrationRun, ProgramsThePanelThenGpioThenDisplayListWithPixelClockLast) {
    std::vector<size_t> hosts = indexesOf(run.trace, "HOST");
    ASSERT_EQ(hosts.size(), 3u);
    std::vector<SpiWindow> writes;
    bool pointerRead = false;
    for (size_t i = hosts[2]; i < run.trace.size() && !pointerRead; ++i) {
        if (auto w = Trace_Spi(run.trace[i])) {
            if (w->write)
                writes.push_back(*w);
            else
                pointerRead = w->name == "REG_CMD_WRITE";
        }
    }
    ASSERT_TRUE(pointerRead) << "the bring-up ends reading the command write pointer";

    struct Expected {
        const char* name;
        size_t bytes;
        uint32_t value;
    };
    std::vector<Expected> expected = {
        {"REG_HCYCLE", 2, 548}, {"REG_HOFFSET", 2, 43}, {"REG_HSYNC0", 2, 0},
        {"REG_HSYNC1", 2, 41},  {"REG_VCYCLE", 2, 292}, {"REG_VOFFSET", 2, 12},
        {"REG_VSYNC0", 2, 0},   {"REG_VSYNC1", 2, 10},  {"REG_SWIZZLE", 1, 0},
        {"REG_PCLK_POL", 1, 1}, {"REG_HSIZE", 2, 480},  {"REG_VSIZE", 2, 272},
        {"REG_CSPREAD", 2, 0},  {"REG_DITHER", 2, 1},   {"REG_ROTATE", 2, 1},
    };
    if (GetParam().laterGeneration)
        expected.insert(expected.end(), {{"REG_GPIOX_DIR", 2, 0xFFFF}, {"REG_GPIOX", 2, 0xFFFF}});
    else
        expected.insert(expected.end(), {{"REG_GPIO_DIR", 1, 0xFF}, {"REG_GPIO", 1, 0xFF}});
    expected.push_back({nullptr, 12, 0}); // the initial display list into RAM_DL
    expected.insert(expected.end(), {{"REG_DLSWAP", 1, 2}, {"REG_PCLK", 1, 5}});

    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].bytes.size(), expected[i].bytes);
        if (expected[i].name) {
            EXPECT_EQ(writes[i].name, expected[i].name);
            EXPECT_EQ(littleEndian(writes[i].bytes), expected[i].value);
        } else {
            const std::vector<uint8_t> list = {0, 0, 0, 2, 7, 0, 0, 0x26, 0, 0, 0, 0};
            EXPECT_EQ(writes[i].bytes, list);
        }
    }
}

TEST_P(CalibrationRun, PromptsAndClosesCentredOnThePanel) {
    std::vector<CoprocessorCommand> cmds = Trace_Commands(run.trace);
    std::vector<std::string> names;
    for (const CoprocessorCommand& c : cmds)
        names.push_back(c.name);
    const std::vector<std::string> expected = {"DLSTART", "TEXT", "CALIBRATE",
                                               "DLSTART", "TEXT", "SWAP"};
    ASSERT_EQ(names, expected);

    struct Text {
        const char* text;
        int64_t font;
    };
    for (auto [index, text] :
         {std::pair{1, Text{"Please tap on a dot", 26}}, std::pair{4, Text{"Well Done!!", 27}}}) {
        const CoprocessorCommand& c = cmds[size_t(index)];
        SCOPED_TRACE(text.text);
        EXPECT_EQ(c.text, text.text);
        EXPECT_EQ(c.args.at("x"), 240);
        EXPECT_EQ(c.args.at("y"), 136);
        EXPECT_EQ(c.args.at("font"), text.font);
        EXPECT_EQ(c.args.at("options"), 0x600);
    }
    // The closing screen comes after the calibration has finished.
    size_t resultAt = 0, closingAt = 0;
    for (size_t i = 0; i < run.trace.size(); ++i) {
        if (run.trace[i].kind == "CAL" && run.trace[i].fields.at(0) == "RESULT")
            resultAt = i;
        if (run.trace[i].text.find("Well Done!!") != std::string::npos)
            closingAt = i;
    }
    EXPECT_LT(resultAt, closingAt);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, CalibrationRun,
    ::testing::Values(
        Generation{"EVE_1", {"--chip", "EVE_1"}, false, "EVE_1"},
        Generation{"EVE_2_FT810", {"--chip", "EVE_2", "--chip-id", "0x00011008"}, true, "EVE_2"},
        Generation{"EVE_2_FT813", {"--chip", "EVE_2"}, true, "EVE_2"},
        Generation{"EVE_3", {"--chip", "EVE_3"}, true, "EVE_3"}),
    [](const ::testing::TestParamInfo<Generation>& info) { return info.param.label; });

// ---- An identification the detection does not know --------------------------------------------

TEST(UnrecognisedIdentification, StillCalibratesAnEve1WithTheDefaultConstants) {
    Sandbox sandbox;
    RunOutcome run =
        sandbox.run({"--chip", "EVE_1", "--chip-id", "0x12345678", "--tap-delay", "0"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    EXPECT_EQ(run.errLines.size(), 6u) << run.err;
    EXPECT_TRUE(sandbox.settingsContents());
}

// With the default generation's addresses an EVE_3 never identifies itself: after the detection
// the identification is re-read every few milliseconds for 3 s, and the reset poll is never
// reached. The controller did answer, so the message names what it said.
TEST(UnrecognisedIdentification, EndsAnEve3AtTheBringUpBoundNamingItsIdentification) {
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run({"--chip", "EVE_3", "--chip-id", "0x00011708"});
    EXPECT_EQ(run.status, 2) << Run_Describe(run);
    ASSERT_EQ(run.errLines.size(), 1u) << run.err;
    EXPECT_EQ(run.errLines[0],
              "qx-displaycalibration: the display controller is not one this program knows: it "
              "identified itself as 0x00011708; tried with the constants of EVE_1, __REG_ID "
              "(0x102400) still read 0x00 after 3000 ms, expected 0x7C");
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
    EXPECT_TRUE(Trace_Commands(run.trace).empty());

    std::vector<size_t> hosts = indexesOf(run.trace, "HOST");
    ASSERT_EQ(hosts.size(), 3u);
    int64_t longestPause = 0;
    std::vector<uint64_t> idReads;
    int resetReads = 0;
    for (size_t i = hosts[2]; i < run.trace.size(); ++i) {
        const TraceEvent& e = run.trace[i];
        if (e.kind == "PAUSE")
            longestPause = std::max(longestPause, Trace_Number(e.fields.at(0)));
        if (auto w = Trace_Spi(e); w && !w->write) {
            if (w->address == 0x102400) // EVE_1's "__REG_ID"
                idReads.push_back(e.timeUs);
            resetReads += w->address == 0x10241C;
        }
    }
    EXPECT_LE(longestPause, 2000);
    ASSERT_FALSE(idReads.empty());
    EXPECT_GE(idReads.back() - idReads.front(), 3000000u);
    EXPECT_LT(idReads.back() - idReads.front(), 3000000u + 2100u);
    EXPECT_EQ(resetReads, 0);
}

// ---- A controller that is slow to start -------------------------------------------------------

struct SlowBoot {
    const char* bootMs;
    int status;
};

void PrintTo(const SlowBoot& b, std::ostream* os) {
    *os << "boot " << b.bootMs << " ms";
}

class SlowController : public ::testing::TestWithParam<SlowBoot> {};

// The chip says when it is ready (REG_ID reads 0x7C): the bring-up sees it within one poll
// interval, a few milliseconds, however long the boot took up to the bound of 3 s; one that never
// comes up within it ends the run.
TEST_P(SlowController, IsSeenWithinOnePollIntervalOfBecomingReady) {
    Sandbox sandbox;
    RunOutcome run = sandbox.run({"--boot-ms", GetParam().bootMs, "--tap-delay", "0"});
    EXPECT_EQ(run.status, GetParam().status) << Run_Describe(run);
    std::vector<size_t> hosts = indexesOf(run.trace, "HOST");
    ASSERT_EQ(hosts.size(), 3u);
    const uint64_t readyUs = run.trace[hosts[2]].timeUs + 1000 * std::stoull(GetParam().bootMs);
    std::optional<uint64_t> answeredUs;
    for (size_t i = hosts[2]; i < run.trace.size() && !answeredUs; ++i) {
        auto w = Trace_Spi(run.trace[i]);
        if (w && !w->write && w->name == "REG_ID" && w->bytes == std::vector<uint8_t>{0x7C})
            answeredUs = run.trace[i].timeUs;
    }
    if (GetParam().status != 0) {
        EXPECT_FALSE(answeredUs);
        return;
    }
    ASSERT_TRUE(answeredUs);
    EXPECT_GE(*answeredUs, readyUs);
    EXPECT_LE(*answeredUs - readyUs, 2000u + 100u) << "a pause of 2 ms and one read";
}

INSTANTIATE_TEST_SUITE_P(BootTimes, SlowController,
                         ::testing::Values(SlowBoot{"20", 0}, SlowBoot{"350", 0},
                                           SlowBoot{"2500", 0}, SlowBoot{"4000", 2}));

// ---- Failures ---------------------------------------------------------------------------------

struct Failure {
    const char* label;
    QStringList simArgs;
    int status;
    std::vector<std::string> messages; // each somewhere on stderr
    const char* panelText;             // failure screen in place of "Well Done!!", or none
    bool recovers;                     // the coprocessor is reset before that screen
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.label;
}

class FailedRun : public ::testing::TestWithParam<Failure> {};

TEST_P(FailedRun, ReportsAndEndsWithItsStatusLeavingTheSettingsUntouched) {
    const Failure& f = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run(f.simArgs);

    EXPECT_EQ(run.status, f.status) << Run_Describe(run);
    for (const std::string& message : f.messages)
        EXPECT_NE(run.err.find(message), std::string::npos) << "missing: " << message << "\n"
                                                            << run.err;
    EXPECT_EQ(run.err.find("Transform"), std::string::npos) << "nothing logged or stored";
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);

    std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Well Done!!"), 0);
    if (f.panelText) {
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), f.panelText);
    }
    if (f.recovers) {
        EXPECT_TRUE(coprocessorResetBefore(run.trace, f.panelText));
    }
}

// The same failures, reported in JSON: one object on standard output with the status, the failure
// line and nothing stored.
TEST_P(FailedRun, ReportsTheFailureAsJson) {
    const Failure& f = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run(f.simArgs, {"--json"});
    EXPECT_EQ(run.status, f.status) << Run_Describe(run);
    QJsonParseError error{};
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    EXPECT_EQ(json["status"].toInt(), f.status);
    EXPECT_NE(json["result"].toString(), "done");
    ASSERT_TRUE(json["message"].isString());
    // The run's own failures are its failure line; when the platform layer ends the process,
    // the lines it printed on Qt's channel. Its GPIO lines are perror's, which only it sees.
    const std::string message = json["message"].toString().toStdString();
    if (f.status != 1 || run.err.find("qx-displaycalibration: ") != std::string::npos)
        EXPECT_NE(run.err.find("qx-displaycalibration: " + message), std::string::npos)
            << message << "\n"
            << run.err;
    else if (run.err.find("can't open device\n") != std::string::npos)
        EXPECT_NE(run.err.find(QString::fromStdString(message).replace("; ", "\n").toStdString()),
                  std::string::npos)
            << message << "\n"
            << run.err;
    else
        EXPECT_NE(message.find("(the reason is on standard error)"), std::string::npos) << message;
    for (const std::string& m : f.messages)
        EXPECT_NE(run.err.find(m), std::string::npos) << m;
    EXPECT_FALSE(json["stored"].toBool());
    EXPECT_TRUE(json["coefficients"].isNull());
    EXPECT_EQ(json["settings_file"].toString(), sandbox.settingsFile());
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRun,
    ::testing::Values(
        Failure{"ControllerSilent",
                {"--fault", "silent"},
                2,
                {"the display controller did not answer: __REG_ID", "read 0x00", "expected 0x7C"},
                nullptr,
                false},
        // Five minutes of virtual time; slow SPI calls keep the number of polls small.
        Failure{"UserNeverTaps",
                {"--user", "never", "--call-us", "10000"},
                5,
                {"nobody completed the calibration within 5 minutes", "nothing was stored"},
                "Calibration timed out",
                true},
        Failure{"BadTaps",
                {"--user", "bad", "--tap-delay", "0"},
                4,
                {"the calibration failed", "result word 0", "nothing was stored"},
                "Calibration failed",
                false},
        Failure{"CoprocessorFault",
                {"--fault", "cmd-fault=CALIBRATE"},
                3,
                {"the display's coprocessor faulted during the calibration", "nothing was stored"},
                "Display failure",
                true},
        Failure{
            "SpidevMissing",
            {"--fault", "no-spidev"},
            1,
            {"can't open device\n/dev/spidev0.0: No such file or directory (SPI is not enabled"},
            nullptr,
            false},
        Failure{"SpidevNotPermitted",
                {"--fault", "spidev-denied"},
                1,
                {"can't open device\n/dev/spidev0.0: Permission denied (the user is not in the "
                 "group that owns the node"},
                nullptr,
                false},
        // Before this was noticed, the run blamed the display's power and cable.
        Failure{"BusFailsFromTheStart",
                {"--fault", "spi-io"},
                1,
                {"SPI transfer on /dev/spidev0.0 failed: Input/output error (send of 3 bytes "
                 "during the detection); nothing was stored"},
                nullptr,
                false},
        Failure{"GpiomemMissing",
                {"--fault", "no-gpiomem"},
                1,
                {"can't open /dev/gpiomem: No such file or directory"},
                nullptr,
                false},
        Failure{"GpioMappingFails", {"--fault", "mmap"}, 1, {"mmap error: "}, nullptr, false}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.label; });

// ---- A bus that stops working -----------------------------------------------------------------

struct BusFailure {
    const char* phase;
    // The window whose call fails: in a good run's trace, the first after the previous phase's
    // that this picks (a line that is no window picks the next window); `call` is 1 for the
    // window's first call, which carries the header and the data of a register access.
    std::function<bool(const TraceEvent&)> window;
    size_t call;
    const char* during;
    bool stored;
};

// The bus fails at one call in each phase of a run: the run stops at once with status 1 and the
// reason, sends nothing more, draws nothing, releases chip select, and the settings change only if
// the run said it had stored them.
TEST(BusFailure, EndsTheRunWhereverItHappensAndSaysWhetherItHadStored) {
    const QStringList options = {"--tap-delay", "50"};
    Sandbox reference;
    const RunOutcome good = reference.run(options);
    ASSERT_EQ(good.status, 0) << Run_Describe(good);
    size_t total = 0;
    for (const TraceEvent& e : good.trace)
        total += callsOf(e);
    ASSERT_EQ(spiCallsNoted(good.trace), total) << "every call is accounted for by the trace";

    const BusFailure cases[] = {
        {"detection", [](auto& e) { return isSpi(e, false, "CHIP_ID"); }, 1, "the detection",
         false},
        {"bring-up", [](auto& e) { return isSpi(e, true, "REG_HCYCLE"); }, 1, "the bring-up",
         false},
        {"prompt", [](auto& e) { return isSpi(e, true, "RAM_CMD"); }, 1, "the calibration", false},
        {"taps", [](auto& e) { return e.kind == "CAL" && e.fields[0] == "TAP"; }, 1,
         "the calibration", false},
        {"coefficient reads", [](auto& e) { return isSpi(e, false, "REG_TOUCH_TRANSFORM_C"); }, 1,
         "the coefficient reads", false},
        {"closing screen", [](auto& e) { return isSpi(e, true, "RAM_CMD"); }, 1,
         "the closing screen", true},
    };
    size_t from = 0, callsBefore = 0;
    for (const BusFailure& c : cases) {
        SCOPED_TRACE(c.phase);
        // Advance to the phase's window; a trace line that is no window (a tap) leads to the
        // next one that is.
        while (from < good.trace.size() && !c.window(good.trace[from]))
            callsBefore += callsOf(good.trace[from++]);
        while (from < good.trace.size() && callsOf(good.trace[from]) == 0)
            ++from;
        ASSERT_LT(from, good.trace.size());
        const size_t n = callsBefore + c.call;
        // The next phase is looked for after this window.
        callsBefore += callsOf(good.trace[from++]);

        Sandbox sandbox;
        sandbox.seedSettings(kEarlierSettings);
        const RunOutcome run =
            sandbox.run(options + QStringList{"--fault", QString("spi-io-after=%1").arg(n)});
        EXPECT_EQ(run.status, 1) << Run_Describe(run);
        const std::string message = "qx-displaycalibration: SPI transfer on /dev/spidev0.0 "
                                    "failed: Input/output error (";
        std::vector<std::string> failures;
        for (const std::string& line : run.errLines)
            if (line.rfind("qx-displaycalibration: ", 0) == 0)
                failures.push_back(line);
        ASSERT_EQ(failures.size(), 1u) << run.err;
        EXPECT_EQ(failures[0].rfind(message, 0), 0u) << failures[0];
        EXPECT_NE(failures[0].find(std::string(" during ") + c.during + "); "), std::string::npos)
            << failures[0];
        EXPECT_TRUE(failures[0].ends_with(c.stored ? "the calibration had already been stored"
                                                   : "nothing was stored"))
            << failures[0];
        EXPECT_EQ(spiCallsNoted(run.trace), n) << "nothing more went over the bus";
        // Failed inside a transaction: the next program must not find the controller selected.
        EXPECT_EQ(lastChipSelectLevel(run.trace), "1");
        std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Display failure"), 0);

        const std::optional<QByteArray> settings = sandbox.settingsContents();
        if (c.stored) {
            ASSERT_TRUE(settings);
            for (const char* key : kKeys)
                EXPECT_TRUE(settings->contains(QByteArray(key) + "=")) << key;
            EXPECT_TRUE(settings->contains("Owner=kept"));
        } else {
            EXPECT_EQ(settings, kEarlierSettings);
        }
    }
}

// The calibration was good and stored; only the closing screen failed.
TEST(CoprocessorFaultAtTheClosingScreen, KeepsTheStoredCalibrationAndEndsWithStatus3) {
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run({"--fault", "cmd-fault=SWAP", "--tap-delay", "0"});
    EXPECT_EQ(run.status, 3) << Run_Describe(run);
    EXPECT_NE(run.err.find("faulted during the closing screen"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the calibration had already been stored"), std::string::npos);
    std::optional<QByteArray> stored = sandbox.settingsContents();
    ASSERT_TRUE(stored);
    for (const char* key : kKeys)
        EXPECT_TRUE(stored->contains(QByteArray(key) + "=")) << key;
    std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Display failure");
}

// Tests run as root, so the store is made unwritable by a configuration directory below a
// regular file rather than by permissions. Found before the controller is touched, so nobody
// taps for nothing.
TEST(SettingsUnwritable, EndsWithStatus6BeforeAnyDeviceIsOpened) {
    Sandbox sandbox;
    QString blocker = sandbox.path("not-a-directory");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("blocker");
    }
    sandbox.setConfigHome(blocker + "/config");
    RunOutcome run = sandbox.run({"--tap-delay", "0"});

    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    std::string file = blocker.toStdString() + "/config/Velmora/embeddedDisplay.conf";
    EXPECT_EQ(run.err, "qx-displaycalibration: the settings file " + file +
                           " cannot be used: " + blocker.toStdString() +
                           " is not a directory; the file was left as it is\n");
    EXPECT_TRUE(run.traceOpened);
    EXPECT_FALSE(anyOpen(run.trace));
    QFile blockerFile(blocker);
    ASSERT_TRUE(blockerFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(blockerFile.readAll(), "blocker");
}

// ---- The command line -------------------------------------------------------------------------

struct CommandLine {
    const char* label;
    QStringList args;
    int status;
    const char* out; // somewhere on stdout
    const char* err; // somewhere on stderr
};

void PrintTo(const CommandLine& c, std::ostream* os) {
    *os << c.label;
}

class CommandLineRun : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineRun, EndsBeforeAnyDeviceIsOpened) {
    const CommandLine& c = GetParam();
    Sandbox sandbox;
    sandbox.seedSettings(kEarlierSettings);
    RunOutcome run = sandbox.run({}, c.args);
    EXPECT_EQ(run.status, c.status) << Run_Describe(run);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_TRUE(run.traceOpened);
    EXPECT_FALSE(anyOpen(run.trace));
    EXPECT_EQ(sandbox.settingsContents(), kEarlierSettings);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRun,
    ::testing::Values(
        CommandLine{"Version", {"--version"}, 0, "qx-displaycalibration 1.3.0\n", ""},
        CommandLine{"Help",
                    {"--help"},
                    0,
                    "Simple application to display calibration for Velmora's control unit (QX5)",
                    ""},
        CommandLine{"UnknownOption", {"--bogus"}, 1, "", "Unknown option 'bogus'"},
        CommandLine{"HelpWithTheOptionsValues", {"--help"}, 0, "--max-error <PX>", ""},
        CommandLine{"AttemptsOutOfRange",
                    {"--verify", "--attempts", "0"},
                    1,
                    "",
                    "--attempts 0 is not accepted; expected a whole number from 1 to 20"},
        CommandLine{"MaxErrorNotANumber",
                    {"--verify", "--max-error", "far"},
                    1,
                    "",
                    "--max-error far is not accepted; expected a number of pixels"},
        CommandLine{
            "NegativeMaxError", {"--max-error", "-3"}, 1, "", "--max-error -3 is not accepted"},
        CommandLine{
            "TwoModes", {"--check", "--restore"}, 1, "", "--check, --restore cannot be combined"},
        // No generation has an orientation 8, so no device is needed to refuse it.
        CommandLine{"RotationNoControllerHas",
                    {"--rotate", "8"},
                    1,
                    "",
                    "--rotate 8 is not accepted; expected a whole number from 0 to 7"},
        CommandLine{"PanelSizeUnknown",
                    {"--panel", "6"},
                    1,
                    "",
                    "--panel 6 is not accepted; expected one of 3.5, 4.3, 5, 7"},
        CommandLine{"NegativeTimeout",
                    {"--timeout=-1"},
                    1,
                    "",
                    "--timeout -1 is not accepted; expected a whole number from 0 to 86400"},
        CommandLine{"SpiClockAboveTheWakeUpLimit",
                    {"--spi-hz", "12000000"},
                    1,
                    "",
                    "--spi-hz 12000000 is not accepted; expected a whole number from 1 to "
                    "11000000"},
        CommandLine{"ChipSelectOffTheHeader",
                    {"--cs-gpio", "28"},
                    1,
                    "",
                    "--cs-gpio 28 is not accepted; expected a whole number from 0 to 27"},
        CommandLine{"OnePinForBothLines",
                    {"--cs-gpio", "19"},
                    1,
                    "",
                    "--cs-gpio and --pd-gpio both name GPIO 19"},
        // Options the mode asked for does nothing with count for whoever gave them.
        CommandLine{"AttemptsWithoutVerification",
                    {"--attempts", "2"},
                    1,
                    "",
                    "--attempts has no effect without --verify or --check"},
        CommandLine{"MaxErrorWithoutVerification",
                    {"--max-error", "5", "--show"},
                    1,
                    "",
                    "--max-error has no effect without --verify or --check"},
        CommandLine{
            "VerifyWithShow", {"--verify", "--show"}, 1, "", "--verify has no effect with --show"},
        CommandLine{"VerifyWithRestore",
                    {"--verify", "--restore"},
                    1,
                    "",
                    "--verify has no effect with --restore"},
        CommandLine{"DetectWithAnotherMode",
                    {"--detect", "--show"},
                    1,
                    "",
                    "--show, --detect cannot be combined"},
        // It decides whether to calibrate; the others calibrate nothing.
        CommandLine{"IfNeededWithAnotherMode",
                    {"--if-needed", "--check"},
                    1,
                    "",
                    "--check, --if-needed cannot be combined"}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return info.param.label; });

} // namespace
