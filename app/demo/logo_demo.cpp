// eve-logo-demo: brings the display up and plays the animated logo once, then leaves the panel
// black. Runs on the board and, unchanged, under the simulator (evesim -- eve-logo-demo).
#include "display.h"
#include "displaysettings.h"
#include "logo.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("eve-logo-demo");
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the animated logo on the EVE display and leaves the panel black.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    // Loads the constants of the controller generation that answers.
    DisplaySettings::instance().detectChipGeneration();

    Gpu_Hal_Context_t host{};
    if (!Display_BringUp(&host))
        return 2; // the controller did not answer; the bring-up said why
    Display_LogoScreen(&host);
    return 0;
}
