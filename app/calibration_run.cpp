#include "calibration_run.h"

#include "CoPro_Cmds.h"
#include "SpiDevice.h"
#include "display.h"
#include "displaysettings.h"
#include "settings_store.h"

#include <QSettings>
#include <QString>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(int(RUN_COPROCESSOR_FAILED) == int(GPU_HAL_EXIT_WAIT_FAILED),
              "the layer's own wait-failure status must agree with the program's");
static_assert(int(RUN_CONTROLLER_SILENT) == int(GPU_HAL_EXIT_NO_ANSWER),
              "the layer's own status for a controller that does not answer must agree");
static_assert(int(RUN_DEVICE_NOT_USABLE) == int(SPI_EXIT_TRANSFER_FAILED),
              "the layer's own transfer-failure status must agree with the program's");

namespace {

struct Coefficient {
    const char* key;
    const char* reg;
};

const Coefficient kCoefficients[] = {
    {"TransformA", "__REG_TOUCH_TRANSFORM_A"}, {"TransformB", "__REG_TOUCH_TRANSFORM_B"},
    {"TransformC", "__REG_TOUCH_TRANSFORM_C"}, {"TransformD", "__REG_TOUCH_TRANSFORM_D"},
    {"TransformE", "__REG_TOUCH_TRANSFORM_E"}, {"TransformF", "__REG_TOUCH_TRANSFORM_F"},
};

const uint8_t kChipId = 0x7C;

// Every wait but the one for the user: a coprocessor that is working finishes these in
// milliseconds.
const uint32_t kScreenWaitLimitMs = 5000;

// The panel is lit, and the constants are known to be right, from the calibration on; the
// calibration is stored once the closing screen is reached.
enum class Stage { Detection, BringUp, Calibration, CoefficientReads, ClosingScreen };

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
    case Stage::ClosingScreen:
        return "the closing screen";
    }
    return "the run";
}

Stage g_stage = Stage::Detection;
// The run context, for the paths that end the run from inside the layer.
Gpu_Hal_Context_t* g_host = nullptr;

// Set once the run has decided to end, so that a wait failing or a signal arriving while that end
// is being shown ends the process with the first reason's status rather than a second one.
int g_endStatus = RUN_DONE;
QString g_endMessage;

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

void printEnd() {
    std::fprintf(stderr, "qx-displaycalibration: %s\n", qPrintable(g_endMessage));
    std::fflush(stderr);
}

uint8_t readChipId(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read8(host, DisplaySettings::instance()["__REG_ID"]);
}

bool controllerAnswers(Gpu_Hal_Context_t* host) {
    return readChipId(host) == kChipId;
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

enum class Recovery { None, ResetCoprocessor };

// Prints why the run ends, then, once the panel is lit and the controller still answers, shows
// the panel text (after resetting the coprocessor when asked) and exits. Printed first: should
// showing it fail too, the reason given here is still the one the user needs.
[[noreturn]] void endRun(int status, const QString& message, const char* panelText,
                         Recovery recovery) {
    g_endStatus = status;
    g_endMessage = message;
    printEnd();
    if (panelText && g_host && g_stage >= Stage::Calibration) {
        Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
        if (recovery == Recovery::ResetCoprocessor)
            resetCoprocessor(g_host);
        if (controllerAnswers(g_host))
            Display_TextScreen(g_host, panelText);
    }
    std::exit(status);
}

// The transaction hook: the chip-select pin is released whenever this runs.
void noticeSignal() {
    const int number = g_signal;
    if (number == 0 || g_endStatus != RUN_DONE)
        return;
    endRun(RUN_SIGNALLED + number,
           QStringLiteral("cancelled by %1; %2").arg(signalName(number), whatWasStored()),
           "Calibration cancelled", Recovery::ResetCoprocessor);
}

// A controller that stops answering reads as all ones or all zeros, which the waits take for an
// idle coprocessor and the result word and the coefficients for real values.
void checkStillAnswering(Gpu_Hal_Context_t* host, const char* after) {
    const uint32_t address = DisplaySettings::instance()["__REG_ID"];
    const uint8_t id = Gpu_Hal_Read8(host, address);
    if (id == kChipId)
        return;
    endRun(RUN_CONTROLLER_SILENT,
           QString::asprintf("the display controller stopped answering during %s: __REG_ID "
                             "(0x%06X) read 0x%02X %s, expected 0x%02X; ",
                             stageName(g_stage), unsigned(address), unsigned(id), after,
                             unsigned(kChipId)) +
               whatWasStored(),
           nullptr, Recovery::None);
}

QString waitFailureMessage(const Gpu_Hal_WaitFailureInfo_t* info) {
    const QString where = QString::asprintf(" during %s (%s: read pointer 0x%03X, write pointer "
                                            "0x%03X); ",
                                            stageName(g_stage), info->wait, unsigned(info->readPtr),
                                            unsigned(info->writePtr));
    if (info->kind == GPU_WAIT_COPRO_FAULT)
        return QStringLiteral("the display's coprocessor faulted") + where + whatWasStored();
    return QStringLiteral("the display's coprocessor did not finish within %1 ms")
               .arg(info->limitMs) +
           where + whatWasStored();
}

std::array<uint32_t, 6> readCoefficients(Gpu_Hal_Context_t* host) {
    DisplaySettings& constants = DisplaySettings::instance();
    std::array<uint32_t, 6> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Gpu_Hal_Read32(host, constants[kCoefficients[i].reg]);
    return values;
}

void storeCoefficients(QSettings& settings, const std::array<uint32_t, 6>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        Settings_StoreTransform(settings, kCoefficients[i].key, values[i]);
}

} // namespace

