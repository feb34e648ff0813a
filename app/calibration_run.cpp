#include "calibration_run.h"

#include "CoPro_Cmds.h"
#include "SpiDevice.h"
#include "display.h"
#include "displaysettings.h"
#include "point_calibration.h"
#include "run_report.h"
#include "settings_store.h"
#include "verification.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(int(RUN_COPROCESSOR_FAILED) == int(GPU_HAL_EXIT_WAIT_FAILED),
              "the layer's own wait-failure status must agree with the program's");
static_assert(int(RUN_DEVICE_NOT_USABLE) == int(SPI_EXIT_TRANSFER_FAILED),
              "the layer's own transfer-failure status must agree with the program's");
static_assert(int(RUN_CONTROLLER_SILENT) == int(GPU_HAL_EXIT_NO_ANSWER),
              "the layer's own status for a controller that does not answer must agree");

namespace {

// Every wait but the one for the user: a coprocessor that is working finishes these in
// milliseconds.
const uint32_t kScreenWaitLimitMs = 5000;

// How long "Calibration inaccurate" stays up before the calibration starts again.
const int kRetryNoticeMs = 2000;

// Where the identification word lies on every generation.
const uint32_t kChipIdAddress = 0xC0000;

// The panel is lit, and the constants are known to be right, from the calibration on; the
// calibration is stored once the closing screen is reached.
enum class Stage { Detection, BringUp, Calibration, CoefficientReads, Verification, ClosingScreen };

const char* stageName(Stage stage) {
    switch (stage) {
    case Stage::Detection:
        return "the detection";
    case Stage::BringUp:
        return "the bring-up";
    case Stage::Calibration:
        return "the calibration";
    case Stage::CoefficientReads:
        return "the coefficient reads";
    case Stage::Verification:
        return "the verification";
    case Stage::ClosingScreen:
        return "the closing screen";
    }
    return "the run";
}

Stage g_stage = Stage::Detection;
// While the coprocessor's wait is the wait for the user (CMD_CALIBRATE): a wait past its limit
// is then nobody tapping, not a coprocessor that stopped.
bool g_waitingForTheUser = false;
// The run context, for the paths that end the run from inside the layer.
Gpu_Hal_Context_t* g_host = nullptr;

// Set once the run has decided to fail, so that a wait failing or a signal arriving while that
// failure is being shown ends the process with the first failure's message and status rather
// than a second one.
int g_failureStatus = RUN_DONE;
QString g_failureMessage;

struct HandledSignal {
    int number;
    const char* name;
};

const HandledSignal kHandledSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

volatile sig_atomic_t g_signal = 0;

// Only records: the run acts on it between transactions. A second one ends the process at once,
// as the user who sends it wants.
void recordSignal(int number) {
    if (g_signal != 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    g_signal = number;
}

const char* signalName(int number) {
    for (const HandledSignal& s : kHandledSignals) {
        if (s.number == number)
            return s.name;
    }
    return "a signal";
}

// Once: a second failure while the first is being shown must not repeat it.
void printFailure() {
    static bool printed = false;
    if (printed)
        return;
    printed = true;
    Report_Failure(g_failureMessage);
}

// Shows the failure in place of "Well Done!!" and prints it; returns the status to exit with.
int fail(Gpu_Hal_Context_t* host, int status, const char* panelText, const QString& message,
         const QString& detail = QString()) {
    g_failureStatus = status;
    g_failureMessage = message;
    if (Display_ControllerAnswers(host))
        Display_TextScreen(host, panelText, detail.isEmpty() ? nullptr : qPrintable(detail));
    printFailure();
    return status;
}

// The coprocessor may still be inside the calibration or faulted: hold it in reset, empty the
// ring and let it start again from there.
void resetCoprocessor(Gpu_Hal_Context_t* host) {
    DisplaySettings& settings = DisplaySettings::instance();
    CmdBuffer_SetCount(0);
    Gpu_Hal_Write8(host, settings["__REG_CPURESET"], 1);
    Gpu_Hal_Write16(host, settings["__REG_CMD_READ"], 0);
    Gpu_Hal_Write16(host, settings["__REG_CMD_WRITE"], 0);
    Gpu_Hal_Write8(host, settings["__REG_CPURESET"], 0);
    Gpu_Hal_WaitCmdFifoReset(host);
}

QString whatWasStored() {
    return g_stage == Stage::ClosingScreen
               ? QStringLiteral("the calibration had already been stored")
               : QStringLiteral("nothing was stored");
}

// The generation the detection settled on ("EVE_3").
QString chipName() {
    return DisplaySettings::chipGenerationName(DisplaySettings::instance().chipGeneration());
}

Settings_Conditions currentConditions(const RunOptions& options) {
    DisplaySettings& constants = DisplaySettings::instance();
    Settings_Conditions c;
    c.method = QString::fromLatin1(CalibrationRun_MethodName(options.points));
    c.panel = DisplaySettings::panelSizeName(constants.panelSize());
    c.width = constants["__DispWidth"];
    c.height = constants["__DispHeight"];
    c.rotate = Display_Rotation();
    c.chip = chipName();
    c.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return c;
}

enum class Recovery { None, ResetCoprocessor };

// Ends the process from wherever the run is: prints why first (should showing it fail too, the
// reason given here is still the one the user needs), then, once the panel is lit and the
// controller still answers, shows the panel text, after resetting the coprocessor when asked.
[[noreturn]] void endRun(int status, const QString& message, const char* panelText,
                         Recovery recovery) {
    g_failureStatus = status;
    g_failureMessage = message;
    printFailure();
    Report().status = status;
    if (panelText && g_host && g_stage >= Stage::Calibration) {
        Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
        if (recovery == Recovery::ResetCoprocessor)
            resetCoprocessor(g_host);
        if (Display_ControllerAnswers(g_host))
            Display_TextScreen(g_host, panelText);
    }
    std::exit(status);
}

// The transaction hook, and the run's last step: the chip-select pin is released whenever this
// runs.
void noticeSignal() {
    const int number = g_signal;
    if (number == 0 || g_failureStatus != RUN_DONE)
        return;
    endRun(RUN_SIGNALLED + number,
           QStringLiteral("cancelled by %1; %2").arg(signalName(number), whatWasStored()),
           "Calibration cancelled", Recovery::ResetCoprocessor);
}

void handleSignals() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so that a signal never makes a system call fail halfway through a transfer.
    action.sa_flags = SA_RESTART;
    for (const HandledSignal& s : kHandledSignals)
        sigaction(s.number, &action, nullptr);
    Gpu_Hal_SetTransactionHook(noticeSignal);
}

// A controller that stops answering reads as all ones or all zeros, which the waits take for an
// idle coprocessor and the result word, the coefficients and the touches for real values.
void checkStillAnswering(Gpu_Hal_Context_t* host, const char* after) {
    const uint32_t address = DisplaySettings::instance()["__REG_ID"];
    const uint8_t id = Gpu_Hal_Read8(host, address);
    if (id == DISPLAY_CHIP_ID)
        return;
    endRun(RUN_CONTROLLER_SILENT,
           QString::asprintf("the display controller stopped answering during %s: __REG_ID "
                             "(0x%06X) read 0x%02X %s, expected 0x%02X; ",
                             stageName(g_stage), unsigned(address), unsigned(id), after,
                             unsigned(DISPLAY_CHIP_ID)) +
               whatWasStored(),
           nullptr, Recovery::None);
}

TransformValues readCoefficients(Gpu_Hal_Context_t* host) {
    DisplaySettings& constants = DisplaySettings::instance();
    TransformValues values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Gpu_Hal_Read32(host, constants[TRANSFORM_REGISTERS[i]]);
    return values;
}

void writeCoefficients(Gpu_Hal_Context_t* host, const TransformValues& values) {
    DisplaySettings& constants = DisplaySettings::instance();
    for (size_t i = 0; i < values.size(); ++i)
        Gpu_Hal_Write32(host, constants[TRANSFORM_REGISTERS[i]], values[i]);
}

// Up to a lit panel; the controller's identity goes into the report when one is printed.
int bringUp(Gpu_Hal_Context_t* host, const RunOptions& options) {
    Spi_SetTransferFailureHandler(CalibrationRun_TransferFailed);
    g_stage = Stage::BringUp;
    Gpu_Hal_SetWaitFailureHandler(CalibrationRun_WaitFailed);
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    if (!Display_BringUp(host))
        return RUN_CONTROLLER_SILENT;
    // The bring-up reads nothing back after its identification and reset polls.
    checkStillAnswering(host, "after the panel had been set up");
    if (options.json) {
        Report().chip = chipName();
        Report().chipId = Gpu_Hal_Read32(host, kChipIdAddress);
    }
    return RUN_DONE;
}

// "5 minutes", "90 seconds".
QString durationText(uint32_t milliseconds) {
    uint32_t seconds = milliseconds / 1000;
    if (seconds % 60 == 0)
        return QStringLiteral("%1 minute%2").arg(seconds / 60).arg(seconds == 60 ? "" : "s");
    return QStringLiteral("%1 second%2").arg(seconds).arg(seconds == 1 ? "" : "s");
}

uint32_t userLimitMs(const RunOptions& options) {
    return options.timeoutS == 0 ? uint32_t(GPU_HAL_NO_WAIT_LIMIT) : options.timeoutS * 1000;
}

// FT81x and BT81x name their touch engine in their touch configuration register (here
// "__REG_CYA_TOUCH"), bit 15 set for a resistive one. FT80x has no such register; its
// identification tells FT800 (resistive) from FT801 (capacitive).
bool touchIsResistive(Gpu_Hal_Context_t* host, uint32_t identification) {
    DisplaySettings& constants = DisplaySettings::instance();
    if (constants.chipGeneration() == EVE_1)
        return ((identification >> 8) & 1) == 0;
    return (Gpu_Hal_Read16(host, constants["__REG_CYA_TOUCH"]) & 0x8000) != 0;
}

int reportFailure(int status, const QString& message) {
    Report_Failure(message);
    return status;
}

int calibrateOnce(Gpu_Hal_Context_t* host, const RunOptions& options) {
    g_stage = Stage::Calibration;
    Gpu_Hal_SetWaitLimitMs(userLimitMs(options));
    g_waitingForTheUser = true;
    Display_CalibrationScreen(host);
    g_waitingForTheUser = false;
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    // Before the result word: a bus that reads zeros is no rejected calibration.
    checkStillAnswering(host, "after the calibration command");
    if (Display_CalibrationResult(host) == 0)
        return fail(host, RUN_CALIBRATION_FAILED, "Calibration failed",
                    QStringLiteral("the calibration failed: the controller rejected the taps "
                                   "(result word 0); nothing was stored, tap each dot where it "
                                   "appears and run again"));
    return RUN_DONE;
}

// The calibration is the program's own: the targets, each measured, fitted and, when it disagrees
// with the others, asked for again; the registers then hold the fitted transform.
int calibrateOnTargets(Gpu_Hal_Context_t* host, const RunOptions& options) {
    using Outcome = PointCalibrationResult::Outcome;
    g_stage = Stage::Calibration;
    const PointCalibrationResult r =
        PointCalibration_Run(host, options.points, userLimitMs(options));
    // Touches read from a bus nobody drives are no taps at all; the waits for them end as soon
    // as the controller stops answering, and this says so.
    checkStillAnswering(host, "while the calibration targets were shown");
    const Display_Frame frame = Display_FrameSize();
    const QString target =
        PointCalibration_TargetName(r.target, options.points, frame.width, frame.height);
    const QString advice = QStringLiteral("; nothing was stored, tap each dot where it appears and "
                                          "run again");
    switch (r.outcome) {
    case Outcome::NotTapped:
        return fail(host, RUN_NOT_COMPLETED, "Calibration timed out",
                    QStringLiteral("nobody tapped and let go of %1 within %2; nothing was stored")
                        .arg(target, durationText(userLimitMs(options))));
    case Outcome::Refused:
        return fail(host, RUN_CALIBRATION_FAILED, "Calibration failed",
                    QStringLiteral("the calibration failed: %1").arg(r.fit.refused) + advice);
    case Outcome::MissedTwice: {
        QStringList missed;
        for (size_t i : r.missed)
            missed << PointCalibration_TargetName(i, options.points, frame.width, frame.height);
        return fail(
            host, RUN_CALIBRATION_FAILED, "Calibration failed",
            QStringLiteral("the calibration failed: the %1 on %2 disagreed with the other "
                           "taps by up to %3 px (at most %4 px allowed), also when shown "
                           "again")
                    .arg(missed.size() == 1 ? "tap" : "taps", missed.join(QStringLiteral(" and ")))
                    .arg(r.missedByPx, 0, 'f', 1)
                    .arg(r.boundPx, 0, 'f', 1) +
                advice);
    }
    case Outcome::Fitted:
        break;
    }
    Report().fit = FitReport{r.targets, r.fit.rmsResidualPx, r.shownAgain};
    return RUN_DONE;
}

// The bound as the user gave it (0.04 stays 0.04), or the panel's default to a tenth of a pixel.
QString g_thresholdText;

QString worstTarget(const VerificationResult& v) {
    Display_Frame frame = Display_FrameSize();
    return QStringLiteral("%1 was touched %2 px away (at most %3 px allowed)")
        .arg(Verification_TargetName(v.worst, frame.width, frame.height))
        .arg(v.maxErrorPx, 0, 'f', 1)
        .arg(g_thresholdText);
}

QString worstOnPanel(const VerificationResult& v) {
    return QStringLiteral("worst error %1 px").arg(v.maxErrorPx, 0, 'f', 1);
}

// The verification's verdict against a calibration: where it was worst, on the panel and in the
// message after what was inaccurate.
int inaccurate(Gpu_Hal_Context_t* host, const QString& what, const VerificationResult& v,
               const char* outcome) {
    Report().result = QStringLiteral("inaccurate");
    return fail(host, RUN_CALIBRATION_FAILED, "Calibration inaccurate",
                QStringLiteral("%1: %2; %3").arg(what, worstTarget(v), QLatin1String(outcome)),
                worstOnPanel(v));
}

// Shows the targets and measures the taps; RUN_DONE once every target was tapped, whether the
// calibration passed or not.
int verify(Gpu_Hal_Context_t* host, const RunOptions& options, VerificationResult& result) {
    Display_Frame frame = Display_FrameSize();
    const double threshold = options.maxErrorPx > 0
                                 ? options.maxErrorPx
                                 : Verification_DefaultMaxErrorPx(frame.width, frame.height);
    g_thresholdText = options.maxErrorPx > 0
                          ? QString::number(threshold, 'g', QLocale::FloatingPointShortest)
                          : QString::number(threshold, 'f', 1);
    g_stage = Stage::Verification;
    const int unfinished = Verification_Run(host, threshold, userLimitMs(options), result);
    // Touches read from a bus nobody drives are no taps at all; the waits for them end as soon
    // as the controller stops answering, and this says so.
    checkStillAnswering(host, "while the targets were shown");
    Report().verification = result;
    if (unfinished < 0)
        return RUN_DONE;
    return fail(host, RUN_NOT_COMPLETED, "Calibration timed out",
                QStringLiteral("nobody tapped and let go of %1 within %2; nothing was stored")
                    .arg(Verification_TargetName(size_t(unfinished), frame.width, frame.height),
                         durationText(userLimitMs(options))));
}

// After the last inaccurate calibration: the controller goes back to what the applications
// will read, and nothing is stored.
int giveUp(Gpu_Hal_Context_t* host, SettingsFile& settings, const VerificationResult& v,
           int attempts) {
    if (std::optional<TransformValues> stored =
            Settings_ReadTransform(settings.settings(), "", nullptr))
        writeCoefficients(host, *stored);
    return inaccurate(host,
                      QStringLiteral("the calibration is inaccurate after %1 %2")
                          .arg(attempts)
                          .arg(attempts == 1 ? "calibration" : "calibrations"),
                      v, "nothing was stored");
}

int store(Gpu_Hal_Context_t* host, SettingsFile& settings, const TransformValues& values,
          const RunOptions& options) {
    // What is moved to the previous group is read under the same hold of the lock as the write,
    // so that a run storing meanwhile is not lost.
    std::optional<TransformValues> replaced;
    const Settings_Conditions conditions = currentConditions(options);
    QString error = settings.update(
        [&](QSettings& copy) {
            replaced = Settings_StoreCalibration(copy, values, conditions);
            return true;
        },
        noticeSignal);
    if (!error.isEmpty())
        return fail(host, RUN_SETTINGS_NOT_WRITTEN, "Settings not saved",
                    error + QStringLiteral("; the calibration was not saved"));
    Report().stored = true;
    if (replaced)
        Report().previous = replaced;

    g_stage = Stage::ClosingScreen;
    Display_ClosingScreen(host);
    checkStillAnswering(host, "after the closing screen");
    noticeSignal();
    return RUN_DONE;
}

} // namespace

