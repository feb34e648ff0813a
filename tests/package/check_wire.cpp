// check_wire EVESIM SHIM WIRE_CLIENT WORK_DIR
//
// Runs the consumer's wire_client under the installed evesim (EVESIM, whose device shim SHIM must
// have been installed) and judges the wire by the trace (grammar in sim/trace-format.md):
// register accesses, host commands and the command ring on EVE_3 byte for byte, the encoders
// read back on every generation, the generation reports of calls a generation lacks, and the
// messages of missing devices. Prints what passed; exit 1 with the first difference otherwise.
#include "run_process.h"
#include "trace.h"
#include "wire.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Paths {
    fs::path evesim, shim, client, work;
};
Paths paths;

struct Run {
    int status = -1;
    std::string out, err;
    std::vector<TraceEvent> trace;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "check_wire: %s\n", what.c_str());
    std::exit(1);
}

// wire_client CLIENT... under the installed evesim with SIM... and a trace.
Run simulate(const Lines& sim, const Lines& client) {
    const fs::path trace = paths.work / "wire.trace";
    fs::remove(trace);
    Lines options = {"--trace", trace.string()};
    options.insert(options.end(), sim.begin(), sim.end());
    const ProcessOutcome outcome = runCaptured(
        eve_test::evesimCommand(paths.evesim.string(), options, paths.client.string(), client),
        paths.work);
    return {outcome.status, outcome.out, outcome.err, Trace_Read(trace)};
}

