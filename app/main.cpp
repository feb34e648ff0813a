#include "calibration_run.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qx-displaycalibration");
    QCoreApplication::setApplicationVersion("1.3.0");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simple application to display calibration for Velmora's control unit (QX5)");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    // Opened before the controller is touched, so that a file it cannot take ends the run before
    // anybody taps.
    QSettings settings("Velmora", "embeddedDisplay");
    if (int status = CalibrationRun_Prepare(settings); status != RUN_DONE)
        return status;

    CalibrationRun_DetectChip();

    // Bring-up, calibration screen, the six coefficients (each through Settings_StoreTransform),
    // closing screen.
    Gpu_Hal_Context_t host{};
    int status = CalibrationRun_Calibrate(&host, settings);

    // Leaving destroys the settings store, then the parser, then the application object.
    return status;
}
