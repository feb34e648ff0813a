// eve-logo-demo: brings the display up and plays the animated logo once, then leaves the panel
// black. Runs on the board and, unchanged, under the simulator (evesim -- eve-logo-demo).
#include "demo_start.h"
#include "display.h"
#include "logo.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    // Under evesim the monotonic clock is the simulator's virtual one, the wall clock is real.
    const QCommandLineOption timing("timing",
                                    "Print how long the logo took, by the monotonic and the wall "
                                    "clock.");
    Gpu_Hal_Context_t host{};
    if (!Demo_Start(app, parser, "eve-logo-demo",
                    "Plays the animated logo on the EVE display and leaves the panel black.",
                    {timing}, &host))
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