const char* CalibrationRun_MethodName(int points) {
    return SETTINGS_METHODS[points == 9 ? 2 : points == 5 ? 1 : 0];
}

void CalibrationRun_SetUp(const RunOptions& options) {
    Spi_SetDevicePath(options.spiDevice);
    Spi_SetSpeedHz(options.spiHz);
    Gpio_SetControllerPins(options.csGpio, options.pdGpio);
    DisplaySettings& constants = DisplaySettings::instance();
    constants.setPanelSize(options.panelSize());
    Display_SetRotation(options.rotate);
    Report().panelWidth = int(constants["__DispWidth"]);
    Report().panelHeight = int(constants["__DispHeight"]);
    if (!options.check && !options.show && !options.restore && !options.detect)
        Report().method = CalibrationRun_MethodName(options.points);
}

void CalibrationRun_HandleSignals() {
    handleSignals();
}

void CalibrationRun_NoticeSignal() {
    noticeSignal();
}

bool CalibrationRun_DetectChip(Gpu_Hal_Context_t* host) {
    Spi_SetTransferFailureHandler(CalibrationRun_TransferFailed);
    handleSignals();
    g_stage = Stage::Detection;
    return DisplaySettings::instance().detectChipGeneration(host);
}

int CalibrationRun_CheckOrientation(const RunOptions& options) {
    if (!options.rotate || Display_RotationSupported(*options.rotate))
        return RUN_DONE;
    return reportFailure(RUN_COMMAND_LINE_REFUSED,
                         QStringLiteral("--rotate %1 is not accepted: the controller is %2, whose "
                                        "orientations are 0 and 1 only; nothing was stored")
                             .arg(*options.rotate)
                             .arg(chipName()));
}

