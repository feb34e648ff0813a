#include "calibration_run.h"

#include "CoPro_Cmds.h"
#include "SpiDevice.h"
#include "display.h"
#include "displaysettings.h"
#include "point_calibration.h"
#include "settings_store.h"
#include "stored_calibration.h"
#include "verification.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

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

struct HandledSignal {
    int number;
    const char* name;
};

const HandledSignal kHandledSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

// The signal handler only records; the run acts on it between transactions.
volatile sig_atomic_t g_signal = 0;

// The run whose report Qt's debug channel and an exit from the platform layer reach, neither of
// which can be handed a pointer of its own.
CalibrationRun* g_activeRun = nullptr;

// A second signal ends the process at once, as the user who sends it wants.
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

QString whatWasStored(RunStage stage) {
    return stage == RunStage::ClosingScreen
               ? QStringLiteral("the calibration had already been stored")
               : QStringLiteral("nothing was stored");
}

// "5 minutes", "90 seconds".
QString durationText(uint32_t milliseconds) {
    uint32_t seconds = milliseconds / 1000;
    if (seconds % 60 == 0)
        return QStringLiteral("%1 minute%2").arg(seconds / 60).arg(seconds == 60 ? "" : "s");
    return QStringLiteral("%1 second%2").arg(seconds).arg(seconds == 1 ? "" : "s");
}

// What the run's handlers throw out of the layer: the failure as the layer reported it, turned
// into the run's end by the step that catches it, which knows the stage.
struct LayerFailure {
    virtual ~LayerFailure() = default;
    // waitingForTheUser: the coprocessor's wait is the one for the user's taps (CMD_CALIBRATE).
    virtual RunEnd endAt(RunStage stage, bool waitingForTheUser) const = 0;
};

struct WaitFailure : LayerFailure {
    Gpu_Hal_WaitFailureInfo_t info;
    std::string wait; // the info's name, which need not outlive the failed wait
    explicit WaitFailure(const Gpu_Hal_WaitFailureInfo_t& failed)
        : info(failed), wait(failed.wait ? failed.wait : "") {}
    RunEnd endAt(RunStage stage, bool waitingForTheUser) const override {
        Gpu_Hal_WaitFailureInfo_t copy = info;
        copy.wait = wait.c_str();
        return RunEnd_WaitFailed(stage, waitingForTheUser, copy);
    }
};

struct TransferFailure : LayerFailure {
    QString device;
    std::string operation;
    uint32_t length;
    int error;
    explicit TransferFailure(const Spi_TransferFailure_t& failed)
        : device(QString::fromLocal8Bit(failed.device)), operation(failed.operation),
          length(failed.length), error(failed.error) {}
    RunEnd endAt(RunStage stage, bool) const override {
        return RunEnd_TransferFailed(stage, device, operation.c_str(), length, error);
    }
};

struct Cancellation : LayerFailure {
    int number;
    explicit Cancellation(int signalNumber) : number(signalNumber) {}
    RunEnd endAt(RunStage stage, bool) const override { return RunEnd_Cancelled(stage, number); }
};

// The run's handlers in the layer for as long as a step runs, the layer's own defaults again
// afterwards, so that a later use of the layer ends as any program's does. The signal handlers
// stay: a signal after the run has ended is recorded and changes nothing.
class RunHandlers {
  public:
    RunHandlers() {
        // A signal belongs to the step it arrives in.
        g_signal = 0;
        struct sigaction action {};
        action.sa_handler = recordSignal;
        sigemptyset(&action.sa_mask);
        // Restarted, so that a signal never makes a system call fail halfway through a transfer.
        action.sa_flags = SA_RESTART;
        for (const HandledSignal& s : kHandledSignals)
            sigaction(s.number, &action, nullptr);
        Spi_SetTransferFailureHandler(CalibrationRun::transferFailed);
        Gpu_Hal_SetWaitFailureHandler(CalibrationRun::waitFailed);
        Gpu_Hal_SetTransactionHook(CalibrationRun::noticeSignal);
    }
    ~RunHandlers() {
        Gpu_Hal_SetTransactionHook(nullptr);
        Gpu_Hal_SetWaitFailureHandler(nullptr);
        Spi_SetTransferFailureHandler(nullptr);
    }
    RunHandlers(const RunHandlers&) = delete;
    RunHandlers& operator=(const RunHandlers&) = delete;
};

