// The real program under evesim when a run is cut short: a controller that stops driving the bus
// or a signal at each phase of a run, a settings file the program must not rewrite, a log that
// nobody reads and a settings file another process holds. Never a wrong calibration stored, and
// never a settings file changed by a run that says it stored nothing.
#include "checks.h"
#include "harness.h"

#include <QLockFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kSimArgs = {"--tap-delay", "50"};

// Settings of the application beside the calibration, which a stored calibration must keep.
const QByteArray kSettingsWithOtherGroups = "[General]\nTransformA=11\nTransformB=22\nOwner=kept\n"
                                            "\n[Panel]\nBrightness=80\n";

// The stored file holds the run's six coefficients with their conditions and everything else it
// held before.
void expectStoredKeepingTheRest(const Sandbox& sandbox, const RunOutcome& run) {
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    QSettings stored(sandbox.settingsFile(), QSettings::IniFormat);
    QStringList expectedKeys = {"Owner", "Panel/Brightness"};
    for (const char* condition : {"Panel", "Width", "Height", "Rotate", "Chip", "Time", "Method"})
        expectedKeys << QStringLiteral("Calibration/%1").arg(condition);
    for (size_t i = 0; i < 6; ++i) {
        expectedKeys << kKeys[i];
        EXPECT_EQ(stored.value(kKeys[i]).toUInt(), cal->coefficients[i]) << kKeys[i];
    }
    EXPECT_EQ(stored.value("Owner").toString(), "kept");
    EXPECT_EQ(stored.value("Panel/Brightness").toInt(), 80);
    QStringList keys = stored.allKeys();
    keys.sort();
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys);
}

// ---- Where each phase of a run lies, in spidev calls ---------------------------------------

enum class Phase { Detection, BringUp, Prompt, Taps, CoefficientReads, AfterStoring };

bool isText(const TraceEvent& e, const std::string& text) {
    auto c = Trace_Command(e);
    return c && c->name == "TEXT" && c->text == text;
}

bool isCal(const TraceEvent& e, const std::string& what) {
    return e.kind == "CAL" && !e.fields.empty() && e.fields[0] == what;
}

using Marks = std::vector<std::function<bool(const TraceEvent&)>>;

// The first spidev call of the first window after the lines that `marks` finds one after the
// other; with `ownWindow`, of the window the last mark finds itself.
uint64_t firstCallAfter(const std::vector<TraceEvent>& trace, const Marks& marks,
                        bool ownWindow = false) {
    size_t i = 0, calls = 0;
    for (size_t m = 0; m < marks.size(); ++m) {
        while (i < trace.size() && !marks[m](trace[i]))
            calls += callsOf(trace[i++]);
        if (i == trace.size())
            return 0;
        if (ownWindow && m + 1 == marks.size())
            return callsOf(trace[i]) > 0 ? calls + 1 : 0;
        calls += callsOf(trace[i++]);
    }
    while (i < trace.size() && callsOf(trace[i]) == 0)
        ++i;
    return i < trace.size() ? calls + 1 : 0;
}

// A run with the same arguments and no fault makes the same calls up to any N, so its trace tells
// which N falls into which phase.
const std::map<Phase, uint64_t>& phaseCalls() {
    static const std::map<Phase, uint64_t> calls = [] {
        Sandbox sandbox;
        RunOutcome run = sandbox.run(kSimArgs);
        EXPECT_EQ(run.status, 0) << Run_Describe(run);
        const std::vector<TraceEvent>& t = run.trace;
        size_t total = 0;
        for (const TraceEvent& e : t)
            total += callsOf(e);
        EXPECT_EQ(spiCallsNoted(t), total) << "every call is accounted for by the trace";
        using Mark = std::function<bool(const TraceEvent&)>;
        const Mark spidevOpened = [](const TraceEvent& e) {
            return e.kind == "OPEN" && e.fields.at(0) == "/dev/spidev0.0";
        };
        const Mark identified = [](const TraceEvent& e) { return isSpi(e, false, "CHIP_ID"); };
        const Mark prompt = [](const TraceEvent& e) { return isText(e, "Please tap on a dot"); };
        const Mark firstTap = [](const TraceEvent& e) { return isCal(e, "TAP"); };
        const Mark result = [](const TraceEvent& e) { return isCal(e, "RESULT"); };
        const Mark resultSlot = [](const TraceEvent& e) { return isSpi(e, false, "RAM_CMD"); };
        const Mark lastCoefficient = [](const TraceEvent& e) {
            return isSpi(e, false, "REG_TOUCH_TRANSFORM_F");
        };
        const Mark chipId = [](const TraceEvent& e) { return isSpi(e, false, "REG_ID"); };
        return std::map<Phase, uint64_t>{
            {Phase::Detection, firstCallAfter(t, {spidevOpened})},
            // The detection ends with the identification it recognised.
            {Phase::BringUp, firstCallAfter(t, {identified})},
            // Shown, and the dots waiting for the first tap.
            {Phase::Prompt, firstCallAfter(t, {prompt})},
            {Phase::Taps, firstCallAfter(t, {firstTap})},
            {Phase::CoefficientReads, firstCallAfter(t, {result, resultSlot})},
            // The closing screen's first call; the settings are written just before it.
            {Phase::AfterStoring, firstCallAfter(t, {lastCoefficient, chipId})},
        };
    }();
    return calls;
}

