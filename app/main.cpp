#include "calibration_run.h"
#include "options.h"
#include "run_report.h"
#include "stored_calibration.h"
#include "version.h"

#include <QCoreApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QSettings> openSettings(const RunOptions& options) {
    if (options.settingsFile.isEmpty())
        return std::make_unique<QSettings>("Velmora", "embeddedDisplay");
    return std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
}

// Only the controller: no settings are read or written. Standard output carries the report
// alone when there is one.
int detect(const RunOptions& options) {
    bool recognised = CalibrationRun_DetectChip();
    Gpu_Hal_Context_t host{};
    return CalibrationRun_Report(&host, recognised, options.json ? stderr : stdout);
}

// What the options ask for, from the settings being opened to the exit status.
int run(RunOptions options) {
    CalibrationRun_SetUp(options);
    if (options.detect)
        return detect(options);
    std::unique_ptr<QSettings> settings = openSettings(options);
    const bool writes = !options.show && !options.check;
    if (int status = StoredCalibration_Opened(*settings, writes); status != RUN_DONE)
        return status;
    // Standard output carries the report alone when there is one.
    if (options.show)
        return StoredCalibration_Show(*settings, options.json ? stderr : stdout);
    if (options.restore)
        return StoredCalibration_Restore(*settings);

    TransformValues stored{};
    if (options.check) {
        if (int status = StoredCalibration_ForCheck(*settings, stored); status != RUN_DONE)
            return status;
        // In the panel and orientation it was made for, unless the options name others.
        StoredCalibration_UseConditions(*settings, options);
        CalibrationRun_SetUp(options);
    }

    // First place of the calibration run: the chip detection, for the panel asked for; an
    // orientation the controller lacks ends the run before the bring-up. From here on SIGINT,
    // SIGTERM and SIGHUP cancel the run cleanly.
    const bool recognised = CalibrationRun_DetectChip();
    if (int refused = CalibrationRun_CheckOrientation(options); refused != RUN_DONE)
        return refused;
    // After the detection, so that a controller of another generation is noticed; the panel is
    // left as it is. Standard output carries the report alone when there is one.
    if (options.ifNeeded &&
        StoredCalibration_KeepIfUsable(*settings, recognised, options.json ? stderr : stdout))
        return RUN_DONE;

    // Second place of the calibration run: bring-up, calibration screen, the six coefficients
    // (each through Settings_StoreTransform), closing screen.
    Gpu_Hal_Context_t host{};
    if (options.check)
        return CalibrationRun_Check(&host, stored, options);
    return CalibrationRun_Calibrate(&host, *settings, options);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qx-displaycalibration");
    QCoreApplication::setApplicationVersion(QX_DISPLAYCALIBRATION_VERSION);

    // Help, version and unknown options end the process in here; a refused value ends it below,
    // both before any device is touched.
    RunOptions options;
    if (!Options_Parse(app, options))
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
