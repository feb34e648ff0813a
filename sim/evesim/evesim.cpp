// evesim: runs a program with the device shim preloaded, so that it finds the simulated
// controller behind "/dev/spidev0.0" and "/dev/gpiomem". Exits with the program's status,
// 128 + the signal that ended it, or 125 for its own errors.

#include "faults.h"
#include "png_writer.h"
#include "shim_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <getopt.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int ownError = 125;
constexpr const char* shimName = "libevesim_shim.so";

const char* const usageHead =
    "Usage: evesim [options] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM against a simulated EVE display controller on \"/dev/spidev0.0\" and\n"
    "\"/dev/gpiomem\" (or the node and pins given) and exits with its status (128 + signal\n"
    "if it was killed, 125 for evesim's own errors).\n"
    "\n"
    "  --chip EVE_1|EVE_2|EVE_3  controller generation (default EVE_3)\n"
    "  --chip-id 0xHHHHHHHH      identification word at 0xC0000 (default: the generation's)\n"
    "  --user MODE               the simulated user (default tap): tap taps every calibration\n"
    "                            dot and, outside a calibration, the last point a shown display\n"
    "                            list draws if its radius is 4 px or more; never touches\n"
    "                            nothing; bad taps the first dot's spot for every dot of a\n"
    "                            calibration; misclick taps the second dot of a calibration\n"
    "                            40 px to its right in every calibration, misclick-once the\n"
    "                            first time in the first calibration only. A calibration's\n"
    "                            dots: CALIBRATE's three, or the targets a program shows while\n"
    "                            the touch transform is the identity\n"
    "  --tap-delay MS            time from a dot to the end of its tap (default 300)\n"
    "  --tap-error PX            every tap lands up to PX pixels off, seeded (default 0)\n"
    "  --seed N                  seed of everything random in the model (default 1)\n"
    "  --boot-ms MS              time from ACTIVE until the chip answers (default 20)\n"
    "  --realtime                real pauses and clock instead of virtual time\n"
    "  --call-us N               virtual cost of one spidev ioctl in microseconds (default 25)\n"
    "  --spi-bufsiz N            spidev's buffer for each direction: a message sending or\n"
    "                            receiving more fails with EMSGSIZE (default 4096, as the\n"
    "                            driver's bufsiz parameter)\n"
    "  --spi-align N             the kernel's alignment each record's share of the buffer is\n"
    "                            rounded up to, a power of two (default 128, a 64-bit Pi's)\n"
    "  --spi-device PATH         the spidev node the controller is wired to; no other spidev\n"
    "                            node exists (default /dev/spidev0.0)\n"
    "  --cs-gpio N               GPIO line of the controller's chip select (default 5); the\n"
    "                            node's own CE line (8 for spidevB.0, 7 for spidevB.1 on bus\n"
    "                            0) is driven by the driver, one select per message\n"
    "  --pd-gpio N               GPIO line of the controller's power-down input (default 19)\n"
    "  --trace FILE              write a readable log of the bus and the program's pauses\n"
    "  --screenshot FILE         when the program ends, FILE holds the panel as last shown\n"
    "                            (PNG, 8-bit RGB, REG_HSIZE x REG_VSIZE; black while nothing\n"
    "                            was swapped in or the pixel clock is off)\n"
    "  --frames DIR              every frame the panel shows, DIR/frame-00001.png, ...,\n"
    "                            one per swap, each named by a FRAME line in the trace\n"
    "  --fault NAME              provoke a fault (repeatable), one of:\n";

const char* const usageTail =
    "  --help                    this text\n"
    "\n"
    "EVESIM_SHIM=PATH selects the shim library instead of the one installed with evesim.\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "evesim: %s\n", message.c_str());
    std::exit(ownError);
}

[[noreturn]] void badOption(const std::string& message) {
    std::fprintf(stderr, "evesim: %s\nTry 'evesim --help' for more information.\n",
                 message.c_str());
    std::exit(ownError);
}