// ---- One table: a bus that stops answering, or a signal, in each phase ----------------------

struct PhaseCase {
    const char* label;
    Phase phase;
    const char* stuckHigh; // on stderr with the data line stuck high ...
    const char* stuckLow;  // ... and low
    const char* stuckText; // the panel's last text with the bus stuck, or none at all
    bool lit;              // the panel is lit: a signal resets and shows "Calibration cancelled"
    bool stored;
};

const PhaseCase kPhases[] = {
    {"Detection", Phase::Detection,
     "the display controller did not answer: __REG_ID (0x102400) still read 0xFF after 3000 ms",
     "the display controller did not answer: __REG_ID (0x102400) still read 0x00 after 3000 ms",
     nullptr, false, false},
    {"BringUp", Phase::BringUp,
     "the display controller stopped answering: it had identified itself as 0x00011508, then "
     "__REG_ID (0x302000) still read 0xFF",
     "the display controller stopped answering: it had identified itself as 0x00011508, then "
     "__REG_ID (0x302000) still read 0x00",
     nullptr, false, false},
    {"Prompt", Phase::Prompt,
     "the display controller stopped answering during the calibration: "
     "Gpu_Hal_WaitCoprocessorIdle read the ring pointers as ",
     "the display controller stopped answering during the calibration: __REG_ID (0x302000) read "
     "0x00 after the calibration command, expected 0x7C; nothing was stored",
     "Please tap on a dot", true, false},
    {"Taps", Phase::Taps,
     "the display controller stopped answering during the calibration: "
     "Gpu_Hal_WaitCoprocessorIdle read the ring pointers as ",
     "the display controller stopped answering during the calibration: __REG_ID (0x302000) read "
     "0x00 after the calibration command, expected 0x7C; nothing was stored",
     "Please tap on a dot", true, false},
    {"CoefficientReads", Phase::CoefficientReads,
     "the display controller stopped answering during the coefficient reads: __REG_ID (0x302000) "
     "read 0xFF after the six coefficients had been read, expected 0x7C; nothing was stored",
     "the display controller stopped answering during the coefficient reads: __REG_ID (0x302000) "
     "read 0x00 after the six coefficients had been read, expected 0x7C; nothing was stored",
     "Please tap on a dot", true, false},
    {"AfterStoring", Phase::AfterStoring,
     "the display controller stopped answering during the closing screen: ",
     "the display controller stopped answering during the closing screen: __REG_ID (0x302000) "
     "read 0x00 after the closing screen, expected 0x7C; the calibration had already been stored",
     "Please tap on a dot", true, true},
};

enum class Kind { StuckHigh, StuckLow, Signal };

struct Interruption {
    const char* label;
    Kind kind;
    const char* fault; // the fault's spelling up to N
    int status;
};

const Interruption kInterruptions[] = {
    {"StuckHigh", Kind::StuckHigh, "stuck-high-after=", 2},
    {"StuckLow", Kind::StuckLow, "stuck-low-after=", 2},
    {"SIGINT", Kind::Signal, "signal=INT@", 130},
    {"SIGTERM", Kind::Signal, "signal=TERM@", 143},
    {"SIGHUP", Kind::Signal, "signal=HUP@", 129},
};

void PrintTo(const Interruption& i, std::ostream* os) {
    *os << i.label;
}
void PrintTo(const PhaseCase& p, std::ostream* os) {
    *os << p.label;
}

using Case = std::tuple<Interruption, PhaseCase>;

class InterruptedRun : public ::testing::TestWithParam<Case> {};

