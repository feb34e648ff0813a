// The raw client under the launcher, for every generation: it must get through all its steps,
// and the trace must show what it claims (the wake sequence, the identification, the burst over
// the ring's end, taps that the printed coefficients map onto their dots, the fault). The client
// must also stop at the step that goes wrong, or its passing would prove nothing.
#include "emulation.h"
#include "run_process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Outcome : ProcessOutcome {
    std::vector<TraceEvent> trace;
};

Words split(const std::string& line) {
    Words words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

uint32_t number(const std::string& text) {
    return uint32_t(std::stoul(text, nullptr, 0));
}

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// evesim OPTIONS --trace FILE -- sim_raw_client GENERATION [BUFSIZ]
Outcome runClient(const std::vector<std::string>& options, const std::string& generation,
                  const std::string& bufsiz = "") {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("sim-client-" + std::to_string(getpid()) + "-" +
         std::to_string(testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const auto trace = dir / "trace";
    std::vector<std::string> args = {EVESIM_BIN};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& a : {std::string("--trace"), trace.string(), std::string("--")})
        args.push_back(a);
    for (const std::string& a : eve_test::targetCommand(RAW_CLIENT))
        args.push_back(a);
    args.push_back(generation);
    if (!bufsiz.empty())
        args.push_back(bufsiz);
    Outcome run;
    static_cast<ProcessOutcome&>(run) = runCaptured(args, dir);
    run.trace = Trace_Read(trace);
    std::filesystem::remove_all(dir);
    return run;
}

std::vector<TraceEvent> linesOf(const Outcome& run, const std::string& keyword) {
    return Trace_OfKind(run.trace, keyword);
}

// The words after KEY on the client's output line that starts with it.
Words printed(const Outcome& run, const std::string& key) {
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + " ", 0) == 0)
            return split(line.substr(key.size()));
    return {};
}

struct Generation {
    const char* name;
    uint32_t chipId;   // the launcher's default for the generation
    const char* regId; // REG_ID's address as the trace shows it
    friend std::ostream& operator<<(std::ostream& os, const Generation& g) { return os << g.name; }
};

class ClientTest : public testing::TestWithParam<Generation> {};

TEST_P(ClientTest, PassesEveryStepAndTheTraceAgrees) {
    const Generation& gen = GetParam();
    const Outcome run = runClient({"--chip", gen.name}, gen.name);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("done\n")) << run.out;
    EXPECT_EQ(run.err, "");

    // Wake: exactly the three host commands, after the power-down line went low and high again.
    const size_t none = run.trace.size();
    size_t low = none, high = none, firstHost = none;
    for (size_t i = 0; i < run.trace.size(); ++i) {
        const TraceEvent& e = run.trace[i];
        if (e.kind == "GPIO" && e.fields.size() == 2 && e.fields[0] == "19")
            (e.fields[1] == "0" ? low : high) = i;
        if (e.kind == "HOST" && firstHost == none)
            firstHost = i;
    }
    EXPECT_LT(low, high);
    EXPECT_LT(high, firstHost);
    EXPECT_NE(firstHost, none);
    Words hosts;
    for (const TraceEvent& e : linesOf(run, "HOST"))
        hosts.push_back(e.fields[0] + " " + e.fields[1]);
    EXPECT_EQ(hosts, (Words{"0x44 CLKEXT", "0x62 CLKSEL", "0x00 ACTIVE"}));

    // Identification and REG_ID as they went over the wire, and as the client read them.
    Words idRead, regIdRead;
    for (const TraceEvent& e : linesOf(run, "SPI")) {
        const Words& f = e.fields;
        if (f[0] == "R" && f[1] == "0x0C0000")
            idRead = Words(f.begin() + 2, f.end());
        if (f[0] == "R" && f[1] == gen.regId && f.size() > 4 && f[4] == "7c")
            regIdRead = Words(f.begin() + 2, f.end());
    }
    Words id = {"CHIP_ID", "4"};
    for (int i = 0; i < 4; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", gen.chipId >> (8 * i) & 0xFF);
        id.push_back(byte);
    }
    EXPECT_EQ(idRead, id);
    EXPECT_EQ(printed(run, "chip-id"), Words{hex8(gen.chipId)});
    EXPECT_EQ(regIdRead, (Words{"REG_ID", "4", "7c", "00", "00", "00"}));
    EXPECT_EQ(printed(run, "reg-id"), Words{"0x7C"});

    // The coprocessor ran what the client sent, in order; the burst's filler aside, whose
    // commands must sit from 0xFA0 to the ring's end and go on after the wrap.
    Words commands, fillerAt;
    for (const TraceEvent& e : linesOf(run, "CMD")) {
        if (e.fields[1] == "FGCOLOR")
            fillerAt.push_back(e.fields[0]);
        else
            commands.push_back(e.fields[0] + " " + e.fields[1]);
    }
    const Words sent = {"0x000 DLSTART", "0x010 SWAP",    "0x014 INFLATE", "0x1A0 GETPTR",
                        "0xFF8 MEMSET",  "0x068 DLSTART", "0x074 TEXT",    "0x094 CALIBRATE",
                        "0x000 DLSTART", "0x008 SWAP"};
    EXPECT_EQ(commands, sent);
    for (const char* offset : {"0xFA0", "0xFF0", "0x008", "0x060"})
        EXPECT_NE(std::find(fillerAt.begin(), fillerAt.end(), offset), fillerAt.end()) << offset;
    bool memset = false;
    for (const TraceEvent& e : linesOf(run, "CMD"))
        memset =
            memset || e.fields == Words{"0xFF8", "MEMSET", "ptr=0x10000", "value=0xA5", "num=64"};
    EXPECT_TRUE(memset);

    // The only fault is the one the unknown command provoked.
    const std::vector<TraceEvent> faults = linesOf(run, "FAULT");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fields,
              (Words{"coprocessor:", "unknown", "command", "0xFFFFFF7F", "at", "0x09C"}));
}

