// Programs nobody here wrote, as Debian ships them (python3-spidev, python3-periphery,
// spi-tools), against the launcher: each reads spidev's settings back, sets its clock, wakes the
// controller, reads REG_ID and the identification word and round-trips RAM_G, with the module
// on the driver's chip select CE0 and on a GPIO line the client drives through /dev/gpiomem.
// spi-tools runs every message as a process of its own, so its run also shows that the board
// outlives each program of the session.
#include "emulation.h"
#include "foreign_program.h"
#include "run_process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* python = "/usr/bin/python3";

struct Client {
    const char* script;
    const char* needs; // what Debian's package installs, looked for before the run
    // What the client prints of spidev's settings: as a Pi's driver has them before anybody
    // sets one (mode 0, 8-bit words, MSB first, the device tree's 125 MHz), or as periphery
    // reads them back right after the open that set its clock; then the new clock read back.
    const char* settings;
    // spi-tools runs every message as a process of its own; the board's time moves on only in
    // the programs that use it, so a short boot keeps the number of REG_ID polls small.
    std::vector<std::string> options;
    bool processPerMessage;
    friend std::ostream& operator<<(std::ostream& os, const Client& c) { return os << c.script; }
};

struct Wiring {
    const char* name;
    std::vector<std::string> options;
    const char* argument;
    friend std::ostream& operator<<(std::ostream& os, const Wiring& w) { return os << w.name; }
};

const Client kClients[] = {
    {"spidev_client.py",
     "/usr/lib/python3/dist-packages/spidev.cpython",
     "settings mode=0 bits=8 lsb=0 speed=125000000\nspeed 3000000\n",
     {},
     false},
    {"periphery_client.py",
     "/usr/lib/python3/dist-packages/periphery/spi.py",
     "settings mode=0 bits=8 lsb=0 speed=3000000\n",
     {},
     false},
    {"spi_tools_client.py",
     "/usr/bin/spi-pipe",
     "settings mode=0 bits=8 lsb=0 speed=125000000\n",
     {"--boot-ms", "1"},
     true},
};

const Wiring kWirings[] = {
    {"CE0", {"--cs-gpio", "8"}, "ce0"},
    {"GPIO5", {}, "5"},
};

bool installed(const std::string& prefix) {
    const fs::path path(prefix);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error))
        if (entry.path().string().starts_with(prefix))
            return true;
    return false;
}

class ThirdPartyClient : public testing::TestWithParam<std::tuple<Client, Wiring>> {};

TEST_P(ThirdPartyClient, WakesTheControllerAndRoundTripsRamG) {
    EVE_SKIP_UNDER_EMULATION("the Debian clients are programs of the build machine, which "
                             "evesim will not run under a shim of another architecture");
    const auto& [client, wiring] = GetParam();
    ASSERT_TRUE(installed(client.needs))
        << client.needs << " is missing: scripts/deps.sh installs the package";

    const fs::path dir = fs::temp_directory_path() / ("third-party-" + std::to_string(getpid()) +
                                                      "-" + client.script + "-" + wiring.name);
    fs::create_directories(dir);
    const fs::path trace = dir / "trace";
    std::vector<std::string> argv = {EVESIM_BIN, "--trace", trace.string()};
    argv.insert(argv.end(), wiring.options.begin(), wiring.options.end());
    argv.insert(argv.end(), client.options.begin(), client.options.end());
    for (const std::string& a :
         {std::string("--"), std::string(python), std::string(CLIENT_DIR "/") + client.script,
          std::string(wiring.argument)})
        argv.push_back(a);
    const ProcessOutcome run =
        runCaptured(argv, dir, {"PYTHONDONTWRITEBYTECODE=1", notTheirLeaks()});
    const std::vector<TraceEvent> events = Trace_Read(trace);
    fs::remove_all(dir);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::string(client.settings) +
                           "reg-id 0x7C\nchip-id 0x00011508\nram-g 256 bytes ok\n")
        << run.err;

    // What went over the wire: one wake, the identification as the chip sent it.
    std::vector<std::string> hosts, ids;
    for (const TraceEvent& e : Trace_OfKind(events, "HOST"))
        hosts.push_back(e.fields.at(0) + " " + e.fields.at(1));
    EXPECT_EQ(hosts, std::vector<std::string>{"0x00 ACTIVE"});
    for (const TraceEvent& e : Trace_OfKind(events, "SPI"))
        if (e.fields.size() > 1 && e.fields[0] == "R" && e.fields[1] == "0x0C0000")
            ids.push_back(Trace_Untimed(e));
    EXPECT_EQ(ids, std::vector<std::string>{"SPI R 0x0C0000 CHIP_ID 4 08 15 01 00"});

    // spi-pipe: the wake, every REG_ID poll, the identification and RAM_G each a process.
    const auto pipes = std::count_if(events.begin(), events.end(), [](const TraceEvent& e) {
        return e.kind == "PROCESS" && e.fields.size() == 2 && e.fields[1] == "spi-pipe";
    });
    if (client.processPerMessage)
        EXPECT_GE(pipes, 5) << "one spi-pipe process per message";
    else
        EXPECT_EQ(pipes, 0);
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyClient,
                         testing::Combine(testing::ValuesIn(kClients), testing::ValuesIn(kWirings)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).script;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name + "On" + std::get<1>(info.param).name;
                         });

} // namespace
