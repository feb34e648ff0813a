#include "calibration_run.h"
#include "options.h"
#include "run_report.h"
#include "settings_store.h"
#include "stored_calibration.h"
#include "version.h"

#include <QCoreApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>

namespace {

// The file Qt's settings of organisation "Velmora" and application "embeddedDisplay" use, or
// the one --settings names; empty, with the failure printed, when there is none to tell.
QByteArray settingsPath(const RunOptions& options) {
    if (!options.settingsFile.isEmpty())
        return options.settingsFile;
    QString why;
    QByteArray path = Settings_UserFile(&why);
    if (path.isEmpty())
        Report_Failure(why);
    return path;
}

// Only the controller: no settings are read or written. Standard output carries the report
// alone when there is one.
int detect(const RunOptions& options) {
    Gpu_Hal_Context_t host{};
    bool recognised = CalibrationRun_DetectChip(&host);
    return CalibrationRun_Report(&host, recognised, options.json ? stderr : stdout);
}

// What the options ask for, from the settings being opened to the exit status.
int run(RunOptions options) {
    CalibrationRun_SetUp(options);
    if (options.detect)
        return detect(options);
    const QByteArray path = settingsPath(options);
    if (path.isEmpty())
        return RUN_SETTINGS_NOT_WRITTEN;
    SettingsFile settings(path);
    const bool writes = !options.show && !options.check;
    if (int status = StoredCalibration_Opened(settings, writes); status != RUN_DONE)
        return status;
    // Standard output carries the report alone when there is one.
    if (options.show)
        return StoredCalibration_Show(settings, options.json ? stderr : stdout);
    if (options.restore) {
        // The lock may be held for long: a signal meanwhile cancels the run as it does a
        // calibration.
        CalibrationRun_HandleSignals();
        return StoredCalibration_Restore(settings, CalibrationRun_NoticeSignal);
    }

    TransformValues stored{};
    if (options.check) {
        if (int status = StoredCalibration_ForCheck(settings, stored); status != RUN_DONE)
            return status;
        // In the panel and orientation it was made for, unless the options name others.
        if (int status = StoredCalibration_UseConditions(settings, options); status != RUN_DONE)
            return status;
        CalibrationRun_SetUp(options);
    }

    // First place of the calibration run: the chip detection, for the panel asked for; an
    // orientation the controller lacks ends the run before the bring-up. From here on SIGINT,
    // SIGTERM and SIGHUP cancel the run cleanly.
    Gpu_Hal_Context_t host{};
    CalibrationRun_DetectChip(&host);
    if (int refused = CalibrationRun_CheckOrientation(options); refused != RUN_DONE)
        return refused;

    // Second place of the calibration run, on the controller the detection woke: bring-up,
    // calibration screen, the six coefficients (each through Settings_StoreTransform), closing
    // screen.
    if (options.check)
        return CalibrationRun_Check(&host, stored, options);
    return CalibrationRun_Calibrate(&host, settings, options);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qx-displaycalibration");
    QCoreApplication::setApplicationVersion(QX_DISPLAYCALIBRATION_VERSION);

    // Help, version and unknown options end the process in here; a refused value ends it below,
    // both before any device is touched.
    RunOptions options;
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    if (!Options_Parse(app, options, rawArguments))
        return RUN_COMMAND_LINE_REFUSED;
    if (options.json)
        Report_PrintAtExit();

    // A log line or a report that cannot be written never stops the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The settings are read before the controller is touched, and destroyed (written out at the
    // latest) before the application object.
    int status = run(options);
    Report().status = status;
    return status;
}
