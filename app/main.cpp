#include "calibration_run.h"
#include "options.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> openSettings(const RunOptions& options) {
    if (options.settingsFile.isEmpty())
        return std::make_unique<QSettings>("Velmora", "embeddedDisplay");
    return std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qx-displaycalibration");
    QCoreApplication::setApplicationVersion("1.3.0");

    // Help, version and unknown options end the process in here; a refused value ends it below,
    // both before any device is touched.
    RunOptions options;
    if (!Options_Parse(app, options))
        return RUN_COMMAND_LINE_REFUSED;

    // First place of the calibration run: the chip detection, for the panel asked for.
    CalibrationRun_SetUp(options);
    bool recognised = CalibrationRun_DetectChip();
    Gpu_Hal_Context_t host{};
    if (options.detect)
        return CalibrationRun_Report(&host, recognised);
    if (int refused = CalibrationRun_CheckOrientation(options); refused != RUN_DONE)
        return refused;

    std::unique_ptr<QSettings> settings = openSettings(options);

    // Second place of the calibration run: bring-up, calibration screen, the six coefficients
    // (each through Settings_StoreTransform) and their conditions, closing screen.
    int status = CalibrationRun_Calibrate(&host, *settings, options);

    // Leaving destroys the settings store, then the application object.
    return status;
}