TEST_P(InterruptedRun, EndsWithItsStatusAndNeverStoresAWrongCalibration) {
    const auto& [interruption, phase] = GetParam();
    const uint64_t n = phaseCalls().at(phase.phase);
    ASSERT_GT(n, 0u) << "phase not found in the reference run";
    Sandbox sandbox;
    sandbox.seedSettings(kSettingsWithOtherGroups);
    const QString fault = interruption.fault + QString::number(n);
    RunOutcome run = sandbox.run(kSimArgs + QStringList{"--fault", fault});

    EXPECT_EQ(run.status, interruption.status) << Run_Describe(run);
    const bool signal = interruption.kind == Kind::Signal;
    std::string message = interruption.kind == Kind::StuckHigh ? phase.stuckHigh : phase.stuckLow;
    const char* expectedText = phase.stuckText;
    if (signal) {
        message =
            std::string("qx-displaycalibration: cancelled by ") + interruption.label +
            (phase.stored ? "; the calibration had already been stored" : "; nothing was stored");
        expectedText = phase.lit ? "Calibration cancelled" : nullptr;
    }
    EXPECT_NE(run.err.find(message), std::string::npos) << "missing: " << message << "\n"
                                                        << run.err;
    if (!signal && phase.phase >= Phase::Prompt) {
        EXPECT_NE(run.err.find(phase.stored ? "the calibration had already been stored"
                                            : "nothing was stored"),
                  std::string::npos)
            << run.err;
    }

    std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
    if (expectedText) {
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), expectedText);
    } else {
        EXPECT_TRUE(texts.empty()) << texts.back();
    }
    if (signal && phase.lit) {
        EXPECT_TRUE(coprocessorResetBefore(run.trace, "Calibration cancelled"));
    }
    EXPECT_EQ(lastChipSelectLevel(run.trace), "1");

    if (phase.stored)
        expectStoredKeepingTheRest(sandbox, run);
    else
        EXPECT_EQ(sandbox.settingsContents(), kSettingsWithOtherGroups);
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, InterruptedRun,
                         ::testing::Combine(::testing::ValuesIn(kInterruptions),
                                            ::testing::ValuesIn(kPhases)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// Virtual microseconds from the stuck line's first call to the run's last trace line.
uint64_t usAfterTheBusStuck(const std::vector<TraceEvent>& trace) {
    for (const TraceEvent& e : trace) {
        if (e.kind == "FAULT" && !e.fields.empty() && e.fields[0].rfind("stuck-", 0) == 0)
            return trace.back().timeUs - e.timeUs;
    }
    return UINT64_MAX;
}

// A bus that stops answering while --verify shows its targets reads as no touch, or as a touch
// at (0, 0) or (-1, -1) never let go of: neither an inaccurate calibration nor a user who never
// tapped. The run ends at once, rather than at the taps' bound of minutes, and stores nothing.
TEST(StuckBusDuringVerification, IsTheControllerThatStoppedAnsweringNoticedAtOnce) {
    Sandbox reference;
    RunOutcome good = reference.run(kSimArgs, {"--verify"});
    ASSERT_EQ(good.status, 0) << Run_Describe(good);
    const auto target = [](const TraceEvent& e) { return isText(e, "Tap the dot to check"); };
    const auto touchRead = [](const TraceEvent& e) {
        return isSpi(e, false, "REG_TOUCH_SCREEN_XY");
    };
    const auto fingerDown = [](const TraceEvent& e) {
        return e.kind == "TOUCH" && !e.fields.empty() && e.fields[0] == "DOWN";
    };
    const struct {
        const char* where;
        uint64_t n;
    } places[] = {
        {"the first target's screen", firstCallAfter(good.trace, {target})},
        {"the wait for the first touch", firstCallAfter(good.trace, {target, touchRead}, true)},
        {"the third target touched",
         firstCallAfter(good.trace, {target, target, target, fingerDown, touchRead}, true)},
    };
    for (const auto& place : places) {
        ASSERT_GT(place.n, 0u) << place.where;
        for (const char* fault : {"stuck-high-after=", "stuck-low-after="}) {
            SCOPED_TRACE(std::string(place.where) + ", " + fault);
            Sandbox sandbox;
            sandbox.seedSettings(kSettingsWithOtherGroups);
            RunOutcome run = sandbox.run(
                kSimArgs + QStringList{"--fault", fault + QString::number(place.n)}, {"--verify"});
            EXPECT_EQ(run.status, 2) << Run_Describe(run);
            EXPECT_NE(run.err.find("the display controller stopped answering during the "
                                   "verification: "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("; nothing was stored"), std::string::npos) << run.err;
            // The waits poll every 10 ms; their bound is minutes.
            EXPECT_LT(usAfterTheBusStuck(run.trace), 1000000u);
            EXPECT_EQ(lastChipSelectLevel(run.trace), "1");
            EXPECT_EQ(sandbox.settingsContents(), kSettingsWithOtherGroups);
        }
    }
}

// A second signal while the first is being acted on, here as the coprocessor is being reset, ends
// the process at once: by that signal, without the cancelled screen, and with nothing stored.
TEST(SecondSignal, EndsTheProcessAtOnce) {
    const uint64_t n = phaseCalls().at(Phase::Prompt);
    ASSERT_GT(n, 0u);
    Sandbox sandbox;
    sandbox.seedSettings(kSettingsWithOtherGroups);
    RunOutcome run =
        sandbox.run(kSimArgs + QStringList{"--fault", QString("signal=INT@%1").arg(n), "--fault",
                                           QString("signal=TERM@%1").arg(n + 3)});
    EXPECT_EQ(run.status, 128 + 15) << Run_Describe(run);
    EXPECT_NE(run.err.find("cancelled by SIGINT; nothing was stored"), std::string::npos)
        << run.err;
    std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Please tap on a dot");
    EXPECT_EQ(sandbox.settingsContents(), kSettingsWithOtherGroups);
}

// ---- Settings files the program must not rewrite ---------------------------------------------

struct UnusableFile {
    const char* label;
    QByteArray contents;
    const char* reason;
};

void PrintTo(const UnusableFile& f, std::ostream* os) {
    *os << f.label;
}

// Bytes of no text format at all, fixed so that every run sees the same; no NUL among them, so
// that it is the settings format that refuses them.
QByteArray binaryBytes() {
    QByteArray bytes;
    uint32_t state = 12345;
    while (bytes.size() < 256) {
        state = state * 1103515245u + 12345u;
        if (char byte = char(state >> 24))
            bytes.append(byte);
    }
    return bytes;
}

class UnusableSettings : public ::testing::TestWithParam<UnusableFile> {};

TEST_P(UnusableSettings, EndBeforeTheControllerIsTouchedLeavingTheFileAsItWas) {
    Sandbox sandbox;
    sandbox.seedSettings(GetParam().contents);
    RunOutcome run = sandbox.run(kSimArgs);
    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    const std::string expected = "qx-displaycalibration: the settings file " +
                                 sandbox.settingsFile().toStdString() +
                                 " cannot be used: " + GetParam().reason;
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_EQ(run.errLines.size(), 1u) << run.err;
    EXPECT_TRUE(run.traceOpened);
    EXPECT_TRUE(indexesOf(run.trace, "OPEN").empty());
    EXPECT_EQ(sandbox.settingsContents(), GetParam().contents);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettings,
    ::testing::Values(
        UnusableFile{"ByteOrderMark", "\xEF\xBB\xBF[General]\nTransformA=11\n",
                     "it begins with a UTF-8 byte-order mark"},
        UnusableFile{"BinaryBytes", binaryBytes(), "it is not in the settings format"},
        // Qt itself reads this one without complaint, and would write the NULs back as "%00".
        UnusableFile{"NulBytes", QByteArray("[General]\nTransformA=11\0\0\0\nOwner=kept\n", 37),
                     "it contains NUL bytes"},
        UnusableFile{"BrokenGroupLine", "[General\nTransformA=11\n",
                     "it is not in the settings format"},
        // Another application's Latin-1 "é", which Qt would write back as U+FFFD.
        UnusableFile{"Latin1Bytes", "[General]\nTransformA=11\nOwner=caf\xE9\n",
                     "line 3 is not UTF-8 text"}),
    [](const ::testing::TestParamInfo<UnusableFile>& info) { return info.param.label; });

// ---- A log nobody reads, a lock somebody holds -----------------------------------------------

// As with "qx-displaycalibration 2>&1 | true": every log line fails to be written, and the run
// goes on to store and show "Well Done!!".
TEST(OutputToAClosedPipe, DoesNotStopTheRun) {
    Sandbox sandbox;
    sandbox.seedSettings(kSettingsWithOtherGroups);
    sandbox.setOutputToClosedPipe(true);
    RunOutcome run = sandbox.run(kSimArgs);
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    std::vector<std::string> texts = Trace_TextsDrawn(run.trace);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Well Done!!");
    expectStoredKeepingTheRest(sandbox, run);
}

// The lock is given up only once the program waits for it: it then sleeps between its looks,
// which the trace shows as pauses after the calibration's result.
bool waitingForTheLock(const QString& tracePath) {
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray trace = file.readAll();
    const qsizetype result = trace.indexOf(" CAL RESULT ");
    return result >= 0 && trace.indexOf(" PAUSE ", result) >= 0;
}

TEST(SettingsLockedByAnotherProcess, SaysWhoHoldsItOnceAndStoresOnceItIsReleased) {
    Sandbox sandbox;
    sandbox.seedSettings(kSettingsWithOtherGroups);
    QLockFile lock(sandbox.settingsFile() + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    std::thread holder([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waitingForTheLock(sandbox.tracePath()) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.unlock();
    });
    RunOutcome run = sandbox.run(kSimArgs);
    holder.join();

    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    const std::string waiting = "qx-displaycalibration: waiting for the settings file " +
                                sandbox.settingsFile().toStdString() +
                                ": its lock is held by process " + std::to_string(getpid());
    int said = 0;
    for (const std::string& line : run.errLines)
        said += line.rfind(waiting, 0) == 0;
    EXPECT_EQ(said, 1) << run.err;
    expectStoredKeepingTheRest(sandbox, run);
}

} // namespace
