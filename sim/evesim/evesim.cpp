// evesim: runs a program with the device shim preloaded, so that it finds the simulated
// controller behind "/dev/spidev0.0" and "/dev/gpiomem". Exits with the program's status,
// 128 + the signal that ended it, or 125 for its own errors.

#include "commands.h"
#include "faults.h"
#include "launcher_report.h"
#include "png_writer.h"
#include "shim_settings.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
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
    "  --spi-device PATH         the spidev node the controller is wired to, /dev/spidevB.C;\n"
    "                            no other spidev node exists (default /dev/spidev0.0)\n"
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
    "                            (--trace, --screenshot, --frames: regular files and\n"
    "                            directories only; links to them are written through)\n"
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

const char* fileTypeName(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
    case file_type::directory:
        return "a directory";
    case file_type::character:
        return "a character device";
    case file_type::block:
        return "a block device";
    case file_type::fifo:
        return "a FIFO";
    case file_type::socket:
        return "a socket";
    case file_type::regular:
        return "a regular file";
    default:
        return "no regular file";
    }
}

// Where a chain of symbolic links ends: the file that is written through them, which is made if
// missing. Renaming a new file over the link itself would replace the link, not the file.
std::filesystem::path throughLinks(std::filesystem::path path, const std::string& option) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
        if (hops == 40)
            badOption(option + " " + path.string() + ": too many levels of symbolic links");
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            badOption(option + " " + path.string() + ": " + error.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.lexically_normal();
}

// --trace, --screenshot and --frames: an absolute path for the shim, whatever its working
// directory, that names a regular file (or for --frames a directory) or nothing yet. A device
// node, FIFO or socket is refused before anything is written: a picture renamed over
// /dev/null would replace the node.
std::string pathFor(Launch& launch, const char* variable, const char* value, const char* option,
                    bool directory) {
    namespace fs = std::filesystem;
    const std::string what = directory ? "a directory" : "a file name";
    if (!*value || *value == '-')
        badOption(std::string(option) + " needs " + what +
                  (*value ? std::string(", not '") + value + "' (use ./" + value + " for a " +
                                "file of that name)"
                          : ""));
    const fs::path path = throughLinks(fs::absolute(value), option);
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    const fs::file_type wanted = directory ? fs::file_type::directory : fs::file_type::regular;
    if (type == fs::file_type::not_found || type == fs::file_type::none || type == wanted) {
        launch.env.emplace_back(variable, path.string());
        return path.string();
    }
    if (directory)
        badOption("cannot make the frames directory " + path.string() + ": it is " +
                  fileTypeName(type));
    badOption(std::string(option) + " " + value + ": " + path.string() + " is " +
              fileTypeName(type) + "; evesim writes only regular files");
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
        launch.tracePath = pathFor(launch, "EVESIM_TRACE", optarg, "--trace", false);
        break;
    case Screenshot:
        launch.screenshotPath = pathFor(launch, "EVESIM_SCREENSHOT", optarg, "--screenshot", false);
        break;
    case Frames:
        launch.framesDir = pathFor(launch, "EVESIM_FRAMES", optarg, "--frames", true);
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

std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(uint8_t(c)));
    return text;
}