struct Launch {
    std::vector<std::pair<std::string, std::string>> env; // EVESIM_* for the shim
    std::vector<std::string> faults;
    std::string tracePath;
    std::string screenshotPath;
    std::string framesDir;
};

// Validates one option value with the shim's own parser and passes it on unchanged.
template <class Parse>
void setChecked(Launch& launch, const char* option, const char* variable, const char* value,
                Parse parse) {
    if (!parse(std::string_view(value)))
        badOption(std::string("invalid value for --") + option + ": '" + value + "'");
    launch.env.emplace_back(variable, value);
}

// --trace, --screenshot and --frames: an absolute path for the shim, whatever its working
// directory.
std::string pathFor(Launch& launch, const char* variable, const char* value, const char* missing) {
    if (!*value)
        badOption(missing);
    std::string path = std::filesystem::absolute(value).string();
    launch.env.emplace_back(variable, path);
    return path;
}

// The options whose value goes to the shim unchanged once the shim's own parser accepts it.
struct ValueOption {
    const char* name;
    const char* variable;
    bool (*valid)(std::string_view value);
};

template <uint64_t Max> bool numberUpTo(std::string_view value) {
    return evesim::shim::parseNumber(value, Max).has_value();
}

const ValueOption kValueOptions[] = {
    {"chip", "EVESIM_CHIP", [](auto v) { return evesim::shim::parseChip(v).has_value(); }},
    {"chip-id", "EVESIM_CHIP_ID", [](auto v) { return evesim::shim::parseChipId(v).has_value(); }},
    {"user", "EVESIM_USER", [](auto v) { return evesim::shim::parseUser(v).has_value(); }},
    {"tap-delay", "EVESIM_TAP_DELAY_MS", numberUpTo<UINT32_MAX>},
    {"tap-error", "EVESIM_TAP_ERROR_PX", numberUpTo<1000>},
    {"seed", "EVESIM_SEED", numberUpTo<UINT64_MAX>},
    {"boot-ms", "EVESIM_BOOT_MS", numberUpTo<UINT32_MAX>},
    {"call-us", "EVESIM_CALL_US", numberUpTo<UINT32_MAX>},
    {"spi-bufsiz", "EVESIM_SPI_BUFSIZ",
     [](auto v) { return evesim::shim::parseBufferSize(v).has_value(); }},
    {"spi-align", "EVESIM_SPI_ALIGN",
     [](auto v) { return evesim::shim::parseAlignment(v).has_value(); }},
    {"spi-device", "EVESIM_SPI_DEVICE",
     [](auto v) { return evesim::shim::parseSpidevPath(v).has_value(); }},
    {"cs-gpio", "EVESIM_CS_GPIO", [](auto v) { return evesim::shim::parsePin(v).has_value(); }},
    {"pd-gpio", "EVESIM_PD_GPIO", [](auto v) { return evesim::shim::parsePin(v).has_value(); }},
};

// The other options; a value option's getopt code is its row's index from FirstValueOption on,
// above the characters getopt returns for its own errors ('?', ':').
enum { Realtime = 1, Trace, Fault, Help, Screenshot, Frames, FirstValueOption = 256 };