// The generation the detection settled on ("EVE_3").
QString chipName() {
    return DisplaySettings::chipGenerationName(DisplaySettings::instance().chipGeneration());
}

Settings_Conditions currentConditions(const RunOptions& options,
                                      const Display_Orientation& orientation) {
    DisplaySettings& constants = DisplaySettings::instance();
    Settings_Conditions c;
    c.method = QString::fromLatin1(CalibrationRun_MethodName(options.points));
    c.panel = DisplaySettings::panelSizeName(constants.panelSize());
    c.width = constants["__DispWidth"];
    c.height = constants["__DispHeight"];
    c.rotate = orientation.rotation();
    c.chip = chipName();
    c.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return c;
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

QString worstOnPanel(const VerificationResult& v) {
    return QStringLiteral("worst error %1 px").arg(v.maxErrorPx, 0, 'f', 1);
}

// Kept for the report when it is printed, and handed on, with the journal's priority when there
// is one, to whatever printed the channel before.
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    CalibrationRun* run = g_activeRun;
    if (!run)
        return;
    if (run->keepsPlatformLines() && !Report_IsCoefficientLine(text))
        run->report().platformLines << text;
    run->printMessage(type, context, Report_ChannelLine(text));
}

void printReportAtExit() {
    if (g_activeRun)
        g_activeRun->printReportIfKept();
}

} // namespace

const char* RunStage_Name(RunStage stage) {
    switch (stage) {
    case RunStage::Detection:
        return "the detection";
    case RunStage::BringUp:
        return "the bring-up";
    case RunStage::Calibration:
        return "the calibration";
    case RunStage::CoefficientReads:
        return "the coefficient reads";
    case RunStage::Verification:
        return "the verification";
    case RunStage::ClosingScreen:
        return "the closing screen";
    }
    return "the run";
}

const char* CalibrationRun_MethodName(int points) {
    return SETTINGS_METHODS[points == 9 ? 2 : points == 5 ? 1 : 0];
}

RunEnd RunEnd_WaitFailed(RunStage stage, bool waitingForTheUser,
                         const Gpu_Hal_WaitFailureInfo_t& info) {
    if (info.kind == GPU_WAIT_NO_ANSWER)
        return {RUN_CONTROLLER_SILENT,
                QString::asprintf("the display controller stopped answering during %s: %s read "
                                  "the ring pointers as 0x%04X and 0x%04X, above 0xFFF; ",
                                  RunStage_Name(stage), info.wait, unsigned(info.readPtr),
                                  unsigned(info.writePtr)) +
                    whatWasStored(stage)};
    if (info.kind == GPU_WAIT_TIMEOUT && waitingForTheUser)
        return {RUN_NOT_COMPLETED,
                QStringLiteral("nobody completed the calibration within %1; nothing was stored")
                    .arg(durationText(info.limitMs)),
                "Calibration timed out", QString(), true};
    const QString what = info.kind == GPU_WAIT_COPRO_FAULT
                             ? QStringLiteral("the display's coprocessor faulted")
                             : QStringLiteral("the display's coprocessor did not finish within "
                                              "%1 ms")
                                   .arg(info.limitMs);
    return {RUN_COPROCESSOR_FAILED,
            what +
                QString::asprintf(" during %s (%s: read pointer 0x%03X, write pointer 0x%03X); ",
                                  RunStage_Name(stage), info.wait, unsigned(info.readPtr),
                                  unsigned(info.writePtr)) +
                whatWasStored(stage),
            "Display failure", QString(), true};
}

RunEnd RunEnd_TransferFailed(RunStage stage, const QString& device, const char* operation,
                             uint32_t length, int error) {
    // The bus is what failed, so nothing is drawn: the panel keeps what it shows.
    return {RUN_DEVICE_NOT_USABLE,
            QStringLiteral("SPI transfer on %1 failed: %2 (%3 of %4 bytes during %5); ")
                    .arg(device, QString::fromLocal8Bit(std::strerror(error)),
                         QString::fromLatin1(operation), QString::number(length),
                         QString::fromLatin1(RunStage_Name(stage))) +
                whatWasStored(stage)};
}