// The six coefficients the client read and printed are the model's, and they map each raw tap
// onto its dot: a client that read the wrong registers or words would not.
TEST_P(ClientTest, CoefficientsMapTheTapsOntoTheDots) {
    const Generation& gen = GetParam();
    const Outcome run = runClient({"--chip", gen.name, "--seed", "7"}, gen.name);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(printed(run, "calibrate"), (Words{"result", "1"}));

    // CAL TAP i dotx doty rawx rawy; CAL RESULT r A B C D E F
    std::vector<Words> taps;
    Words result;
    for (const TraceEvent& e : linesOf(run, "CAL")) {
        if (e.fields[0] == "TAP")
            taps.push_back(e.fields);
        else
            result = e.fields;
    }
    ASSERT_EQ(taps.size(), 3u);
    ASSERT_EQ(result.size(), 8u);
    EXPECT_EQ(result[1], "1");

    int64_t c[6];
    for (int i = 0; i < 6; ++i) {
        const Words value = printed(run, std::string("transform ") + char('A' + i));
        ASSERT_EQ(value.size(), 1u) << run.out;
        EXPECT_EQ(value[0], result[2 + i]) << char('A' + i);
        c[i] = int32_t(number(value[0]));
    }
    for (const Words& tap : taps) {
        SCOPED_TRACE(tap[1]);
        const double rawX = number(tap[4]), rawY = number(tap[5]);
        EXPECT_NEAR((c[0] * rawX + c[1] * rawY + c[2]) / 65536.0, number(tap[2]), 1.0);
        EXPECT_NEAR((c[3] * rawX + c[4] * rawY + c[5]) / 65536.0, number(tap[3]), 1.0);
    }
}

// A board whose spidev buffer was raised takes longer messages; the refusal still comes once the
// records' shares (each rounded up to 128 bytes) pass it, with a note in the trace.
TEST(DriverBuffer, FollowsTheBufsizOfTheBoard) {
    const Outcome run = runClient({"--chip", "EVE_1", "--spi-bufsiz", "65536"}, "EVE_1", "65536");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(printed(run, "bufsiz"), (Words{"65536", "ok"}));
    bool noted = false;
    for (const TraceEvent& e : linesOf(run, "NOTE"))
        noted = noted ||
                e.fields == Words{"SPI",     "message", "sends", "65664",  "bytes",   "(records",
                                  "rounded", "up",      "to",    "128)",   "from",    "spidev's",
                                  "buffer",  "of",      "65536", "bytes:", "EMSGSIZE"};
    EXPECT_TRUE(noted);
}

INSTANTIATE_TEST_SUITE_P(Generations, ClientTest,
                         testing::Values(Generation{"EVE_1", 0x00010108, "0x102400"},
                                         Generation{"EVE_2", 0x00011308, "0x302000"},
                                         Generation{"EVE_3", 0x00011508, "0x302000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case breaks one thing; the client must stop at that step with its message and status 2.
TEST(ClientFailures, StopAtTheStepThatGoesWrong) {
    struct Case {
        std::vector<std::string> options;
        const char* generation;
        const char* failure;
        const char* bufsiz = "";
    };
    const Case cases[] = {
        {{"--fault", "no-spidev"}, "EVE_3", "FAILED open: /dev/spidev0.0: "},
        {{"--chip", "EVE_2", "--fault", "silent"}, "EVE_2", "FAILED wake: REG_ID (0x302000)"},
        {{"--chip", "EVE_3", "--chip-id", "0x00011308"},
         "EVE_3",
         "FAILED identification: 0x00011308 is no EVE_3 controller"},
        {{"--chip", "EVE_1", "--fault", "cmd-fault=INFLATE"},
         "EVE_1",
         "FAILED inflate: coprocessor fault"},
        {{"--chip", "EVE_2", "--user", "bad"},
         "EVE_2",
         "FAILED calibrate: the controller rejected the taps"},
        // A client that counts on a raised buffer meets the driver's default.
        {{"--chip", "EVE_3"}, "EVE_3", "FAILED bufsiz: SPI transfer: Message too long", "8192"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        const Outcome run = runClient(c.options, c.generation, c.bufsiz);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        const size_t last = run.out.rfind("FAILED");
        ASSERT_NE(last, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(last).rfind(c.failure, 0), 0u) << run.out;
        EXPECT_EQ(run.out.find("done"), std::string::npos);
    }
}

} // namespace