std::vector<option> longOptions() {
    std::vector<option> options = {
        {"realtime", no_argument, nullptr, Realtime},
        {"trace", required_argument, nullptr, Trace},
        {"fault", required_argument, nullptr, Fault},
        {"help", no_argument, nullptr, Help},
        {"screenshot", required_argument, nullptr, Screenshot},
        {"frames", required_argument, nullptr, Frames},
    };
    for (size_t i = 0; i < std::size(kValueOptions); ++i)
        options.push_back(
            {kValueOptions[i].name, required_argument, nullptr, FirstValueOption + int(i)});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

void otherOption(int code, Launch& launch, char** argv) {
    switch (code) {
    case Realtime:
        launch.env.emplace_back("EVESIM_REALTIME", "1");
        break;
    case Trace:
        launch.tracePath = pathFor(launch, "EVESIM_TRACE", optarg, "--trace needs a file name");
        break;
    case Screenshot:
        launch.screenshotPath =
            pathFor(launch, "EVESIM_SCREENSHOT", optarg, "--screenshot needs a name");
        break;
    case Frames:
        launch.framesDir = pathFor(launch, "EVESIM_FRAMES", optarg, "--frames needs a name");
        break;
    case Fault:
        if (!evesim::shim::parseFault(optarg))
            badOption(std::string("unknown fault '") + optarg + "'");
        launch.faults.emplace_back(optarg);
        break;
    case Help:
        std::fputs(usageHead, stdout);
        std::fputs(evesim::shim::faultHelp("      ").c_str(), stdout);
        std::fputs(usageTail, stdout);
        std::exit(0);
    case ':':
        badOption(std::string("option '") + argv[optind - 1] + "' needs a value");
    default:
        badOption(std::string("unknown option '") + argv[optind - 1] + "'");
    }
}

// What the shim will make of the options given: the last value of each variable wins.
evesim::shim::Config shimConfig(const Launch& launch) {
    return evesim::shim::settingsFromEnvironment([&launch](const char* variable) {
               const char* value = nullptr;
               for (const auto& [name, given] : launch.env)
                   if (name == variable)
                       value = given.c_str();
               return value;
           })
        .config;
}

Launch parseOptions(int argc, char** argv, int& programIndex) {
    const std::vector<option> options = longOptions();
    Launch launch;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+:", options.data(), nullptr)) != -1;) {
        if (c < FirstValueOption) {
            otherOption(c, launch, argv);
            continue;
        }
        const ValueOption& row = kValueOptions[c - FirstValueOption];
        setChecked(launch, row.name, row.variable, optarg, row.valid);
    }
    const evesim::shim::Config wiring = shimConfig(launch);
    if (wiring.chipSelectPin == wiring.powerDownPin)
        badOption("--cs-gpio and --pd-gpio name the same line " +
                  std::to_string(wiring.chipSelectPin));
    if (optind >= argc)
        badOption("no program given");
    programIndex = optind;
    return launch;
}

bool readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Next to an installed or built launcher first, then where the install put it.
std::string findShim() {
    if (const char* chosen = getenv("EVESIM_SHIM")) {
        if (!readable(chosen))
            fail(std::string("EVESIM_SHIM names no readable file: ") + chosen);
        return chosen;
    }
    std::error_code error;
    std::filesystem::path bin =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    std::vector<std::filesystem::path> candidates = {
        bin / "../lib" / shimName,
        bin / EVESIM_BIN_TO_LIB / shimName,
        std::filesystem::path(EVESIM_INSTALL_LIBDIR) / shimName,
    };
    std::string looked;
    for (const auto& candidate : candidates) {
        if (readable(candidate))
            return std::filesystem::weakly_canonical(candidate, error).string();
        looked += " " + candidate.lexically_normal().string();
    }
    fail("cannot find the device shim " + std::string(shimName) + " (looked in" + looked + ")");
}

std::string preloadList(const std::string& shim) {
    std::string list;
#ifdef __SANITIZE_ADDRESS__
    // A sanitized shim needs the sanitizer runtime loaded before anything else.
    list = std::string(EVESIM_ASAN_RUNTIME) + ":";
#endif
    list += shim;
    if (const char* callers = getenv("LD_PRELOAD"); callers && *callers)
        list += std::string(":") + callers;
    return list;
}

void prepareEnvironment(const Launch& launch, const std::string& shim) {
    // The options alone decide the simulation; nothing is inherited from an outer run.
    std::vector<std::string> stale;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name.starts_with("EVESIM_") && name != "EVESIM_SHIM")
            stale.push_back(name);
    }
    for (const std::string& name : stale)
        unsetenv(name.c_str());
    for (const auto& [name, value] : launch.env)
        setenv(name.c_str(), value.c_str(), 1);
    std::string faults;
    for (const std::string& f : launch.faults)
        faults += (faults.empty() ? "" : ",") + f;
    if (!faults.empty())
        setenv("EVESIM_FAULTS", faults.c_str(), 1);
    setenv("EVESIM_SHIM_ACTIVE", "1", 1);
    setenv("LD_PRELOAD", preloadList(shim).c_str(), 1);
}