RunEnd RunEnd_Cancelled(RunStage stage, int signalNumber) {
    return {
        RUN_SIGNALLED + signalNumber,
        QStringLiteral("cancelled by %1; %2").arg(signalName(signalNumber), whatWasStored(stage)),
        "Calibration cancelled", QString(), true};
}

// ---- The run --------------------------------------------------------------------------------

CalibrationRun::CalibrationRun(const RunOptions& options) {
    g_activeRun = this;
    // Started by systemd: the layer's lines carry the error priority as the failure line does.
    if (*Report_ErrorPriority())
        watchMessages();
    useOptions(options);
}

void CalibrationRun::watchMessages() {
    if (!m_watchesMessages)
        m_printMessage = qInstallMessageHandler(keepMessage);
    m_watchesMessages = true;
}

CalibrationRun::~CalibrationRun() {
    if (m_watchesMessages)
        qInstallMessageHandler(m_printMessage);
    g_activeRun = nullptr;
}

void CalibrationRun::useOptions(const RunOptions& options) {
    m_options = options;
    Spi_SetDevicePath(options.spiDevice);
    Spi_SetSpeedHz(options.spiHz);
    Gpio_SetControllerPins(options.csGpio, options.pdGpio);
    DisplaySettings& constants = DisplaySettings::instance();
    constants.setPanelSize(options.panelSize());
    m_orientation = Display_Orientation{options.rotate};
    m_report.panelWidth = int(constants["__DispWidth"]);
    m_report.panelHeight = int(constants["__DispHeight"]);
    if (!options.check && !options.show && !options.restore && !options.detect)
        m_report.method = CalibrationRun_MethodName(options.points);
}

void CalibrationRun::keepReportForExit() {
    m_printAtExit = true;
    m_keepsPlatformLines = true;
    watchMessages();
    // Once for the process, whichever run is active when it ends.
    static const bool registered = std::atexit(printReportAtExit) == 0;
    (void)registered;
}

void CalibrationRun::printMessage(QtMsgType type, const QMessageLogContext& context,
                                  const QString& text) const {
    if (m_printMessage)
        m_printMessage(type, context, text);
}

void CalibrationRun::printReport() {
    m_printAtExit = false;
    const QByteArray json = Report_Json(m_report);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
}

void CalibrationRun::printReportIfKept() {
    if (m_printAtExit)
        printReport();
}

void CalibrationRun::transferFailed(const Spi_TransferFailure_t* failure) {
    throw TransferFailure(*failure);
}

void CalibrationRun::waitFailed(Gpu_Hal_Context_t*, const Gpu_Hal_WaitFailureInfo_t* info) {
    throw WaitFailure(*info);
}

// The transaction hook: the chip-select pin is released whenever this runs.
void CalibrationRun::noticeSignal() {
    if (g_signal != 0)
        throw Cancellation(g_signal);
}

template <class Steps> int CalibrationRun::guarded(Steps steps) {
    const RunHandlers handlers;
    try {
        return steps();
    } catch (const RunEnd& how) {
        return end(how);
    } catch (const LayerFailure& failure) {
        return end(failure.endAt(m_stage, m_waitingForTheUser));
    }
}

int CalibrationRun::end(const RunEnd& how) {
    // Printed first: should showing it fail, the reason given here is still the one the user
    // needs. A signal from here on changes nothing.
    Gpu_Hal_SetTransactionHook(nullptr);
    Report_Failure(m_report, how.message);
    m_report.status = how.status;
    if (how.panelText && m_stage >= RunStage::Calibration) {
        try {
            Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
            if (how.resetCoprocessor)
                resetCoprocessor();
            if (Display_ControllerAnswers(&m_host))
                Display_TextScreen(&m_host, how.panelText,
                                   how.detail.isEmpty() ? nullptr : qPrintable(how.detail),
                                   m_orientation);
        } catch (const LayerFailure&) {
            // Showing the failure failed as well: the run ends with the first one.
        }
    }
    return how.status;
}

// The coprocessor may still be inside the calibration or faulted: hold it in reset, empty the
// ring and let it start again from there.
void CalibrationRun::resetCoprocessor() {
    DisplaySettings& settings = DisplaySettings::instance();
    CmdBuffer_SetCount(0);
    Gpu_Hal_Write8(&m_host, settings["__REG_CPURESET"], 1);
    Gpu_Hal_Write16(&m_host, settings["__REG_CMD_READ"], 0);
    Gpu_Hal_Write16(&m_host, settings["__REG_CMD_WRITE"], 0);
    Gpu_Hal_Write8(&m_host, settings["__REG_CPURESET"], 0);
    Gpu_Hal_WaitCmdFifoReset(&m_host);
}

