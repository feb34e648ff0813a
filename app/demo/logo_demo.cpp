// eve-logo-demo: brings the display up and plays the animated logo once, then leaves the panel
// black. Runs on the board and, unchanged, under the simulator (evesim -- eve-logo-demo).
#include "display.h"
#include "displaysettings.h"
#include "logo.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("eve-logo-demo");
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the animated logo on the EVE display and leaves the panel black.");
    parser.addHelpOption();
    parser.addVersionOption();
    // Under evesim the monotonic clock is the simulator's virtual one, the wall clock is real.
    const QCommandLineOption timing("timing",
                                    "Print how long the logo took, by the monotonic and the wall "
                                    "clock.");
    parser.addOption(timing);
    parser.process(app);

    // Loads the constants of the controller generation that answers.
    DisplaySettings::instance().detectChipGeneration();

    Gpu_Hal_Context_t host{};
    if (!Display_BringUp(&host))
        return 2; // the controller did not answer; the bring-up said why
    const auto monotonicStart = std::chrono::steady_clock::now();
    const auto wallStart = std::chrono::system_clock::now();
    Display_LogoScreen(&host);
    if (parser.isSet(timing)) {
        const std::chrono::duration<double> monotonic =
            std::chrono::steady_clock::now() - monotonicStart;
        const std::chrono::duration<double> wall = std::chrono::system_clock::now() - wallStart;
        std::printf("logo screen: %.3f s monotonic clock, %.3f s wall clock\n", monotonic.count(),
                    wall.count());
    }
    return 0;
}
