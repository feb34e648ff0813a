#pragma once

// The calibration run: what main does between processing the command line and printing the
// report. A run owns its options, its stage, the context it opens on the controller and its
// report; every way it fails comes to one place, CalibrationRun::end.

#include "Gpu_Hal.h"
#include "display.h"
#include "exit_status.h"
#include "options.h"
#include "run_report.h"
#include "touch_transform.h"

#include <QString>
#include <QtMessageHandler>

#include <cstdint>
#include <cstdio>
#include <utility>

class SettingsFile;

// How far a run has come: the panel is lit, and the constants are known to be right, from the
// calibration on; the calibration is stored once the closing screen is reached.
enum class RunStage {
    Detection,
    BringUp,
    Calibration,
    CoefficientReads,
    Verification,
    ClosingScreen
};

// "the bring-up", as the messages name a stage.
const char* RunStage_Name(RunStage stage);

// How a calibration is made, as stored beside it: "Controller" for the controller's own routine
// (points 0), "Points5" or "Points9" for the program's own targets.
const char* CalibrationRun_MethodName(int points);

// How a failed run ends: the status, the one failure line, and what the panel shows once it is
// lit (nothing when panelText is null), after a coprocessor reset when asked.
struct RunEnd {
    RunEnd(int status, QString message, const char* panelText = nullptr, QString detail = {},
           bool resetCoprocessor = false)
        : status(status), message(std::move(message)), panelText(panelText),
          detail(std::move(detail)), resetCoprocessor(resetCoprocessor) {}

    int status;
    QString message;
    const char* panelText;
    QString detail; // a smaller second line under panelText; empty for none
    bool resetCoprocessor;
};

// What a failed wait of the layer, a failed SPI transfer and a signal mean for a run that had come
// to stage: the status, the message (naming the stage and whether anything had been stored) and
// the panel text.
// A wait past its limit is the user's only while the wait is the one for the taps
// (waitingForTheUser: the controller's calibration), anywhere else the coprocessor's.
RunEnd RunEnd_WaitFailed(RunStage stage, bool waitingForTheUser,
                         const Gpu_Hal_WaitFailureInfo_t& info);
RunEnd RunEnd_TransferFailed(RunStage stage, const QString& device, const char* operation,
                             uint32_t length, int error);
RunEnd RunEnd_Cancelled(RunStage stage, int signalNumber);

class CalibrationRun {
  public:
    // The panel, orientation, SPI device, clock and pins the options ask for; nothing is touched
    // yet. One run at a time: it is the active run until it is destroyed. Started by systemd
    // (standard error the journal's stream), the layer's lines on Qt's debug channel carry the
    // error priority from here on, as the failure line does; the coefficient lines do not.
    explicit CalibrationRun(const RunOptions& options);
    ~CalibrationRun();
    CalibrationRun(const CalibrationRun&) = delete;
    CalibrationRun& operator=(const CalibrationRun&) = delete;

    RunReport& report() { return m_report; }
    RunStage stage() const { return m_stage; }

    // --json: the platform layer's lines on Qt's debug channel are kept for the report (and still
    // printed), and should the platform end the process itself (a device that cannot be opened),
    // the report is printed then. Otherwise main prints it.
    void keepReportForExit();
    // The report as JSON on standard output; after this, an exit prints nothing more.
    void printReport();

    // For --check: the panel and orientation of the stored calibration, once they are known.
    void useOptions(const RunOptions& options);

    // The steps below run with the run's handlers installed in the layer, and the layer's own
    // back when they return: a failed SPI transfer, a wait that fails and a signal (SIGINT,
    // SIGTERM, SIGHUP, only recorded and noticed between transactions; a second one ends the
    // process at once) end the step in CalibrationRun::end. Each returns the exit status.

    // --detect: the chip detection, then one line naming the controller, its touch engine and the
    // panel to out; RUN_CONTROLLER_SILENT when it did not identify itself.
    int detect(std::FILE* out);
    // The chip detection (a calibration does not look at its result: an unrecognised controller
    // is tried with the default generation's constants); an orientation the detected generation
    // lacks is refused before the bring-up. Then bring-up, calibration screen, the six
    // coefficients (with --verify checked on targets, and calibrated again while inaccurate)
    // stored with the conditions they were made in, closing screen. Nothing is stored unless the
    // calibration succeeded (and passed) and the controller still answers after the six
    // coefficients have been read.
    int calibrate(SettingsFile& settings);
    // For --check, in place of the calibration: the stored calibration into the controller, then
    // the verification targets. Stores nothing.
    int check(const TransformValues& stored);
    // --restore: the stored and the previous calibration exchanged; a signal while the lock is
    // waited for cancels the run.
    int restore(SettingsFile& settings);

    // The one place a run ends in failure: prints the failure line, fills the report, and once
    // the panel is lit, resets the coprocessor when asked and shows the panel text if the
    // controller still answers. A failure while that is being shown, and a signal meanwhile,
    // change nothing: the first failure is the one the run ends with. Returns its status.
    int end(const RunEnd& how);

    // The layer's handlers while a step runs: each leaves the failed call by an exception that
    // the step turns into its end.
    static void transferFailed(const Spi_TransferFailure_t* failure);
    static void waitFailed(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info);
    static void noticeSignal();

    // For the process-wide hooks that reach the active run: Qt's debug channel as it was printed
    // before the run kept its lines, and the report at an exit from the platform layer.
    void printMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) const;
    void printReportIfKept();
    bool keepsPlatformLines() const { return m_keepsPlatformLines; }

  private:
    template <class Steps> int guarded(Steps steps);
    void watchMessages();
    bool detectChip();
    void refuseMissingOrientation();
    void bringUp();
    void checkStillAnswering(const char* after);
    void calibrateOnce();
    void calibrateOnTargets();
    VerificationResult verify();
    [[noreturn]] void inaccurate(const QString& what, const VerificationResult& v,
                                 const char* outcome);
    QString worstTarget(const VerificationResult& v) const;
    void store(SettingsFile& settings, const TransformValues& values);
    void resetCoprocessor();
    QString whatWasStored() const;

    RunOptions m_options;
    Display_Orientation m_orientation; // the screens', from the options
    RunStage m_stage = RunStage::Detection;
    // While the coprocessor's wait is the wait for the user (CMD_CALIBRATE): a wait past its limit
    // is then nobody tapping, not a coprocessor that stopped.
    bool m_waitingForTheUser = false;
    Gpu_Hal_Context_t m_host{};
    RunReport m_report;
    QString m_thresholdText; // the bound as the user gave it, or the panel's default
    bool m_printAtExit = false;
    bool m_watchesMessages = false;            // Qt's debug channel comes to the run
    bool m_keepsPlatformLines = false;         // and the layer's lines go into the report
    QtMessageHandler m_printMessage = nullptr; // the channel's handler before the run's
};