int CalibrationRun_Prepare(const QSettings& settings) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so that a signal never makes a system call fail halfway through a transfer.
    action.sa_flags = SA_RESTART;
    for (const HandledSignal& s : kHandledSignals)
        sigaction(s.number, &action, nullptr);
    Gpu_Hal_SetTransactionHook(noticeSignal);

    const QString problem = Settings_Check(settings);
    if (problem.isEmpty())
        return RUN_DONE;
    g_endMessage = problem + QStringLiteral("; it was left as it is and no calibration was made");
    printEnd();
    return RUN_SETTINGS_NOT_WRITTEN;
}

void CalibrationRun_DetectChip() {
    Spi_SetTransferFailureHandler(CalibrationRun_TransferFailed);
    g_stage = Stage::Detection;
    DisplaySettings::instance().detectChipGeneration();
}

void CalibrationRun_TransferFailed(const Spi_TransferFailure_t* failure) {
    // An end that was already being shown on the panel keeps its own message and status.
    if (g_endStatus != RUN_DONE)
        std::exit(g_endStatus);
    g_endStatus = RUN_DEVICE_NOT_USABLE;
    g_endMessage =
        QStringLiteral("SPI transfer on %1 failed: %2 (%3 of %4 bytes during %5); ")
            .arg(QString::fromLocal8Bit(failure->device),
                 QString::fromLocal8Bit(std::strerror(failure->error)),
                 QString::fromLatin1(failure->operation), QString::number(failure->length),
                 QString::fromLatin1(stageName(g_stage))) +
        whatWasStored();
    // The bus is what failed, so nothing is drawn: the panel keeps what it shows.
    printEnd();
    std::exit(g_endStatus);
}

void CalibrationRun_WaitFailed(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info) {
    g_host = host;
    // Showing an earlier reason failed: that reason is the one to end with.
    if (g_endStatus != RUN_DONE)
        std::exit(g_endStatus);
    if (info->kind == GPU_WAIT_NO_ANSWER)
        endRun(RUN_CONTROLLER_SILENT,
               QString::asprintf("the display controller stopped answering during %s: %s read "
                                 "the ring pointers as 0x%04X and 0x%04X, above 0xFFF; ",
                                 stageName(g_stage), info->wait, unsigned(info->readPtr),
                                 unsigned(info->writePtr)) +
                   whatWasStored(),
               nullptr, Recovery::None);
    if (info->kind == GPU_WAIT_TIMEOUT && g_stage == Stage::Calibration)
        endRun(RUN_NOT_COMPLETED,
               QStringLiteral("nobody completed the calibration within %1 minutes; nothing was "
                              "stored")
                   .arg(info->limitMs / 60000.0),
               "Calibration timed out", Recovery::ResetCoprocessor);
    endRun(RUN_COPROCESSOR_FAILED, waitFailureMessage(info), "Display failure",
           Recovery::ResetCoprocessor);
}

int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, QSettings& settings) {
    g_host = host;
    Spi_SetTransferFailureHandler(CalibrationRun_TransferFailed);
    g_stage = Stage::BringUp;
    Gpu_Hal_SetWaitFailureHandler(CalibrationRun_WaitFailed);
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    if (!Display_BringUp(host))
        return RUN_CONTROLLER_SILENT;
    // The bring-up reads nothing back after its identification and reset polls.
    checkStillAnswering(host, "after the panel had been set up");

    g_stage = Stage::Calibration;
    Gpu_Hal_SetWaitLimitMs(CALIBRATION_USER_LIMIT_MS);
    Display_CalibrationScreen(host);
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    checkStillAnswering(host, "after the calibration command");
    if (Display_CalibrationResult(host) == 0)
        endRun(RUN_CALIBRATION_FAILED,
               QStringLiteral("the calibration failed: the controller rejected the taps (result "
                              "word 0); nothing was stored, tap each dot where it appears and "
                              "run again"),
               "Calibration failed", Recovery::None);

    g_stage = Stage::CoefficientReads;
    const std::array<uint32_t, 6> coefficients = readCoefficients(host);
    checkStillAnswering(host, "after the six coefficients had been read");
    storeCoefficients(settings, coefficients);
    const QString error = Settings_Sync(settings, noticeSignal);
    if (!error.isEmpty())
        endRun(RUN_SETTINGS_NOT_WRITTEN, error, "Settings not saved", Recovery::None);

    g_stage = Stage::ClosingScreen;
    Display_ClosingScreen(host);
    checkStillAnswering(host, "after the closing screen");
    noticeSignal();
    return RUN_DONE;
}