QString CalibrationRun::whatWasStored() const {
    return ::whatWasStored(m_stage);
}

// The detection opens the run's context and wakes the controller on it; the bring-up (or the
// report of --detect) goes on from there.
bool CalibrationRun::detectChip() {
    m_stage = RunStage::Detection;
    return DisplaySettings::instance().detectChipGeneration(&m_host);
}

void CalibrationRun::refuseMissingOrientation() {
    if (!m_options.rotate || Display_RotationSupported(*m_options.rotate))
        return;
    throw RunEnd{RUN_COMMAND_LINE_REFUSED,
                 QStringLiteral("--rotate %1 is not accepted: the controller is %2, whose "
                                "orientations are 0 and 1 only; nothing was stored")
                     .arg(*m_options.rotate)
                     .arg(chipName())};
}

// A controller that stops answering reads as all ones or all zeros, which the waits take for an
// idle coprocessor and the result word, the coefficients and the touches for real values.
void CalibrationRun::checkStillAnswering(const char* after) {
    const uint32_t address = DisplaySettings::instance()["__REG_ID"];
    const uint8_t id = Gpu_Hal_Read8(&m_host, address);
    if (id == DISPLAY_CHIP_ID)
        return;
    throw RunEnd{RUN_CONTROLLER_SILENT,
                 QString::asprintf("the display controller stopped answering during %s: __REG_ID "
                                   "(0x%06X) read 0x%02X %s, expected 0x%02X; ",
                                   RunStage_Name(m_stage), unsigned(address), unsigned(id), after,
                                   unsigned(DISPLAY_CHIP_ID)) +
                     whatWasStored()};
}

// Up to a lit panel; the controller's identity goes into the report when one is printed.
void CalibrationRun::bringUp() {
    m_stage = RunStage::BringUp;
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    QString failure;
    if (!Display_BringUp(&m_host, &failure, m_orientation))
        throw RunEnd{RUN_CONTROLLER_SILENT, failure};
    // The bring-up reads nothing back after its identification and reset polls.
    checkStillAnswering("after the panel had been set up");
    if (m_options.json) {
        m_report.chip = chipName();
        m_report.chipId = Gpu_Hal_Read32(&m_host, kChipIdAddress);
    }
}

void CalibrationRun::calibrateOnce() {
    m_stage = RunStage::Calibration;
    Gpu_Hal_SetWaitLimitMs(userLimitMs(m_options));
    m_waitingForTheUser = true;
    Display_CalibrationScreen(&m_host, m_orientation);
    m_waitingForTheUser = false;
    Gpu_Hal_SetWaitLimitMs(kScreenWaitLimitMs);
    // Before the result word: a bus that reads zeros is no rejected calibration.
    checkStillAnswering("after the calibration command");
    if (Display_CalibrationResult(&m_host) == 0)
        throw RunEnd{RUN_CALIBRATION_FAILED,
                     QStringLiteral("the calibration failed: the controller rejected the taps "
                                    "(result word 0); nothing was stored, tap each dot where it "
                                    "appears and run again"),
                     "Calibration failed"};
}