std::string hexByte(uint32_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// The bytes a window put on the wire: the header the host must have sent for its direction and
// address, then the data bytes (written, or received after the dummy byte). A window whose data
// the trace cuts short ends in "...N", N its data byte count.
std::string wireBytes(const SpiWindow& w) {
    eve_test::Bytes sent = eve_test::Wire_Header(w.write, w.address);
    sent.insert(sent.end(), w.bytes.begin(), w.bytes.end());
    std::string text;
    for (uint8_t b : sent)
        text += (text.empty() ? "" : " ") + hexByte(b);
    if (w.bytes.size() < w.count)
        text += " ..." + std::to_string(w.count);
    return text;
}

Lines windows(const Run& run, bool write) {
    Lines out;
    for (const TraceEvent& e : run.trace)
        if (auto w = Trace_Spi(e); w && w->write == write)
            out.push_back(wireBytes(*w));
    return out;
}

Lines untimed(const Run& run, const std::string& kind) {
    Lines out;
    for (const TraceEvent& e : Trace_OfKind(run.trace, kind))
        out.push_back(Trace_Untimed(e));
    return out;
}

void expectLines(const std::string& what, const Lines& got, const Lines& wanted) {
    if (got == wanted)
        return;
    std::string report = what + ": " + std::to_string(got.size()) + " entries, expected " +
                         std::to_string(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string g = i < got.size() ? got[i] : "(none)";
        if (g != wanted[i]) {
            report += "\nfirst difference at " + std::to_string(i) + ":\n  got      " + g +
                      "\n  expected " + wanted[i];
            break;
        }
    }
    fail(report);
}

// The first eight BGCOLOR commands of a run of colours from `base`, as bytes (a trace line shows
// 64 bytes of a window).
std::string bgcolorBytes(uint32_t base) {
    std::string text;
    for (uint32_t k = 0; k < 8; ++k)
        text += " 09 ff ff ff " + hexByte(base + k) + " " + hexByte((base + k) >> 8) + " 00 00";
    return text.substr(1);
}

std::string bgcolorLine(uint32_t offset, uint32_t colour) {
    char text[48];
    std::snprintf(text, sizeof text, "CMD 0x%03X BGCOLOR c=0x%X", offset & 0xFFF, colour);
    return text;
}

// ---- Register accesses, host commands and the command ring on EVE_3 -----------------------

void checkWire() {
    const Run run = simulate({}, {"wire"});
    if (run.status != 0)
        fail("wire_client wire failed (" + std::to_string(run.status) + ")\n" + run.out + run.err);

    // The trace names a host command by its command and parameter bytes.
    expectLines("host commands", untimed(run, "HOST"),
                {"HOST 0x44 CLKEXT 0x00", "HOST 0x61 CLKSEL 0x46", "HOST 0x00 ACTIVE 0x00",
                 "HOST 0x70 PADDRIVE 0x0E", "HOST 0x49 PD_ROMS 0x05"});

    Lines identification;
    for (const std::string& w : windows(run, false))
        if (w.starts_with("0c 00 00 00 "))
            identification.push_back(w);
    expectLines("the identification read", identification, {"0c 00 00 00 08 15 01 00"});
    if (!std::regex_search(run.out, std::regex("(^|\n)id 0x00011508\n")))
        fail("Gpu_Hal_Read32(0xC0000) did not assemble 08 15 01 00 low byte first:\n" + run.out);

    // Every write window, in order: Write16 of 0x1234 and of 0; one flushed CmdBuffer of 3996
    // bytes from ring offset 0 and the write pointer 3996 (0x0F9C); one direct word; the 200-byte
    // block from offset 4000 as one burst, write pointer 104; a command written at 104 and the
    // pointer advanced by 5 bytes to 112.
    expectLines("write windows", windows(run, true),
                {"b0 20 70 34 12", "b0 20 70 00 00", "b0 80 00 " + bgcolorBytes(0) + " ...3996",
                 "b0 20 fc 9c 0f", "b0 8f 9c 26 ff ff ff", "b0 20 fc a0 0f",
                 "b0 8f a0 " + bgcolorBytes(0x100) + " ...200", "b0 20 fc 68 00",
                 "b0 80 68 09 ff ff ff 00 02 00 00", "b0 20 fc 70 00"});
    if (run.out.find("write pointer 0\nwrite pointer 4000\nwrite pointer 104\nwrite pointer 112\n"
                     "ring holds the block across its end\n") == std::string::npos)
        fail("the ring pointers or its contents on the host side differ:\n" + run.out);

    // What the coprocessor executed, offset by offset: the wrapped block continues at offset 0.
    Lines commands;
    for (uint32_t k = 0; k <= 498; ++k)
        commands.push_back(bgcolorLine(8 * k, k));
    commands.push_back("CMD 0xF98 LOADIDENTITY");
    commands.push_back("CMD 0xF9C LOADIDENTITY");
    for (uint32_t k = 0; k <= 24; ++k)
        commands.push_back(bgcolorLine(4000 + 8 * k, 0x100 + k));
    commands.push_back("CMD 0x068 BGCOLOR c=0x200");
    expectLines("coprocessor commands", untimed(run, "CMD"), commands);
    std::puts("wire: register accesses, host commands and the ring as the trace shows them");
}

// ---- Encoders read back from the ring ------------------------------------------------------

void checkEncoders() {
    for (const char* chip : {"EVE_1", "EVE_2", "EVE_3"}) {
        const Run run = simulate({"--chip", chip}, {"encoders", chip});
        const Lines faults = untimed(run, "FAULT");
        if (run.status != 0 || !faults.empty()) {
            std::string what = std::string("encoders on ") + chip + " (" +
                               std::to_string(run.status) + "):\n" + run.out + run.err;
            for (const std::string& f : faults)
                what += f + "\n";
            fail(what);
        }
        std::fputs(run.out.c_str(), stdout);
    }
}

// ---- Calls on a generation that lacks them -------------------------------------------------

void checkWrongGeneration() {
    const std::string eve2 = R"(!EVE1 && "this function is worked only on EVE2 or EVE3")";
    const std::string eve3 = R"(EVE3 && "This function worked only on EVE3 device")";
    const struct {
        const char* name;
        const char* chip;
        const char* source;
        std::string function, expression;
    } calls[] = {
        {"SetBitmap", "EVE_1", "CoPro_Cmds",
         "void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t*, uint32_t, uint16_t, uint16_t, uint16_t)",
         eve2},
        {"Sync", "EVE_1", "CoPro_Cmds", "void Gpu_CoCmd_Sync(Gpu_Hal_Context_t*)", eve2},
        {"Nop", "EVE_2", "CoPro_Cmds", "void Gpu_CoCmd_Nop(Gpu_Hal_Context_t*)", eve3},
        {"GetPoint", "EVE_2", "CoPro_Cmds",
         "void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t*, int16_t, int16_t, uint32_t, uint32_t)", eve3},
        {"COUNT_ARGS", "EVE_2", "CoPro_Cmds", "uint8_t COUNT_ARGS(const char*)", eve3},
        {"VERTEX_FORMAT", "EVE_1", "Gpu", "uint32_t VERTEX_FORMAT(uint32_t)",
         R"(!EVE1 && "VERTEX_FORMAT function worked only on EVE_2 or EVE_3")"},
        {"BITMAP_SOURCE2", "EVE_2", "Gpu", "uint32_t BITMAP_SOURCE2(uint32_t, uint32_t)",
         R"(EVE3 && "BITMAP_SOURCE2 worked only on EVE_3")"},
        {"INT_FRR", "EVE_2", "Gpu", "uint32_t INT_FRR()",
         R"(EVE3 && "INT_FRR function worked only on EVE_3")"},
        {"Gpu_81X_SelectSysCLK", "EVE_1", "Gpu_Hal",
         "void Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T)", eve2},
        {"Gpu_81X_PadDriveStrength", "EVE_1", "Gpu_Hal",
         "void Gpu_81X_PadDriveStrength(Gpu_Hal_Context_t*, GPU_81X_GPIO_DRIVE_STRENGTH_T, "
         "GPU_81X_GPIO_GROUP_T)",
         eve2},
    };
    for (const auto& c : calls) {
        const Run run = simulate({"--chip", c.chip}, {"wrong", c.name, c.chip});
        // The C library's report, then abort: evesim passes the signal on as 128 + 6.
        const std::string report = ": " + c.function + ": Assertion `" + c.expression + "' failed.";
        const std::regex where(std::string("(^|\n)wire_client: eve_layer/") + c.source +
                               "\\.cpp:[0-9]+: ");
        if (run.status != 134 || run.err.find(report) == std::string::npos ||
            !std::regex_search(run.err, where))
            fail(std::string(c.name) + " on " + c.chip +
                 " did not stop with its generation report (status " + std::to_string(run.status) +
                 ")\nexpected: eve_layer/" + c.source + ".cpp: " + c.function + ": Assertion `" +
                 c.expression + "' failed.\nstdout: " + run.out + "\nstderr: " + run.err);
    }
    std::puts("wrong generation: every call stopped with its own report");
}

// ---- Missing devices -----------------------------------------------------------------------

void checkMissingDevices() {
    const struct {
        const char* fault;
        const char* text;
    } cases[] = {{"no-spidev", "can't open device\n/dev/spidev0.0: No such file or directory (SPI "
                               "is not enabled: add dtparam=spi=on to the boot configuration and "
                               "reboot)"},
                 {"no-gpiomem", "can't open /dev/gpiomem: No such file or directory"}};
    for (const auto& c : cases) {
        const Run run = simulate({"--fault", c.fault}, {"wire"});
        const Lines ioctls = untimed(run, "IOCTL");
        if (run.status != 1 || run.err != std::string(c.text) + "\n" || !run.out.empty() ||
            !ioctls.empty())
            fail(std::string("--fault ") + c.fault + ": expected \"" + c.text +
                 "\" and status 1 before any ioctl, got status " + std::to_string(run.status) +
                 "\nstdout: " + run.out + "\nstderr: " + run.err);
    }
    std::puts("missing devices: their messages and status 1, no ioctl");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        fail("usage: check_wire EVESIM SHIM WIRE_CLIENT WORK_DIR");
    paths = {argv[1], argv[2], argv[3], argv[4]};
    if (!fs::exists(paths.shim))
        fail("the installation lacks the device shim: " + paths.shim.string());
    // Nothing from the caller's environment may point evesim at another shim.
    unsetenv("EVESIM_SHIM");
    unsetenv("LD_PRELOAD");
    fs::create_directories(paths.work);
    checkWire();
    checkEncoders();
    checkWrongGeneration();
    checkMissingDevices();
    return 0;
}
