#include "calibration_run.h"

#include "CoPro_Cmds.h"
#include "SpiDevice.h"
#include "display.h"
#include "displaysettings.h"
#include "run_report.h"
#include "settings_store.h"
#include "verification.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(int(RUN_COPROCESSOR_FAILED) == int(GPU_HAL_EXIT_WAIT_FAILED),
              "the layer's own wait-failure status must agree with the program's");
static_assert(int(RUN_DEVICE_NOT_USABLE) == int(SPI_EXIT_TRANSFER_FAILED),
              "the layer's own transfer-failure status must agree with the program's");

namespace {

// Every wait but the one for the user: a coprocessor that is working finishes these in
// milliseconds.
const uint32_t kScreenWaitLimitMs = 5000;

// How long "Calibration inaccurate" stays up before the calibration starts again.
const int kRetryNoticeMs = 2000;

// Where the identification word lies on every generation.
const uint32_t kChipIdAddress = 0xC0000;

// The calibration is stored once the closing screen is reached.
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

// Set once the run has decided to fail, so that a wait failing while that failure is being shown
// ends the process with the first failure's message and status rather than a second one.
int g_failureStatus = RUN_DONE;
QString g_failureMessage;

// Once: a second failure while the first is being shown must not repeat it.
void printFailure() {
    static bool printed = false;
    if (printed)
        return;
    printed = true;
    Report_Failure(g_failureMessage);
}

bool controllerAnswers(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read8(host, DisplaySettings::instance()["__REG_ID"]) == 0x7C;
}

// Shows the failure in place of "Well Done!!" and prints it; returns the status to exit with.
int fail(Gpu_Hal_Context_t* host, int status, const char* panelText, const QString& message,
         const QString& detail = QString()) {
    g_failureStatus = status;
    g_failureMessage = message;
    if (controllerAnswers(host))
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

QString minutes(uint32_t limitMs) {
    return QString::number(limitMs / 60000.0);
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
    if (options.json) {
        Report().chip =
            DisplaySettings::chipGenerationName(DisplaySettings::instance().chipGeneration());
        Report().chipId = Gpu_Hal_Read32(host, kChipIdAddress);
    }
    return RUN_DONE;
}

int calibrateOnce(Gpu_Hal_Context_t* host) {
    g_stage = Stage::Calibration;
    Gpu_Hal_SetWaitLimitMs(CALIBRATION_USER_LIMIT_MS);
    Display_CalibrationScreen(host);
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    if (Display_CalibrationResult(host) == 0)
        return fail(host, RUN_CALIBRATION_FAILED, "Calibration failed",
                    QStringLiteral("the calibration failed: the controller rejected the taps "
                                   "(result word 0); nothing was stored, tap each dot where it "
                                   "appears and run again"));
    return RUN_DONE;
}

QString worstTarget(const VerificationResult& v) {
    DisplaySettings& settings = DisplaySettings::instance();
    return QStringLiteral("%1 was touched %2 px away (at most %3 px allowed)")
        .arg(Verification_TargetName(v.worst, int(settings["__DispWidth"]),
                                     int(settings["__DispHeight"])))
        .arg(v.maxErrorPx, 0, 'f', 1)
        .arg(v.thresholdPx, 0, 'f', 1);
}

QString worstOnPanel(const VerificationResult& v) {
    return QStringLiteral("worst error %1 px").arg(v.maxErrorPx, 0, 'f', 1);
}

// Shows the targets and measures the taps; RUN_DONE once every target was tapped, whether the
// calibration passed or not.
int verify(Gpu_Hal_Context_t* host, const RunOptions& options, VerificationResult& result) {
    DisplaySettings& settings = DisplaySettings::instance();
    const double threshold = options.maxErrorPx > 0
                                 ? options.maxErrorPx
                                 : Verification_DefaultMaxErrorPx(int(settings["__DispWidth"]),
                                                                  int(settings["__DispHeight"]));
    g_stage = Stage::Verification;
    const int unfinished = Verification_Run(host, threshold, CALIBRATION_USER_LIMIT_MS, result);
    Report().verification = result;
    if (unfinished < 0)
        return RUN_DONE;
    return fail(host, RUN_NOT_COMPLETED, "Calibration timed out",
                QStringLiteral("nobody tapped and let go of %1 within %2 minutes; nothing was "
                               "stored")
                    .arg(Verification_TargetName(size_t(unfinished), int(settings["__DispWidth"]),
                                                 int(settings["__DispHeight"])),
                         minutes(CALIBRATION_USER_LIMIT_MS)));
}

// After the last inaccurate calibration: the controller goes back to what the applications
// will read, and nothing is stored.
int giveUp(Gpu_Hal_Context_t* host, QSettings& settings, const VerificationResult& v,
           int attempts) {
    if (std::optional<TransformValues> stored = Settings_ReadTransform(settings, "", nullptr))
        writeCoefficients(host, *stored);
    Report().result = QStringLiteral("inaccurate");
    return fail(host, RUN_CALIBRATION_FAILED, "Calibration inaccurate",
                QStringLiteral("the calibration is inaccurate after %1 %2: %3; nothing was "
                               "stored")
                    .arg(attempts)
                    .arg(attempts == 1 ? "calibration" : "calibrations", worstTarget(v)),
                worstOnPanel(v));
}

int store(Gpu_Hal_Context_t* host, QSettings& settings, const TransformValues& values) {
    std::optional<TransformValues> replaced = Settings_ReadTransform(settings, "", nullptr);
    Settings_StoreCalibration(settings, values);
    QString error = Settings_Sync(settings);
    if (!error.isEmpty())
        return fail(host, RUN_SETTINGS_NOT_WRITTEN, "Settings not saved",
                    error + QStringLiteral("; the calibration was not saved"));
    Report().stored = true;
    if (replaced)
        Report().previous = replaced;

    g_stage = Stage::ClosingScreen;
    Display_ClosingScreen(host);
    return RUN_DONE;
}

} // namespace

void CalibrationRun_DetectChip() {
    Spi_SetTransferFailureHandler(CalibrationRun_TransferFailed);
    g_stage = Stage::Detection;
    DisplaySettings::instance().detectChipGeneration();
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
    if (g_failureStatus != RUN_DONE) {
        printFailure();
        Report().status = g_failureStatus;
        std::exit(g_failureStatus);
    }
    if (info->kind == GPU_WAIT_TIMEOUT && g_stage == Stage::Calibration) {
        g_failureStatus = RUN_NOT_COMPLETED;
        g_failureMessage = QStringLiteral("nobody completed the calibration within %1 minutes; "
                                          "nothing was stored")
                               .arg(minutes(info->limitMs));
    } else {
        g_failureStatus = RUN_COPROCESSOR_FAILED;
        QString what = info->kind == GPU_WAIT_COPRO_FAULT
                           ? QStringLiteral("the display's coprocessor faulted")
                           : QStringLiteral("the display's coprocessor did not finish within "
                                            "%1 ms")
                                 .arg(info->limitMs);
        g_failureMessage =
            what +
            QString::asprintf(" during %s (%s: read pointer 0x%03X, write pointer 0x%03X); ",
                              stageName(g_stage), info->wait, unsigned(info->readPtr),
                              unsigned(info->writePtr)) +
            whatWasStored();
    }
    // Printed first: should the recovery fail too, the layer ends the process from its own
    // handler, and the reason given here is still the one the user needs.
    printFailure();
    Report().status = g_failureStatus;
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    resetCoprocessor(host);
    if (controllerAnswers(host))
        Display_TextScreen(host, g_failureStatus == RUN_NOT_COMPLETED ? "Calibration timed out"
                                                                      : "Display failure");
    std::exit(g_failureStatus);
}

int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, QSettings& settings,
                             const RunOptions& options) {
    if (int status = bringUp(host, options); status != RUN_DONE)
        return status;
    const int attempts = options.verify ? options.attempts : 1;
    TransformValues values{};
    for (int attempt = 1;; ++attempt) {
        if (int status = calibrateOnce(host); status != RUN_DONE)
            return status;
        g_stage = Stage::CoefficientReads;
        values = readCoefficients(host);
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
    return store(host, settings, values);
}

int CalibrationRun_Check(Gpu_Hal_Context_t* host, const TransformValues& stored,
                         const RunOptions& options) {
    if (int status = bringUp(host, options); status != RUN_DONE)
        return status;
    writeCoefficients(host, stored);
    Report().coefficients = stored;
    VerificationResult result;
    if (int status = verify(host, options, result); status != RUN_DONE)
        return status;
    if (!result.passed) {
        Report().result = QStringLiteral("inaccurate");
        return fail(host, RUN_CALIBRATION_FAILED, "Calibration inaccurate",
                    QStringLiteral("the stored calibration is inaccurate: %1; nothing was "
                                   "changed")
                        .arg(worstTarget(result)),
                    worstOnPanel(result));
    }
    Display_TextScreen(host, "Calibration accurate");
    return RUN_DONE;
}