int CalibrationRun_Report(Gpu_Hal_Context_t* host, bool recognised, std::FILE* out) {
    DisplaySettings& constants = DisplaySettings::instance();
    uint32_t id = constants.detectedChipId();
    if (!recognised && Display_BusUndriven(id))
        return reportFailure(
            RUN_CONTROLLER_SILENT,
            QString::asprintf("the display controller did not answer: its identification read "
                              "0x%08X; check the display's power and cable",
                              id));
    if (!recognised)
        return reportFailure(RUN_CONTROLLER_SILENT,
                             QString::asprintf("the display controller identified itself as "
                                               "0x%08X, which is not a controller this program "
                                               "knows",
                                               id));
    // Woken by the detection; its registers read true only once it has started.
    if (!Display_WaitUntilAwake(host))
        return RUN_CONTROLLER_SILENT;
    QString chip = chipName();
    Report().chip = chip;
    Report().chipId = id;
    std::fprintf(out, "%s, identification 0x%08X, %s touch, panel %s (%u x %u)\n", qPrintable(chip),
                 id, touchIsResistive(host, id) ? "resistive" : "capacitive",
                 qPrintable(DisplaySettings::panelSizeName(constants.panelSize())),
                 unsigned(constants["__DispWidth"]), unsigned(constants["__DispHeight"]));
    return RUN_DONE;
}

