// The launcher as a user runs it: statuses, its own errors, options reaching the shim, the
// trace file, and a shim that stays silent on the program's own output.
#include "../support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

TEST_F(LauncherTest, PassesTheProgramsStatusOn) {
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
        args.insert(args.end(), {"--", SHIM_PROBE});
        Outcome run = evesim(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out) << "the shim must add nothing to the program's output";
        EXPECT_EQ(run.err, "");
    }
    // Settings of an outer run are not inherited; only the options count.
    Outcome clean = evesim({"--", SHIM_PROBE}, {"EVESIM_FAULTS=no-spidev", "EVESIM_CHIP=EVE_1"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "chipid=0x00011508\n");
}

TEST_F(LauncherTest, TraceFileHasTimedLinesOfTheRun) {
    auto trace = dir / "trace.txt";
    Outcome run = evesim({"--trace", trace.string(), "--", SHIM_PROBE});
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
    ASSERT_EQ(evesim({"--trace", trace.string(), "--call-us", "100", "--", SHIM_PROBE}).status, 0);
    EXPECT_NE(slurpFile(trace).find("\n100 IOCTL MODE32 0\n"), std::string::npos);

    // A run of another program: the trace starts afresh.
    ASSERT_EQ(evesim({"--trace", trace.string(), "--", "/bin/true"}).status, 0);
    EXPECT_EQ(slurpFile(trace), "");
}

TEST_F(LauncherTest, RealtimeMakesThePausesReal) {
    // The probe pauses 340 ms; in virtual time that costs next to nothing.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(evesim({"--realtime", "--", SHIM_PROBE}).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(340));
}

TEST_F(LauncherTest, ShimIgnoresValuesItCannotParseAndSaysSoInTheTrace) {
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

} // namespace
