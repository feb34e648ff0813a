// The run's decisions, several runs in one process under the device shim: how each failure ends
// (status, the one line, the report, the panel's last text), that a failure while the first one
// is being shown keeps the first, and that a signal is acted on between transactions.
#include "calibration_run.h"
#include "settings_store.h"
#include "sim_controller.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

namespace sim = evesim::test;

struct Ended {
    int status;
    RunReport report;
    std::vector<std::string> texts; // drawn on the panel, in order
    bool stored;                    // whether the settings file holds a calibration afterwards
};

Ended calibrate(const sim::Config& config, const RunOptions& options) {
    sim::reset(config);
    sim::clearEvents();
    QTemporaryDir scratch;
    const QByteArray path = QFile::encodeName(scratch.filePath(QStringLiteral("c.conf")));
    Ended ended{};
    {
        SettingsFile settings(path);
        EXPECT_TRUE(settings.open(true).isEmpty());
        CalibrationRun run(options);
        ended.status = run.calibrate(settings);
        ended.report = run.report();
    }
    ended.texts = Trace_TextsDrawn(eve_test::modelLines());
    SettingsFile after(path);
    after.open(false);
    ended.stored = after.settings().contains(QStringLiteral("TransformA"));
    return ended;
}

struct FailureCase {
    const char* name;
    evesim::Chip chip;
    evesim::UserMode user;
    const char* cmdFault;
    bool silent;
    std::optional<uint32_t> rotate;
    int status;
    const char* message; // the start of the one line
    const char* panel;   // the last text drawn; null: none after the bring-up's
};

const FailureCase kFailures[] = {
    {"rejected taps",
     evesim::Chip::EVE_3,
     evesim::UserMode::Bad,
     "",
     false,
     {},
     4,
     "the calibration failed: the controller rejected the taps",
     "Calibration failed"},
    {"coprocessor fault",
     evesim::Chip::EVE_2,
     evesim::UserMode::Tap,
     "CMD_CALIBRATE",
     false,
     {},
     3,
     "the display's coprocessor faulted during the calibration",
     "Display failure"},
    {"nobody taps",
     evesim::Chip::EVE_1,
     evesim::UserMode::Never,
     "",
     false,
     {},
     5,
     "nobody completed the calibration within 1 second",
     "Calibration timed out"},
    {"silent controller",
     evesim::Chip::EVE_3,
     evesim::UserMode::Tap,
     "",
     true,
     {},
     2,
     "the display controller did not answer: __REG_ID",
     nullptr},
    {"orientation EVE_1 lacks", evesim::Chip::EVE_1, evesim::UserMode::Tap, "", false, 5u, 1,
     "--rotate 5 is not accepted: the controller is EVE_1", nullptr},
};

// What a failed wait means depends on where it came: a timeout while the coprocessor waits for
// the user's taps is the user's, anywhere else (the program's own targets included) the
// coprocessor's; only the closing screen comes after the store.
TEST(RunEnd, AFailedWaitIsJudgedByTheStageItCameIn) {
    const struct {
        Gpu_Hal_WaitFailure_t kind;
        RunStage stage;
        bool waitingForTheUser;
        int status;
        const char* message;
        const char* panel;
    } cases[] = {
        {GPU_WAIT_TIMEOUT, RunStage::Calibration, true, RUN_NOT_COMPLETED,
         "nobody completed the calibration within 90 seconds; nothing was stored",
         "Calibration timed out"},
        {GPU_WAIT_TIMEOUT, RunStage::Calibration, false, RUN_COPROCESSOR_FAILED,
         "the display's coprocessor did not finish within 90000 ms during the calibration "
         "(Wait: read pointer 0x010, write pointer 0x020); nothing was stored",
         "Display failure"},
        {GPU_WAIT_TIMEOUT, RunStage::Verification, false, RUN_COPROCESSOR_FAILED,
         "the display's coprocessor did not finish within 90000 ms during the verification "
         "(Wait: read pointer 0x010, write pointer 0x020); nothing was stored",
         "Display failure"},
        {GPU_WAIT_COPRO_FAULT, RunStage::ClosingScreen, false, RUN_COPROCESSOR_FAILED,
         "the display's coprocessor faulted during the closing screen (Wait: read pointer 0x010, "
         "write pointer 0x020); the calibration had already been stored",
         "Display failure"},
        {GPU_WAIT_NO_ANSWER, RunStage::BringUp, false, RUN_CONTROLLER_SILENT,
         "the display controller stopped answering during the bring-up: Wait read the ring "
         "pointers as 0xFFFF and 0xFFFF, above 0xFFF; nothing was stored",
         nullptr},
    };
    for (const auto& c : cases) {
        const uint32_t read = c.kind == GPU_WAIT_NO_ANSWER ? 0xFFFF : 0x10;
        const uint32_t write = c.kind == GPU_WAIT_NO_ANSWER ? 0xFFFF : 0x20;
        const Gpu_Hal_WaitFailureInfo_t info = {c.kind, "Wait", read, write, 90000};
        const RunEnd how = RunEnd_WaitFailed(c.stage, c.waitingForTheUser, info);
        EXPECT_EQ(how.status, c.status) << c.message;
        EXPECT_EQ(how.message.toStdString(), c.message);
        EXPECT_STREQ(how.panelText, c.panel) << c.message;
        // Whatever the coprocessor was doing, it is reset before anything is drawn.
        EXPECT_EQ(how.resetCoprocessor, c.panel != nullptr) << c.message;
    }
}

