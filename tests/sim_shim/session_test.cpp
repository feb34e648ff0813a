// One board per evesim session: what one program leaves on the controller the next one finds,
// one program at a time holds it, every evesim has a board of its own, one trace marks each
// process's turn; and the signals evesim passes on to the program.
#include "../sim_client/foreign_program.h"
#include "../support/emulation.h"
#include "../support/run_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = ProcessOutcome;

// The shells of these runs are programs of the build machine: under a shim of another
// architecture they are no run under the shim.
constexpr const char* hostShell = "a shell of the build machine under a shim built for another "
                                  "architecture";

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        EVE_SKIP_UNDER_EMULATION(hostShell);
        dir = std::filesystem::temp_directory_path() /
              ("session-test-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "tmp");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // evesim [options] -- /bin/sh -c SCRIPT, with "P" in the script standing for the probe;
    // the session directory goes below dir/tmp.
    Outcome session(const std::string& script, std::vector<std::string> options = {},
                    std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {EVESIM_BIN};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", "P=" BOARD_PROBE "; " + script});
        env.push_back("TMPDIR=" + (dir / "tmp").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
        return runCaptured(argv, dir, env);
    }
    bool sessionsLeft() const { return !std::filesystem::is_empty(dir / "tmp"); }

    std::filesystem::path dir;
};

TEST_F(SessionTest, TheNextProgramFindsTheControllerAsTheLastOneLeftIt) {
    const auto trace = dir / "trace.txt";
    Outcome run = session("$P wake && $P write 0x1000 0xCAFE1234 && sleep 1 && $P read 0x1000 && "
                          "$P read 0x0C0000",
                          {"--trace", trace.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0x1000=0xcafe1234\n0x0C0000=0x00011508\n")
        << "woken in one process, written in the next, read in two more";
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(sessionsLeft()) << "evesim removes its session";

    // One trace: time first on every line and never running backwards, and each of the four
    // probes' turns opened by a PROCESS line naming it (sleep has one of its own).
    std::istringstream lines(slurpFile(trace));
    const std::regex form(R"((\d+) ([A-Z]+)( .*)?)"), process(R"(\d+ PROCESS (\d+) board_probe)");
    std::vector<std::string> pids;
    std::vector<uint64_t> turns;
    uint64_t last = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const uint64_t t = std::stoull(m[1]);
        EXPECT_GE(t, last) << line;
        last = t;
        if (std::regex_match(line, m, process)) {
            pids.push_back(m[1]);
            turns.push_back(t);
        }
    }
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 4u);
    EXPECT_GE(turns[1], 340000u) << "the clock goes on past the waking program's 340 ms";
    EXPECT_GE(turns[2], turns[1] + 1000000) << "and past the second the shell slept";

    // The next evesim is another session: a new board, asleep.
    Outcome next = session("$P wake && $P read 0x1000");
    EXPECT_EQ(next.out, "0x1000=0x00000000\n");
}

TEST_F(SessionTest, TheSpidevModeOneProgramSetIsTheNextOnes) {
    const Outcome fresh = session("$P mode");
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    const Outcome run = session("$P mode 3 && $P mode");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string set = run.out.substr(0, run.out.find('\n') + 1);
    EXPECT_NE(set, fresh.out) << "the probe set a mode other than the default";
    EXPECT_EQ(run.out, set + set) << "the driver keeps its mode between programs";
}

TEST_F(SessionTest, OneProgramAtATimeHoldsTheBoardAndASecondIsToldWhich) {
    Outcome run = session("$P wake && $P hold $P read 0x0C0000 && $P read 0x0C0000 && "
                          "$P fork-read 0x0C0000");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "gpiomem=EBUSY\nchild=3\n0x0C0000=0x00011508\n"
                       "transfer=EBUSY\nchild=6\n0x0C0000=0x00011508\n")
        << "refused while the first holds the board (a child started by it, or forked with "
           "its descriptors), served once it has ended";
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex(R"(^evesim: the simulated board is in use by process \d+ )"
                            R"(\(board_probe\) of this session)")))
        << run.err;
}

