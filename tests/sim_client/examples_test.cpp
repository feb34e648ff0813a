// The README's examples of a program of one's own, run as the README shows them, and the README
// showing them as they are.
#include "emulation.h"
#include "foreign_program.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One evesim run and what it must yield. The first word of the program picks how the command line
// is built, so that list must not be empty.
struct Case {
    const char* what;
    std::vector<std::string> options; // evesim's
    std::vector<std::string> program; // what evesim runs (a program of the target first)
    int status;
    // Compared with the whole of standard output; text on standard error only shows up in a
    // failure message.
    const char* out;
};

// The identification client_test.cpp expects of an EVE_3. No case passes --chip, so these runs
// rest on evesim's default generation.
constexpr const char* answered = "REG_ID 0x7C, identification 0x00011508\n";

TEST(Examples, RunAsTheReadmeShows) {
    const fs::path dir = fs::temp_directory_path() / ("examples-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string python = EXAMPLES "/spidev_example.py";
    // Without --cs-gpio the module sits on GPIO 5; CE0 is GPIO 8, hence the 8 for programs that
    // leave the chip select to the driver. The wrong-wiring case expects empty output because the
    // example reports its failure on standard error, after 300 polls 10 ms apart.
    const std::vector<Case> cases = {
        {"bare spidev on CE0", {"--cs-gpio", "8"}, {SPIDEV_EXAMPLE}, 0, answered},
        {"bare spidev on GPIO 5", {}, {SPIDEV_EXAMPLE, "5"}, 0, answered},
        {"the layer on GPIO 5", {}, {LAYER_EXAMPLE}, 0, answered},
        {"the layer on GPIO 22", {"--cs-gpio", "22"}, {LAYER_EXAMPLE, "22"}, 0, answered},
        // Told CE0 while the module is on GPIO 5: nobody selects it, and nothing answers.
        {"bare spidev, wrong wiring", {}, {SPIDEV_EXAMPLE}, 2, ""},
        {"python3-spidev on CE0", {"--cs-gpio", "8"}, {"/usr/bin/python3", python}, 0, answered},
        {"python3-spidev on GPIO 5", {}, {"/usr/bin/python3", python, "5"}, 0, answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool hostProgram = c.program[0].starts_with("/usr/bin/");
        if (hostProgram && eve_test::underEmulation()) {
            std::printf("skipped under emulation: %s runs a program of the build machine, for "
                        "which evesim refuses the target's shim\n",
                        c.what);
            continue;
        }
        const std::vector<std::string> args(c.program.begin() + 1, c.program.end());
        // A host program gets its line assembled below, for instance: evesim --cs-gpio 8 --
        // /usr/bin/python3 SCRIPT. For the target's programs evesimCommand takes the options and
        // the program itself.
        std::vector<std::string> argv =
            hostProgram ? std::vector<std::string>{EVESIM_BIN}
                        : eve_test::evesimCommand(EVESIM_BIN, c.options, c.program[0], args);
        if (hostProgram) {
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.push_back("--");
            argv.insert(argv.end(), c.program.begin(), c.program.end());
        }
        const ProcessOutcome run =
            runCaptured(argv, dir, {"PYTHONDONTWRITEBYTECODE=1", notTheirLeaks()});
        // EXPECT rather than ASSERT, so a failing case neither hides the later ones nor skips the
        // removal of the directory.
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
    }
    fs::remove_all(dir);
}

TEST(Examples, AreInTheReadmeAsTheyAre) {
    const std::string readme = slurpFile(README);
    ASSERT_FALSE(readme.empty());
    for (const char* file : {"layer_example.cpp", "spidev_example.c", "spidev_example.py"}) {
        SCOPED_TRACE(file);
        const std::string source = slurpFile(fs::path(EXAMPLES) / file);
        // With an empty source the search below would shrink to a bare closing fence, which other
        // code blocks can satisfy.
        ASSERT_FALSE(source.empty());
        // The newline in front pins the source to the start of a line, and the fence right behind
        // it rules out extra lines at the end.
        EXPECT_NE(readme.find("\n" + source + "```\n"), std::string::npos)
            << "README.md must show tests/sim_client/examples/" << file << " unchanged";
    }
}

} // namespace