// One after another in one process: each ends with its own status, line and panel text, stores
// nothing, and leaves the layer to the next run as it found it.
TEST(RunEnd, EachFailureEndsWithItsStatusLineAndPanelText) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        sim::Config config;
        config.model.chip = c.chip;
        config.model.user = c.user;
        config.model.cmdFault = c.cmdFault;
        config.model.silent = c.silent;
        RunOptions options;
        options.timeoutS = 1;
        options.rotate = c.rotate;
        const Ended ended = calibrate(config, options);
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.report.status, c.status);
        EXPECT_TRUE(ended.report.message.startsWith(QLatin1String(c.message)))
            << ended.report.message.toStdString();
        if (c.panel) {
            ASSERT_FALSE(ended.texts.empty());
            EXPECT_EQ(ended.texts.back(), c.panel);
        } else {
            EXPECT_TRUE(ended.texts.empty()) << ended.texts.back();
        }
        EXPECT_FALSE(ended.report.stored);
        EXPECT_FALSE(ended.stored);
    }
    // And a run after them all goes through.
    const Ended done = calibrate(sim::Config(), RunOptions());
    EXPECT_EQ(done.status, RUN_DONE);
    EXPECT_TRUE(done.report.message.isEmpty()) << done.report.message.toStdString();
    ASSERT_FALSE(done.texts.empty());
    EXPECT_EQ(done.texts.back(), "Well Done!!");
    EXPECT_TRUE(done.stored);
}

// Showing "Calibration failed" faults the coprocessor (its swap is the first after the
// calibration): the run still ends with the rejected taps, their line and status, and nothing
// after them is drawn.
TEST(RunEnd, AFailureWhileTheFirstIsShownKeepsTheFirst) {
    sim::Config config;
    config.model.user = evesim::UserMode::Bad;
    config.model.cmdFault = "CMD_SWAP";
    const Ended ended = calibrate(config, RunOptions());
    EXPECT_EQ(ended.status, RUN_CALIBRATION_FAILED);
    EXPECT_TRUE(ended.report.message.startsWith(QLatin1String("the calibration failed")))
        << ended.report.message.toStdString();
    EXPECT_FALSE(eve_test::faults().empty());
    ASSERT_FALSE(ended.texts.empty());
    EXPECT_EQ(ended.texts.back(), "Calibration failed");
    EXPECT_FALSE(ended.stored);
}

// A signal that arrives while the calibration is being stored is acted on at the next
// transaction, the closing screen's: the calibration stays stored and the run says so.
TEST(RunEnd, ASignalDuringTheStoreCancelsAtTheNextTransaction) {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.startsWith(QLatin1String("TransformF")))
                std::raise(SIGTERM);
            if (previous)
                previous(type, context, text);
        });
    const Ended ended = calibrate(sim::Config(), RunOptions());
    qInstallMessageHandler(previous);
    EXPECT_EQ(ended.status, RUN_SIGNALLED + SIGTERM);
    EXPECT_EQ(ended.report.message.toStdString(),
              "cancelled by SIGTERM; the calibration had already been stored");
    ASSERT_FALSE(ended.texts.empty());
    EXPECT_EQ(ended.texts.back(), "Calibration cancelled");
    EXPECT_TRUE(ended.report.stored);
    EXPECT_TRUE(ended.stored);
}

} // namespace
