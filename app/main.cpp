#include "calibration_run.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qx-displaycalibration");
    QCoreApplication::setApplicationVersion(QX_DISPLAYCALIBRATION_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simple application to display calibration for Velmora's control unit (QX5)");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    // First place of the calibration run: the chip detection.
    CalibrationRun_DetectChip();

    QSettings settings("Velmora", "embeddedDisplay");

    // Second place of the calibration run: bring-up, calibration screen, the six coefficients
    // (each through Settings_StoreTransform), closing screen.
    Gpu_Hal_Context_t host{};
    int status = CalibrationRun_Calibrate(&host, settings);

    // Leaving destroys the settings store, then the parser, then the application object.
    return status;
}
