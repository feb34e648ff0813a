// The client built with 64-bit time_t under the launcher. On a 32-bit target (the armhf suite,
// under qemu-user) it reaches the C library's *_time64 entry points; on a 64-bit one the same
// source is the plain case, and passes the same way.
#include "emulation.h"
#include "run_process.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

TEST(Time64Client, IsServedLikeAnyOther) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("time64-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path trace = dir / "trace";
    const ProcessOutcome run = runCaptured(
        eve_test::evesimCommand(EVESIM_BIN, {"--trace", trace.string()}, TIME64_CLIENT), dir);
    const std::vector<TraceEvent> events = Trace_Read(trace);
    fs::remove_all(dir);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The clock read the virtual time the pauses moved on, to the millisecond, and the chip
    // answered through the 64-bit ioctl.
    EXPECT_EQ(run.out, "time_t 64 bits, off_t 64 bits\nspeed 3000000\nslept 3000 ms\n"
                       "reg-id 0x7C\nchip-id 0x00011508\n");
    std::vector<std::string> pauses;
    for (const TraceEvent& e : Trace_OfKind(events, "PAUSE"))
        pauses.push_back(e.fields.at(0));
    EXPECT_EQ(pauses, (std::vector<std::string>{"2000000", "1000000"}))
        << "both pauses taken in virtual time";
}