void CalibrationRun_TransferFailed(const Spi_TransferFailure_t* failure) {
    // A failure that was already being shown on the panel keeps its own message and status.
    if (g_failureStatus == RUN_DONE) {
        g_failureStatus = RUN_DEVICE_NOT_USABLE;
        g_failureMessage =
            QStringLiteral("SPI transfer on %1 failed: %2 (%3 of %4 bytes during %5); ")
                .arg(QString::fromLocal8Bit(failure->device),
                     QString::fromLocal8Bit(std::strerror(failure->error)),
                     QString::fromLatin1(failure->operation), QString::number(failure->length),
                     QString::fromLatin1(stageName(g_stage))) +
            whatWasStored();
    }
    // The bus is what failed, so nothing is drawn: the panel keeps what it shows.
    printFailure();
    Report().status = g_failureStatus;
    std::exit(g_failureStatus);
}

void CalibrationRun_WaitFailed(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info) {
    g_host = host;
    // Showing an earlier failure failed: that failure is the one to end with.
    if (g_failureStatus != RUN_DONE) {
        Report().status = g_failureStatus;
        std::exit(g_failureStatus);
    }
    if (info->kind == GPU_WAIT_NO_ANSWER)
        endRun(RUN_CONTROLLER_SILENT,
               QString::asprintf("the display controller stopped answering during %s: %s read "
                                 "the ring pointers as 0x%04X and 0x%04X, above 0xFFF; ",
                                 stageName(g_stage), info->wait, unsigned(info->readPtr),
                                 unsigned(info->writePtr)) +
                   whatWasStored(),
               nullptr, Recovery::None);
    if (info->kind == GPU_WAIT_TIMEOUT && g_waitingForTheUser)
        endRun(RUN_NOT_COMPLETED,
               QStringLiteral("nobody completed the calibration within %1; nothing was stored")
                   .arg(durationText(info->limitMs)),
               "Calibration timed out", Recovery::ResetCoprocessor);
    const QString what = info->kind == GPU_WAIT_COPRO_FAULT
                             ? QStringLiteral("the display's coprocessor faulted")
                             : QStringLiteral("the display's coprocessor did not finish within "
                                              "%1 ms")
                                   .arg(info->limitMs);
    endRun(RUN_COPROCESSOR_FAILED,
           what +
               QString::asprintf(" during %s (%s: read pointer 0x%03X, write pointer 0x%03X); ",
                                 stageName(g_stage), info->wait, unsigned(info->readPtr),
                                 unsigned(info->writePtr)) +
               whatWasStored(),
           "Display failure", Recovery::ResetCoprocessor);
}