TEST_F(SessionTest, AnOpenOfTheNodeThatFailedHoldsNoBoard) {
    // Refused opens of both nodes (the flags of a file to create, of a directory), then a child
    // that uses the board while the program that was refused still runs.
    const Outcome run = session(R"(python3 -c 'import os, subprocess, sys
for path in ("/dev/spidev0.0", "/dev/gpiomem"):
    for flags in (os.O_CREAT | os.O_EXCL, os.O_DIRECTORY):
        try:
            os.open(path, os.O_RDWR | flags)
            sys.exit(path + " opened")
        except (FileExistsError, NotADirectoryError):
            pass
sys.exit(subprocess.run([sys.argv[1], "wake"]).returncode)' "$P" && $P read 0x0C0000)",
                                {}, {notTheirLeaks()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "0x0C0000=0x00011508\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(SessionTest, AForkedChildsTraceLinesStayInItsOwnTurns) {
    // Parent and child pause at once, 1 ms and 2 ms: each length must appear only in the turns
    // of the one process that paused it, however the two processes' calls interleave.
    const auto trace = dir / "trace.txt";
    const Outcome run = session("$P fork-pauses 3000", {"--trace", trace.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "child=0\n");
    std::map<std::string, std::set<std::string>> turnsOf; // pause length -> processes
    std::istringstream lines(slurpFile(trace));
    const std::regex process(R"(\d+ PROCESS (\d+) .*)"), pause(R"(\d+ PAUSE (\d+))");
    std::string turn;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, process))
            turn = m[1];
        else if (std::regex_match(line, m, pause))
            turnsOf[m[1]].insert(turn);
    }
    ASSERT_EQ(turnsOf.size(), 2u) << slurpFile(trace).substr(0, 2000);
    EXPECT_EQ(turnsOf["1000"].size(), 1u)
        << "the parent's pauses, in more than one process's turns";
    EXPECT_EQ(turnsOf["2000"].size(), 1u) << "the child's pauses, in more than one process's turns";
    EXPECT_NE(turnsOf["1000"], turnsOf["2000"]);
}

TEST_F(SessionTest, TwoEvesimsRunningAtOnceHaveABoardEach) {
    // Inside a session whose board holds a word, another evesim starts its own session and
    // reads its own, fresh controller: neither refused nor given the outer one.
    Outcome run = session("$P wake && $P write 0x1000 0x11 && $P hold " EVESIM_BIN
                          " -- /bin/sh -c \"$P wake && $P read 0x1000\" && $P read 0x1000");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0x1000=0x00000000\nchild=0\n0x1000=0x00000011\n");
    EXPECT_FALSE(sessionsLeft());
}

TEST_F(SessionTest, AProgramAfterTheCalibrationReadsTheTransformItStored) {
    std::string script = QX_BIN;
    for (uint32_t a = 0x302150; a <= 0x302164; a += 4)
        script += " && $P read " + std::to_string(a);
    Outcome run = session(script);
    ASSERT_EQ(run.status, 0) << run.err;
    // The calibration logs "TransformA <unsigned value>" ... on stderr.
    std::vector<uint32_t> logged, read;
    const std::regex key(R"(Transform[A-F] (\d+))"), word(R"(\d+=0x([0-9a-f]{8}))");
    for (std::sregex_iterator i(run.err.begin(), run.err.end(), key), end; i != end; ++i)
        logged.push_back(uint32_t(std::stoul((*i)[1])));
    for (std::sregex_iterator i(run.out.begin(), run.out.end(), word), end; i != end; ++i)
        read.push_back(uint32_t(std::stoul((*i)[1], nullptr, 16)));
    ASSERT_EQ(logged.size(), 6u) << run.err;
    EXPECT_EQ(read, logged);
    EXPECT_NE(logged[0], 0x10000u) << "not the transform after reset";
}

// evesim ARGS with the program's stdout on a pipe: signalled once the program says "ready".
int signalledRun(int signal) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(EVESIM_BIN, EVESIM_BIN, "--", BOARD_PROBE, "wait-signal", nullptr);
        _exit(99);
    }
    close(out[1]);
    char ready[6] = {};
    size_t got = 0;
    while (got < sizeof ready) {
        const ssize_t n = read(out[0], ready + got, sizeof ready - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(out[0]);
    if (std::string(ready, got) == "ready\n")
        kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Signals, EvesimPassesThemToTheProgramAndItsStatusBack) {
    EVE_SKIP_UNDER_EMULATION("evesim and the probe are started directly");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(signalledRun(signal), 40 + signal) << "the program's own status";
    }
}

} // namespace