// The calibration is the program's own: the targets, each measured, fitted and, when it disagrees
// with the others, asked for again; the registers then hold the fitted transform.
void CalibrationRun::calibrateOnTargets() {
    using Outcome = PointCalibrationResult::Outcome;
    m_stage = RunStage::Calibration;
    const PointCalibrationResult r =
        PointCalibration_Run(&m_host, m_orientation, m_options.points, userLimitMs(m_options));
    // Touches read from a bus nobody drives are no taps at all; the waits for them end as soon
    // as the controller stops answering, and this says so.
    checkStillAnswering("while the calibration targets were shown");
    const Display_Frame frame = m_orientation.frame();
    const QString target =
        PointCalibration_TargetName(r.target, m_options.points, frame.width, frame.height);
    const QString advice = QStringLiteral("; nothing was stored, tap each dot where it appears and "
                                          "run again");
    switch (r.outcome) {
    case Outcome::NotTapped:
        throw RunEnd{RUN_NOT_COMPLETED,
                     QStringLiteral("nobody tapped and let go of %1 within %2; nothing was stored")
                         .arg(target, durationText(userLimitMs(m_options))),
                     "Calibration timed out"};
    case Outcome::Refused:
        throw RunEnd{RUN_CALIBRATION_FAILED,
                     QStringLiteral("the calibration failed: %1").arg(r.fit.refused) + advice,
                     "Calibration failed"};
    case Outcome::MissedTwice: {
        QStringList missed;
        for (size_t i : r.missed)
            missed << PointCalibration_TargetName(i, m_options.points, frame.width, frame.height);
        throw RunEnd{
            RUN_CALIBRATION_FAILED,
            QStringLiteral("the calibration failed: the %1 on %2 disagreed with the other "
                           "taps by up to %3 px (at most %4 px allowed), also when shown "
                           "again")
                    .arg(missed.size() == 1 ? "tap" : "taps", missed.join(QStringLiteral(" and ")))
                    .arg(r.missedByPx, 0, 'f', 1)
                    .arg(r.boundPx, 0, 'f', 1) +
                advice,
            "Calibration failed"};
    }
    case Outcome::Fitted:
        break;
    }
    m_report.fit = FitReport{r.targets, r.fit.rmsResidualPx, r.shownAgain};
}

QString CalibrationRun::worstTarget(const VerificationResult& v) const {
    Display_Frame frame = m_orientation.frame();
    return QStringLiteral("%1 was touched %2 px away (at most %3 px allowed)")
        .arg(Verification_TargetName(v.worst, frame.width, frame.height))
        .arg(v.maxErrorPx, 0, 'f', 1)
        .arg(m_thresholdText);
}

// The verification's verdict against a calibration: where it was worst, on the panel and in the
// message after what was inaccurate.
void CalibrationRun::inaccurate(const QString& what, const VerificationResult& v,
                                const char* outcome) {
    m_report.result = QStringLiteral("inaccurate");
    throw RunEnd{RUN_CALIBRATION_FAILED,
                 QStringLiteral("%1: %2; %3").arg(what, worstTarget(v), QLatin1String(outcome)),
                 "Calibration inaccurate", worstOnPanel(v)};
}

// Shows the targets and measures the taps; returns once every target was tapped, whether the
// calibration passed or not.
VerificationResult CalibrationRun::verify() {
    Display_Frame frame = m_orientation.frame();
    const double threshold = m_options.maxErrorPx > 0
                                 ? m_options.maxErrorPx
                                 : Verification_DefaultMaxErrorPx(frame.width, frame.height);
    m_thresholdText = m_options.maxErrorPx > 0
                          ? QString::number(threshold, 'g', QLocale::FloatingPointShortest)
                          : QString::number(threshold, 'f', 1);
    m_stage = RunStage::Verification;
    VerificationResult result;
    const int unfinished =
        Verification_Run(&m_host, m_orientation, threshold, userLimitMs(m_options), result);
    // Touches read from a bus nobody drives are no taps at all; the waits for them end as soon
    // as the controller stops answering, and this says so.
    checkStillAnswering("while the targets were shown");
    m_report.verification = result;
    if (unfinished < 0)
        return result;
    throw RunEnd{RUN_NOT_COMPLETED,
                 QStringLiteral("nobody tapped and let go of %1 within %2; nothing was stored")
                     .arg(Verification_TargetName(size_t(unfinished), frame.width, frame.height),
                          durationText(userLimitMs(m_options))),
                 "Calibration timed out"};
}

void CalibrationRun::store(SettingsFile& settings, const TransformValues& values) {
    // What is moved to the previous group is read under the same hold of the lock as the write,
    // so that a run storing meanwhile is not lost.
    std::optional<TransformValues> replaced;
    const Settings_Conditions conditions = currentConditions(m_options, m_orientation);
    QString error = settings.update(
        [&](QSettings& copy) {
            replaced = Settings_StoreCalibration(copy, values, conditions);
            return true;
        },
        noticeSignal);
    if (!error.isEmpty())
        throw RunEnd{RUN_SETTINGS_NOT_WRITTEN,
                     error + QStringLiteral("; the calibration was not saved"),
                     "Settings not saved"};
    m_report.stored = true;
    if (replaced)
        m_report.previous = replaced;

    m_stage = RunStage::ClosingScreen;
    Display_ClosingScreen(&m_host, m_orientation);
    checkStillAnswering("after the closing screen");
    noticeSignal();
}

