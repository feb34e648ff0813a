#include "calibration_run.h"
#include "options.h"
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
QByteArray settingsPath(const RunOptions& options, RunReport& report) {
    if (!options.settingsFile.isEmpty())
        return options.settingsFile;
    QString why;
    QByteArray path = Settings_UserFile(&why);
    if (path.isEmpty())
        Report_Failure(report, why);
    return path;
}

// What the options ask for, from the settings being opened to the exit status.
int run(CalibrationRun& calibration, RunOptions options) {
    // Standard output carries the report alone when there is one.
    std::FILE* out = options.json ? stderr : stdout;
    // Only the controller: no settings are read or written.
    if (options.detect)
        return calibration.detect(out);
    RunReport& report = calibration.report();
    const QByteArray path = settingsPath(options, report);
    if (path.isEmpty())
        return RUN_SETTINGS_NOT_WRITTEN;
    SettingsFile settings(path);
    const bool writes = !options.show && !options.check;
    if (int status = StoredCalibration_Opened(settings, writes, report); status != RUN_DONE)
        return status;
    if (options.show)
        return StoredCalibration_Show(settings, Display_Orientation{options.rotate}, out, report);
    if (options.restore)
        return calibration.restore(settings);
    if (!options.check)
        return calibration.calibrate(settings);

    TransformValues stored{};
    if (int status = StoredCalibration_ForCheck(settings, stored, report); status != RUN_DONE)
        return status;
    // In the panel and orientation it was made for, unless the options name others.
    if (int status = StoredCalibration_UseConditions(settings, options, report); status != RUN_DONE)
        return status;
    calibration.useOptions(options);
    return calibration.check(stored);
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
    CalibrationRun calibration(options);
    if (options.json)
        calibration.keepReportForExit();

    // A log line or a report that cannot be written never stops the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The settings are read before the controller is touched, and destroyed (written out at the
    // latest) before the report is printed.
    const int status = run(calibration, options);
    calibration.report().status = status;
    if (options.json)
        calibration.printReport();
    return status;
}