// The panel is black until the program swaps a list in; a frames directory starts empty of
// frames, so that what it holds afterwards is this run's.
void preparePictures(const Launch& launch) {
    if (!launch.screenshotPath.empty()) {
        std::string error;
        if (!evesim::render::writePng(evesim::render::Image::black(480, 272), launch.screenshotPath,
                                      error))
            fail(error);
    }
    if (launch.framesDir.empty())
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(launch.framesDir, error);
    if (!fs::is_directory(launch.framesDir))
        fail("cannot make the frames directory " + launch.framesDir +
             (error ? ": " + error.message() : ": not a directory"));
    for (const auto& entry : fs::directory_iterator(launch.framesDir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 15 && name.starts_with("frame-") && name.ends_with(".png"))
            fs::remove(entry.path(), error);
    }
}

// The session's one board lives here while the program and its children run.
std::string sessionDir;

void removeSession() {
    if (sessionDir.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(sessionDir, error);
    sessionDir.clear();
}

// Private to this run, so that two evesims running at once never share a board.
void makeSession() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/evesim-session.XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("cannot make the session directory " + pattern + ": " + std::strerror(errno));
    sessionDir = pattern;
    std::atexit(removeSession);
    setenv("EVESIM_SESSION", sessionDir.c_str(), 1);
}

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t child = -1;
// How evesim found them: the program starts with these (a signal ignored by whoever started
// evesim, as under nohup, stays ignored and is not forwarded).
struct sigaction inherited[std::size(kForwarded)];

// A signal the terminal sent to its foreground group has reached the program already (it is
// in evesim's group); passing it on again would make it two.
void forward(int signal, siginfo_t* info, void*) {
    if (child > 0 && info->si_code != SI_KERNEL)
        kill(child, signal);
}

// Starts the program; an exec failure comes back through a pipe that the exec closes. The
// forwarded signals are held back until the program's pid is known, so that one arriving
// meanwhile is passed on rather than lost; the program starts with them as evesim found them.
pid_t start(char** argv) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        fail(std::string("pipe: ") + std::strerror(errno));
    sigset_t forwarded, before;
    sigemptyset(&forwarded);
    for (int signal : kForwarded)
        sigaddset(&forwarded, signal);
    sigprocmask(SIG_BLOCK, &forwarded, &before);
    pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(report[0]);
        for (size_t i = 0; i < std::size(kForwarded); ++i)
            sigaction(kForwarded[i], &inherited[i], nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(argv[0], argv);
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(ownError);
    }
    child = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(report[1]);
    int error = 0;
    ssize_t n;
    do
        n = read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == sizeof error) {
        waitpid(pid, nullptr, 0);
        fail(std::string("cannot run ") + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv) {
    int programIndex = 0;
    Launch launch = parseOptions(argc, argv, programIndex);
    std::string shim = findShim();
    if (!launch.tracePath.empty()) {
        // A fresh trace per run; the shims of the program and its children append to it.
        int fd = open(launch.tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot write the trace " + launch.tracePath + ": " + std::strerror(errno));
        close(fd);
    }
    preparePictures(launch);
    prepareEnvironment(launch, shim);
    makeSession();

    struct sigaction action {};
    action.sa_sigaction = forward;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kForwarded); ++i) {
        sigaction(kForwarded[i], nullptr, &inherited[i]);
        if (inherited[i].sa_handler != SIG_IGN)
            sigaction(kForwarded[i], &action, nullptr);
    }
    const int status = waitFor(start(argv + programIndex));
    removeSession();
    return status;
}
