// The launcher as a user runs it: statuses, its own errors, options reaching the shim, the
// trace file, and a shim that stays silent on the program's own output.
#include "../support/emulation.h"
#include "../support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = ProcessOutcome;

class LauncherTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("launcher-test-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // evesim ARGS..., with extra environment entries, output captured.
    Outcome evesim(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {EVESIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCaptured(argv, dir, env);
    }

    std::filesystem::path dir;
};

// evesim's arguments from "--" on, for the probe (or another program of the target).
std::vector<std::string> probeCommand(const std::string& program = SHIM_PROBE) {
    std::vector<std::string> args = {"--"};
    for (const std::string& a : eve_test::targetCommand(program))
        args.push_back(a);
    return args;
}

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With the shim of another architecture preloaded, the C library's loader of a helper program
// of the build machine says it ignored the shim: such a run is no run under the shim.
constexpr const char* hostHelperReason =
    "a program of the build machine under a shim built for another architecture";

TEST_F(LauncherTest, PassesTheProgramsStatusOn) {
    EVE_SKIP_UNDER_EMULATION(hostHelperReason);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--", "/bin/sh", "-c", "exit 0"}, 0},
        {{"--", "/bin/sh", "-c", "exit 7"}, 7},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"--", "/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"--", "/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {{"--", "/bin/sh", "-c", "exit 125"}, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome run = evesim(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(LauncherTest, RejectsWhatItCannotRunWith125AndAMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", "--", "true"},
        {"--chip", "EVE_4", "--", "true"},
        {"--chip-id", "12345678", "--", "true"},
        {"--chip-id", "0x123456789", "--", "true"},
        {"--user", "sometimes", "--", "true"},
        {"--tap-delay", "-1", "--", "true"},
        {"--seed", "x", "--", "true"},
        {"--boot-ms", "4294967296", "--", "true"},
        {"--call-us", "", "--", "true"},
        {"--fault", "bogus", "--", "true"},
        {"--fault", "cmd-fault=", "--", "true"},
        {"--fault", "spi-io-after=0", "--", "true"},
        {"--spi-bufsiz", "0", "--", "true"},
        {"--spi-bufsiz", "4096B", "--", "true"},
        {"--spi-device", "/dev/gpiomem", "--", "true"},
        {"--spi-device", "/dev/spidev", "--", "true"},
        {"--spi-device", "/dev/spidev0", "--", "true"},
        {"--spi-device", "/dev/spidev0.", "--", "true"},
        {"--spi-device", "/dev/spidev.1", "--", "true"},
        {"--spi-device", "/dev/spidev0.0.1", "--", "true"},
        {"--cs-gpio", "54", "--", "true"},
        {"--pd-gpio", "5", "--", "true"},
        {"--chip"},
        {"--"},
        {},
        {"--", "/nonexistent/program"},
        {"--trace", "/nonexistent/dir/trace.txt", "--", "true"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome run = evesim(args);
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.err.rfind("evesim: ", 0), 0u) << run.err;
    }
    Outcome shimMissing = evesim({"--", "true"}, {"EVESIM_SHIM=/nonexistent/libevesim_shim.so"});
    EXPECT_EQ(shimMissing.status, 125);
    Outcome help = evesim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--fault NAME"), std::string::npos);
    EXPECT_NE(help.out.find("spi-io-after=N"), std::string::npos);
    EXPECT_NE(help.out.find("--spi-bufsiz N"), std::string::npos);
}

TEST_F(LauncherTest, OptionsReachTheShim) {
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{}, 0, "chipid=0x00011508\n"},
        {{"--chip", "EVE_1"}, 0, "chipid=0x00010108\n"},
        {{"--chip", "EVE_2"}, 0, "chipid=0x00011308\n"},
        {{"--chip-id", "0xDEADBEEF"}, 0, "chipid=0xdeadbeef\n"},
        {{"--fault", "no-spidev"}, 3, "spidev=ENOENT\n"},
        {{"--fault", "spidev-denied"}, 3, "spidev=EACCES\n"},
        {{"--fault", "no-gpiomem"}, 4, "gpiomem=ENOENT\n"},
        {{"--fault", "mmap"}, 5, "mmap=EPERM\n"},
        {{"--fault", "spi-io"}, 6, "transfer=EIO\n"},
        // The probe's third SPI_IOC_MESSAGE is its identification read.
        {{"--fault", "spi-io-after=3"}, 6, "transfer=EIO\n"},
        {{"--fault", "spi-io-after=4"}, 0, "chipid=0x00011508\n"},
        {{"--fault", "silent", "--fault", "no-gpiomem"}, 4, "gpiomem=ENOENT\n"},
        {{"--fault", "silent"}, 0, "chipid=0x00000000\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        SCOPED_TRACE(args.empty() ? "defaults" : args.back());
        for (const std::string& a : probeCommand())
            args.push_back(a);
        Outcome run = evesim(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out) << "the shim must add nothing to the program's output";
        EXPECT_EQ(run.err, "");
    }
    // Settings of an outer run are not inherited; only the options count.
    Outcome clean = evesim(probeCommand(), {"EVESIM_FAULTS=no-spidev", "EVESIM_CHIP=EVE_1"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "chipid=0x00011508\n");
}

TEST_F(LauncherTest, TraceFileHasTimedLinesOfTheRun) {
    auto trace = dir / "trace.txt";
    std::vector<std::string> traced = {"--trace", trace.string()};
    for (const std::string& a : probeCommand())
        traced.push_back(a);
    Outcome run = evesim(traced);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::ifstream in(trace);
    std::vector<std::string> bodies;
    uint64_t last = 0;
    for (std::string line; std::getline(in, line);) {
        size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        uint64_t time = std::stoull(line.substr(0, blank));
        EXPECT_GE(time, last) << line;
        last = time;
        bodies.push_back(line.substr(blank + 1));
    }
    auto has = [&](const std::string& body) {
        return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
    };
    auto opened = [&](const std::string& prefix) {
        return std::any_of(bodies.begin(), bodies.end(), [&](const std::string& b) {
            return b.rfind(prefix, 0) == 0 && std::isdigit(uint8_t(b.back()));
        });
    };
    EXPECT_TRUE(opened("OPEN /dev/gpiomem 0x101002 ")) << "O_RDWR | O_SYNC, a descriptor";
    EXPECT_TRUE(opened("OPEN /dev/spidev0.0 0x2 "));
    EXPECT_TRUE(has("IOCTL MODE32 0"));
    EXPECT_TRUE(has("IOCTL BITS_PER_WORD 8"));
    EXPECT_TRUE(has("IOCTL MAX_SPEED_HZ 3000000"));
    EXPECT_TRUE(has("PAUSE 20000"));
    EXPECT_TRUE(has("GPIO 19 0"));
    EXPECT_TRUE(has("GPIO 5 1"));
    EXPECT_GE(last, 340000u) << "the probe pauses 340 ms of virtual time";
    auto spi = std::count_if(bodies.begin(), bodies.end(), [](const std::string& b) {
        return b.rfind("SPI R 0x0C0000", 0) == 0;
    });
    EXPECT_EQ(spi, 1) << "the identification read, with the chip select released at exit";

    // The per-call cost stamps the first configuration ioctl.
    traced.insert(traced.begin() + 2, {"--call-us", "100"});
    ASSERT_EQ(evesim(traced).status, 0);
    EXPECT_NE(slurpFile(trace).find("\n100 IOCTL MODE32 0\n"), std::string::npos);

    // A run of another program: the trace starts afresh.
    if (eve_test::underEmulation())
        return; // evesim refuses a shim of another architecture for a program of this machine
    ASSERT_EQ(evesim({"--trace", trace.string(), "--", "/bin/true"}).status, 0);
    EXPECT_EQ(slurpFile(trace), "");
}

TEST_F(LauncherTest, RealtimeMakesThePausesReal) {
    // The probe pauses 340 ms; in virtual time that costs next to nothing.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args = {"--realtime"};
    for (const std::string& a : probeCommand())
        args.push_back(a);
    ASSERT_EQ(evesim(args).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(340));
}

TEST_F(LauncherTest, ShimIgnoresValuesItCannotParseAndSaysSoInTheTrace) {
    EVE_SKIP_UNDER_EMULATION(hostHelperReason << " (env)");
    // The launcher refuses bad values, so they are set behind its back, for the program only.
    auto trace = dir / "trace.txt";
    Outcome run = evesim({"--trace", trace.string(), "--", "/usr/bin/env", "EVESIM_CHIP=EVE_9",
                          "EVESIM_FAULTS=no-spidev,bogus", SHIM_PROBE});
    EXPECT_EQ(run.status, 3) << "the known fault still applies";
    EXPECT_EQ(run.out, "spidev=ENOENT\n");
    EXPECT_EQ(run.err, "");
    std::string text = slurpFile(trace);
    EXPECT_NE(text.find(" NOTE ignored EVESIM_CHIP=EVE_9\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" NOTE ignored EVESIM_FAULTS entry bogus\n"), std::string::npos);
    EXPECT_NE(text.find(" FAULT no-spidev\n"), std::string::npos);
}

// What evesim writes must be a regular file (or for --frames a directory), reached through
// links if need be: a node, FIFO or socket is refused before the program starts, and stays as
// it was.
TEST_F(LauncherTest, WritesOnlyRegularFilesAndDirectories) {
    const auto node = dir / "null", fifo = dir / "fifo", socketFile = dir / "socket";
    const bool haveNode = mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mknod(socketFile.c_str(), S_IFSOCK | 0644, 0), 0);
    std::filesystem::create_symlink(node, dir / "link-to-node");
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    std::ofstream(dir / "plain") << "kept\n";

    struct Case {
        std::string option, value, says;
    };
    std::vector<Case> cases = {
        {"--screenshot", "/dev/null", "/dev/null is a character device"},
        {"--trace", fifo.string(), "is a FIFO"},
        {"--screenshot", socketFile.string(), "is a socket"},
        {"--frames", fifo.string(), "it is a FIFO"},
        {"--frames", (dir / "plain").string(), "it is a regular file"},
        {"--screenshot", dir.string(), "is a directory"},
        {"--frames", "--", "--frames needs a directory"},
        {"--trace", "--", "--trace needs a file name"},
        {"--trace", (dir / "loop-a").string(), "too many levels of symbolic links"},
    };
    if (haveNode) {
        cases.push_back({"--trace", node.string(), "is a character device"});
        cases.push_back({"--screenshot", (dir / "link-to-node").string(),
                         node.string() + " is a character device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        Outcome run = evesim(Args{c.option, c.value} + probeCommand());
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "") << "the program must not have run";
        EXPECT_EQ(run.err.rfind("evesim: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    struct stat status {};
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    if (haveNode) {
        ASSERT_EQ(lstat(node.c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the node must survive";
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link-to-node"));
    }
    EXPECT_EQ(slurpFile(dir / "plain"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // A stale frame that is no regular file is not removed, nor written over.
    const auto frames = dir / "frames";
    std::filesystem::create_directories(frames);
    ASSERT_EQ(mkfifo((frames / "frame-00001.png").c_str(), 0644), 0);
    Outcome stale = evesim(Args{"--frames", frames.string()} + probeCommand());
    EXPECT_EQ(stale.status, 125);
    EXPECT_NE(stale.err.find("frame-00001.png is a FIFO"), std::string::npos) << stale.err;
    EXPECT_TRUE(std::filesystem::is_fifo(frames / "frame-00001.png"));
}

// A link to a regular file is written through: the file gets the output, the link stays a link
// (a rename over it would have replaced the link with a file).
TEST_F(LauncherTest, WritesThroughLinksToRegularFiles) {
    std::filesystem::create_directories(dir / "real");
    std::ofstream(dir / "real" / "shot.png") << "old";
    std::ofstream(dir / "real" / "trace") << "old";
    std::filesystem::create_symlink("real/shot.png", dir / "shot-link");
    std::filesystem::create_symlink(dir / "real" / "trace", dir / "trace-link");
    std::filesystem::create_symlink(dir / "real" / "missing.png", dir / "dangling");
    for (const char* link : {"shot-link", "dangling"}) {
        SCOPED_TRACE(link);
        Outcome run = evesim(
            Args{"--screenshot", (dir / link).string(), "--trace", (dir / "trace-link").string()} +
            probeCommand());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "trace-link"));
        const auto target = std::filesystem::canonical(dir / link);
        EXPECT_EQ(slurpFile(target).substr(0, 4), "\x89PNG");
        EXPECT_NE(slurpFile(dir / "real" / "trace").find("OPEN /dev/spidev0.0"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    }
    // The shim's own writer follows a link too, when it is handed one behind evesim's back.
    if (eve_test::underEmulation())
        return; // env is a program of the build machine
    std::filesystem::remove(dir / "real" / "shot.png");
    Outcome behind = evesim(
        {"--", "/usr/bin/env", "EVESIM_SCREENSHOT=" + (dir / "shot-link").string(), SHIM_PROBE});
    ASSERT_EQ(behind.status, 0) << behind.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "shot-link"));
    EXPECT_EQ(slurpFile(dir / "real" / "shot.png").substr(0, 4), "\x89PNG");
}

// cmd-fault names a command of the chosen generation, in any letter case, and then fires; a name
// the generation lacks is refused with the generation's list.
TEST_F(LauncherTest, CommandFaultsNameACommandOfTheGeneration) {
    struct Refused {
        std::vector<std::string> options;
        std::string says;
    };
    const Refused refused[] = {
        {{"--fault", "cmd-fault=calibrat"}, "EVE_3 has no coprocessor command 'CALIBRAT'"},
        {{"--chip", "EVE_1", "--fault", "cmd-fault=FLASHREAD"},
         "EVE_1 has no coprocessor command 'FLASHREAD'"},
        {{"--fault", "cmd-fault=FLASHREAD", "--chip", "EVE_2"}, "EVE_2 has no"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.says);
        Outcome run = evesim(c.options + probeCommand());
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" CALIBRATE "), std::string::npos) << "the list of commands";
    }
    EXPECT_EQ(
        evesim(Args{"--chip", "EVE_1", "--fault", "cmd-fault=csketch"} + probeCommand()).status, 0);
    EXPECT_EQ(
        evesim(Args{"--chip", "EVE_3", "--fault", "cmd-fault=csketch"} + probeCommand()).status, 0)
        << "EVE_3's name for it is DEPRECATED_CSKETCH; the first name still reaches it";

    // The calibration faults whatever the spelling, so the run ends with the program's status 3.
    for (const char* spelling : {"cmd-fault=calibrate", "cmd-fault=Cmd_Calibrate"}) {
        SCOPED_TRACE(spelling);
        const auto trace = dir / "trace";
        Outcome run =
            evesim(Args{"--fault", spelling, "--trace", trace.string()} + probeCommand(QX_PROGRAM) +
                   Args{"--settings", (dir / "s.ini").string()});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(slurpFile(trace).find(" FAULT coprocessor: "), std::string::npos);
    }
}

// A copy of the shim with the bytes at `offset` replaced.
std::filesystem::path patchedShim(const std::filesystem::path& dir, const char* name, size_t offset,
                                  const std::string& bytes, size_t keep = 0) {
    std::string image = slurpFile(SHIM_LIBRARY);
    image.replace(offset, bytes.size(), bytes);
    if (keep)
        image.resize(keep);
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << image;
    return path;
}

std::string le16(uint16_t v) {
    return {char(v & 0xFF), char(v >> 8)};
}

// A shim the dynamic loader would not preload leaves the program on the real nodes: evesim reads
// the file's ELF header first and refuses it before the program runs.
TEST_F(LauncherTest, RefusesAShimTheLoaderWouldNotPreload) {
    const std::string image = slurpFile(SHIM_LIBRARY);
    ASSERT_GT(image.size(), 64u);
    const uint16_t machine = uint16_t(uint8_t(image[18]) | uint8_t(image[19]) << 8);
    const uint16_t otherMachine = machine == EM_S390 ? EM_X86_64 : EM_S390;
    const char otherClass = image[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    std::ofstream(dir / "text.so") << "not a library\n";
    struct Case {
        std::filesystem::path shim;
        std::string says;
    };
    const Case cases[] = {
        {dir / "text.so", "it is no ELF file"},
        {patchedShim(dir, "short.so", 0, "", 24), "cut short"},
        {patchedShim(dir, "exec.so", 16, le16(ET_EXEC)), "a program, not a shared library"},
        {patchedShim(dir, "machine.so", 18, le16(otherMachine)), "is built for "},
        {patchedShim(dir, "class.so", EI_CLASS, std::string(1, otherClass)),
         "evesim: the device shim"},
        {SHIM_PROBE, "a program, not a shared library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shim.filename().string());
        Outcome run = evesim(probeCommand(), {"EVESIM_SHIM=" + c.shim.string()});
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "") << "the program must not have run";
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    Outcome good = evesim(probeCommand(), {std::string("EVESIM_SHIM=") + SHIM_LIBRARY});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "chipid=0x00011508\n");
}

// Files stop growing at 8 KiB for evesim and the program (SIGXFSZ ignored, so the write fails
// with EFBIG as on a full disk); the shim's GPIO page still fits.
void limitFileSize() {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// An output that could not be written is reported by evesim, and is its error (125) when the
// program itself succeeded; the program's own failure status still wins.
TEST_F(LauncherTest, ATraceLostToAFullDiskIsReported) {
    EVE_SKIP_UNDER_EMULATION("qemu-user does not keep an ignored SIGXFSZ for its guest, so the "
                             "write past the limit kills the program instead of failing");
    const auto trace = dir / "trace";
    const std::vector<std::string> settings = {"--settings", (dir / "s.ini").string()};
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {{{}, 125}, {{"--user", "bad"}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::vector<std::string> argv = Args{EVESIM_BIN, "--trace", trace.string()} +
                                              c.options + probeCommand(QX_PROGRAM) + settings;
        Outcome run = runCaptured(argv, dir, {}, {}, limitFileSize);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("evesim: cannot write the trace " + trace.string() + ": "),
                  std::string::npos)
            << run.err;
        const std::string message = "cannot write the trace";
        EXPECT_EQ(run.err.find(message), run.err.rfind(message)) << "once, not per write";
    }
}

// A frame that cannot be written (its temporary file's name is taken by a directory).
TEST_F(LauncherTest, AFrameThatCannotBeWrittenIsReported) {
    const std::vector<std::string> settings = {"--settings", (dir / "s.ini").string()};
    const auto frames = dir / "frames";
    std::filesystem::create_directories(frames / "frame-00002.png.part");
    Outcome run = evesim(Args{"--frames", frames.string()} + probeCommand(QX_PROGRAM) + settings);
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.err.find("evesim: cannot write " + (frames / "frame-00002.png").string()),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::exists(frames / "frame-00003.png")) << "later frames still come";
}

// The shim's own descriptors never take 0, 1 or 2: a program started with standard input and
// error closed finds them closed, and what it writes there goes nowhere near the trace.
TEST_F(LauncherTest, ShimDescriptorsStayOffTheStandardOnes) {
    EVE_SKIP_UNDER_EMULATION(hostHelperReason);
    const auto trace = dir / "trace";
    Outcome run = runCaptured(
        {EVESIM_BIN, "--trace", trace.string(), "--", "/bin/sh", "-c",
         "readlink /proc/$$/fd/0 /proc/$$/fd/2; echo into-0 >&0; echo into-2 >&2; exit 0"},
        dir, {}, {}, [] {
            close(0);
            close(2);
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "") << "descriptors 0 and 2 must be closed in the program";
    EXPECT_EQ(slurpFile(trace).find("into-"), std::string::npos);
}

} // namespace