// The coprocessor commands of a generation by the names it gives them.
std::vector<std::string> commandNames(evesim::Chip chip) {
    const unsigned generation = unsigned(chip) + 1;
    std::vector<std::string> names;
    for (uint32_t code = 0; code < evesim::kCommandCount; ++code) {
        const evesim::CommandInfo& c = evesim::commandInfo(uint8_t(code));
        if (c.name && c.op != evesim::Op::Unsupported && c.firstGeneration >= 1 &&
            c.firstGeneration <= generation)
            names.emplace_back(generation == 3 && c.name3 ? c.name3 : c.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* chipName(evesim::Chip chip) {
    static const char* const names[] = {"EVE_1", "EVE_2", "EVE_3"};
    return names[unsigned(chip)];
}

// cmd-fault=NAME must name a command the chosen generation has, in any letter case and with or
// without "CMD_"; the shim gets the generation's own spelling. A name the chip lacks would
// never fire.
std::string checkedCommandFault(const std::string& spelling, evesim::Chip chip) {
    constexpr std::string_view prefix = "cmd-fault=";
    if (!std::string_view(spelling).starts_with(prefix))
        return spelling;
    std::string name = upper(spelling.substr(prefix.size()));
    if (name.starts_with("CMD_"))
        name.erase(0, 4);
    const std::vector<std::string> names = commandNames(chip);
    if (std::find(names.begin(), names.end(), name) != names.end())
        return std::string(prefix) + name;
    // EVE_3 renamed a few commands; their first names still reach the same command.
    if (const evesim::CommandInfo* c = evesim::commandByName(name);
        c && chip == evesim::Chip::EVE_3 && c->name3 && c->op != evesim::Op::Unsupported)
        return std::string(prefix) + c->name3;
    std::string list = " ";
    for (const std::string& n : names) {
        if (list.size() - list.rfind('\n') + n.size() > 78)
            list += "\n ";
        list += " " + n;
    }
    badOption("--fault " + spelling + ": " + chipName(chip) + " has no coprocessor command '" +
              name + "'; its commands are:\n" + list);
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
    for (std::string& fault : launch.faults)
        fault = checkedCommandFault(fault, wiring.model.chip);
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

// An ELF file's class and machine, and whether the dynamic loader could preload it.
struct ElfFile {
    unsigned char elfClass = 0; // ELFCLASS32 or ELFCLASS64
    uint16_t machine = EM_NONE;
    std::string problem; // why it is no library to preload; empty when it is one
};

struct Machine {
    unsigned char elfClass;
    uint16_t machine;
    const char* name;
};

const Machine kMachines[] = {
    {ELFCLASS64, EM_X86_64, "x86-64"},   {ELFCLASS32, EM_386, "i386"},
    {ELFCLASS64, EM_AARCH64, "aarch64"}, {ELFCLASS32, EM_ARM, "arm"},
    {ELFCLASS64, EM_RISCV, "riscv64"},   {ELFCLASS64, EM_PPC64, "ppc64"},
    {ELFCLASS64, EM_S390, "s390x"},
};

std::string machineName(unsigned char elfClass, uint16_t machine) {
    for (const Machine& m : kMachines)
        if (m.elfClass == elfClass && m.machine == machine)
            return m.name;
    return "machine " + std::to_string(machine) +
           (elfClass == ELFCLASS64 ? " (64-bit)" : " (32-bit)");
}

constexpr unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr uint16_t ownMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__i386__)
    EM_386;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#elif defined(__s390x__)
    EM_S390;
#else
    EM_NONE; // not known here: the machine is not compared
#endif

template <class Header, class ProgramHeader> void readElf(std::ifstream& in, ElfFile& elf) {
    Header header{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) {
        elf.problem = "its ELF header is cut short";
        return;
    }
    elf.machine = header.e_machine;
    if (header.e_type != ET_DYN) {
        elf.problem = header.e_type == ET_EXEC ? "it is a program, not a shared library"
                                               : "it is no shared library (ELF type " +
                                                     std::to_string(header.e_type) + ")";
        return;
    }
    bool dynamic = false, interpreter = false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment{};
        in.seekg(std::streamoff(header.e_phoff + uint64_t(i) * header.e_phentsize));
        if (header.e_phentsize < sizeof segment ||
            !in.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
            elf.problem = "its program headers are cut short";
            return;
        }
        dynamic = dynamic || segment.p_type == PT_DYNAMIC;
        interpreter = interpreter || segment.p_type == PT_INTERP;
    }
    // A position-independent program is ET_DYN too; what tells it apart is its interpreter.
    if (interpreter)
        elf.problem = "it is a program, not a shared library";
    else if (!dynamic)
        elf.problem = "it has no dynamic section";
}

// Read without loading it: a file the dynamic loader would refuse to preload makes it carry on
// without the shim, and the program would meet the real device nodes.
ElfFile inspectElf(const std::string& path) {
    ElfFile elf;
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!in) {
        elf.problem = std::string("it cannot be read: ") + std::strerror(errno);
    } else if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) ||
               std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        elf.problem = "it is no ELF file";
    } else if (ident[EI_DATA] !=
               (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB)) {
        elf.problem = "its byte order is not this machine's";
    } else if (ident[EI_CLASS] == ELFCLASS64) {
        elf.elfClass = ELFCLASS64;
        readElf<Elf64_Ehdr, Elf64_Phdr>(in, elf);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        elf.elfClass = ELFCLASS32;
        readElf<Elf32_Ehdr, Elf32_Phdr>(in, elf);
    } else {
        elf.problem = "its ELF class is neither 32- nor 64-bit";
    }
    return elf;
}