int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, SettingsFile& settings,
                             const RunOptions& options) {
    g_host = host;
    if (int status = bringUp(host, options); status != RUN_DONE)
        return status;
    const int attempts = options.verify ? options.attempts : 1;
    TransformValues values{};
    for (int attempt = 1;; ++attempt) {
        const int status =
            options.points ? calibrateOnTargets(host, options) : calibrateOnce(host, options);
        if (status != RUN_DONE)
            return status;
        g_stage = Stage::CoefficientReads;
        values = readCoefficients(host);
        // Before anything is stored: all ones or all zeros are no coefficients.
        checkStillAnswering(host, "after the six coefficients had been read");
        Report().coefficients = values;
        if (!options.verify)
            break;
        VerificationResult result;
        if (int status = verify(host, options, result); status != RUN_DONE)
            return status;
        if (result.passed)
            break;
        if (attempt == attempts)
            return giveUp(host, settings, result, attempts);
        Display_TextScreen(host, "Calibration inaccurate", qPrintable(worstOnPanel(result)));
        Gpu_Hal_Sleep(kRetryNoticeMs);
    }
    return store(host, settings, values, options);
}

int CalibrationRun_Check(Gpu_Hal_Context_t* host, const TransformValues& stored,
                         const RunOptions& options) {
    g_host = host;
    if (int status = bringUp(host, options); status != RUN_DONE)
        return status;
    writeCoefficients(host, stored);
    Report().coefficients = stored;
    VerificationResult result;
    if (int status = verify(host, options, result); status != RUN_DONE)
        return status;
    if (!result.passed)
        return inaccurate(host, QStringLiteral("the stored calibration is inaccurate"), result,
                          "nothing was changed");
    Display_TextScreen(host, "Calibration accurate");
    noticeSignal();
    return RUN_DONE;
}