int CalibrationRun::detect(std::FILE* out) {
    return guarded([&] {
        const bool recognised = detectChip();
        DisplaySettings& constants = DisplaySettings::instance();
        const uint32_t id = constants.detectedChipId();
        if (!recognised && Display_BusUndriven(id))
            throw RunEnd{RUN_CONTROLLER_SILENT,
                         QString::asprintf("the display controller did not answer: its "
                                           "identification read 0x%08X; check the display's "
                                           "power and cable",
                                           id)};
        if (!recognised)
            throw RunEnd{RUN_CONTROLLER_SILENT,
                         QString::asprintf("the display controller identified itself as 0x%08X, "
                                           "which is not a controller this program knows",
                                           id)};
        // Woken by the detection; its registers read true only once it has started.
        QString failure;
        if (!Display_WaitUntilAwake(&m_host, &failure))
            throw RunEnd{RUN_CONTROLLER_SILENT, failure};
        const QString chip = chipName();
        m_report.chip = chip;
        m_report.chipId = id;
        std::fprintf(out, "%s, identification 0x%08X, %s touch, panel %s (%u x %u)\n",
                     qPrintable(chip), id,
                     touchIsResistive(&m_host, id) ? "resistive" : "capacitive",
                     qPrintable(DisplaySettings::panelSizeName(constants.panelSize())),
                     unsigned(constants["__DispWidth"]), unsigned(constants["__DispHeight"]));
        return RUN_DONE;
    });
}

int CalibrationRun::calibrate(SettingsFile& settings) {
    return guarded([&] {
        const bool recognised = detectChip();
        refuseMissingOrientation();
        // After the detection, so that a controller of another generation is noticed; the panel
        // is left as it is. Standard output carries the report alone when there is one.
        if (m_options.ifNeeded &&
            StoredCalibration_KeepIfUsable(settings, m_orientation, recognised,
                                           m_options.json ? stderr : stdout, m_report))
            return int(RUN_DONE);
        bringUp();
        const int attempts = m_options.verify ? m_options.attempts : 1;
        TransformValues values{};
        for (int attempt = 1;; ++attempt) {
            if (m_options.points)
                calibrateOnTargets();
            else
                calibrateOnce();
            m_stage = RunStage::CoefficientReads;
            values = readCoefficients(&m_host);
            // Before anything is stored: all ones or all zeros are no coefficients.
            checkStillAnswering("after the six coefficients had been read");
            m_report.coefficients = values;
            if (!m_options.verify)
                break;
            const VerificationResult result = verify();
            if (result.passed)
                break;
            if (attempt == attempts) {
                // The controller goes back to what the applications will read, and nothing is
                // stored.
                if (std::optional<TransformValues> stored =
                        Settings_ReadTransform(settings.settings(), "", nullptr))
                    writeCoefficients(&m_host, *stored);
                inaccurate(QStringLiteral("the calibration is inaccurate after %1 %2")
                               .arg(attempts)
                               .arg(attempts == 1 ? "calibration" : "calibrations"),
                           result, "nothing was stored");
            }
            Display_TextScreen(&m_host, "Calibration inaccurate", qPrintable(worstOnPanel(result)),
                               m_orientation);
            Gpu_Hal_Sleep(kRetryNoticeMs);
        }
        store(settings, values);
        return int(RUN_DONE);
    });
}

int CalibrationRun::check(const TransformValues& stored) {
    return guarded([&] {
        detectChip();
        refuseMissingOrientation();
        bringUp();
        writeCoefficients(&m_host, stored);
        m_report.coefficients = stored;
        const VerificationResult result = verify();
        if (!result.passed)
            inaccurate(QStringLiteral("the stored calibration is inaccurate"), result,
                       "nothing was changed");
        Display_TextScreen(&m_host, "Calibration accurate", nullptr, m_orientation);
        noticeSignal();
        return RUN_DONE;
    });
}

int CalibrationRun::restore(SettingsFile& settings) {
    // The lock may be held for long: a signal meanwhile cancels the run as it does a calibration.
    return guarded([&] { return StoredCalibration_Restore(settings, m_report, noticeSignal); });
}