// The program as execvp finds it.
std::string programPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return name;
        dirs.remove_prefix(colon + 1);
    }
}

// The machine whose loader will preload the shim: qemu-user's guest when the program is
// qemu-ARCH[-static], the program's own when it is an ELF file, else this machine's.
Machine loaderMachine(const std::string& program) {
    const std::string path = programPath(program);
    std::string base = std::filesystem::path(path).filename().string();
    if (base.starts_with("qemu-")) {
        base.erase(0, 5);
        if (base.ends_with("-static"))
            base.erase(base.size() - 7);
        const std::pair<const char*, const char*> names[] = {
            {"x86_64", "x86-64"},   {"i386", "i386"},   {"aarch64", "aarch64"}, {"arm", "arm"},
            {"riscv64", "riscv64"}, {"ppc64", "ppc64"}, {"s390x", "s390x"}};
        for (const auto& [qemu, name] : names)
            if (base == qemu)
                for (const Machine& m : kMachines)
                    if (std::string_view(m.name) == name)
                        return m;
    }
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (in.read(reinterpret_cast<char*>(ident), sizeof ident) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const ElfFile elf = inspectElf(path);
        return Machine{elf.elfClass, elf.machine, nullptr};
    }
    return Machine{ownClass, ownMachine, nullptr};
}

void checkShim(const std::string& shim, const std::string& program) {
    const ElfFile elf = inspectElf(shim);
    if (!elf.problem.empty())
        fail("the device shim " + shim +
             " is no library the dynamic loader can preload: " + elf.problem);
    const Machine target = loaderMachine(program);
    if (target.machine == EM_NONE)
        return;
    if (elf.elfClass != target.elfClass || elf.machine != target.machine)
        fail("the device shim " + shim + " is built for " + machineName(elf.elfClass, elf.machine) +
             ", but " + program + " runs on " + machineName(target.elfClass, target.machine) +
             ": its loader would run it without the shim");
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
        if (name.size() != 15 || !name.starts_with("frame-") || !name.ends_with(".png"))
            continue;
        const fs::file_type type = entry.symlink_status(error).type();
        if (type != fs::file_type::regular)
            fail("--frames " + launch.framesDir + ": " + name + " is " + fileTypeName(type) +
                 ", not a frame of an earlier run; evesim leaves it alone");
        fs::remove(entry.path(), error);
    }
}

// A fresh trace per run; the shims of the program and its children append to it. Opened without
// following a link or blocking on a FIFO, and truncated only once it is known to be a regular
// file: a node that appeared since the options were read is left as it is.
void prepareTrace(const std::string& path) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot write the trace " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        fail("--trace " + path + " is no regular file; evesim writes only regular files");
    }
    if (ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        fail("cannot write the trace " + path + ": " + std::strerror(error));
    }
    close(fd);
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
    checkShim(shim, argv[programIndex]);
    if (!launch.tracePath.empty())
        prepareTrace(launch.tracePath);
    preparePictures(launch);
    evesim::shim::ReportListener reports;
    if (!reports.open())
        fail(std::string("cannot make the socket the shim reports on: ") + std::strerror(errno));
    launch.env.emplace_back(evesim::shim::reportVariable, reports.name());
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
    // An output asked for and lost is evesim's error when the program itself succeeded.
    const std::vector<std::string> lost = reports.drain();
    for (const std::string& message : lost)
        std::fprintf(stderr, "evesim: %s\n", message.c_str());
    return status == 0 && !lost.empty() ? ownError : status;
}
