// Costs of the controller access layer under the simulator: SPI system calls per register
// access, bytes per second of a large command block and of 64 KiB memory writes and reads, the
// system calls of one whole calibration run, and (with a mode for callgrind) loops of plain
// register accesses whose instructions the script counts.
//
//   evesim -- bench_layer                  figures that need no external tool
//   evesim -- bench_layer read32|write32 N N accesses only, for an instruction count
//   evesim --realtime -- bench_layer pauses N   N of the waits' longest pauses and nothing else:
//                                               what a wait that only sleeps costs
//
// Callgrind cannot duplicate the shim's shared GPIO page (mremap of size 0), so in the counting
// mode the GPIO block is an anonymous page of this process: the controller never sees its chip
// select and answers nothing, but the layer runs the very same instructions, which is all that
// is counted there.
#include "Gpu_Hal.h"
#include "calibration_run.h"
#include "displaysettings.h"
#include "evesim_test.h"
#include "figure.h"
#include "settings_store.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace sim = evesim::test;

namespace {

bool privateGpioBlock = false;

uint32_t constant(const char* name) {
    return DisplaySettings::instance()[QString::fromUtf8(name)];
}

// The shim virtualises the C library's clock; the kernel's own clock gives host time.
double hostSeconds() {
    timespec t;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double virtualSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void wake(Gpu_Hal_Context_t* host) {
    DisplaySettings::instance().setChipGeneration(EVE_3);
    Gpu_Hal_PowerUp(host);
    for (int i = 0; i < 50 && Gpu_Hal_Read8(host, constant("__REG_ID")) != 0x7C; ++i)
        Gpu_Hal_Sleep(10);
    if (Gpu_Hal_Read8(host, constant("__REG_ID")) != 0x7C) {
        std::fprintf(stderr, "bench_layer: the simulated controller did not answer\n");
        std::exit(2);
    }
    host->cmd_fifo_wp = Gpu_Hal_Read16(host, constant("__REG_CMD_WRITE"));
}

// SPI_IOC_MESSAGE calls of any record count.
size_t spiMessages() {
    size_t n = 0;
    for (const sim::IoctlEvent& e : sim::eventsOf<sim::IoctlEvent>())
        n += _IOC_TYPE(e.request) == SPI_IOC_MAGIC && _IOC_NR(e.request) == 0;
    return n;
}

// Kept out of line so that callgrind can attribute their instructions.
__attribute__((noinline)) uint32_t readLoop(Gpu_Hal_Context_t* host, uint32_t address, long n) {
    uint32_t sum = 0;
    for (long i = 0; i < n; ++i)
        sum += Gpu_Hal_Read32(host, address);
    return sum;
}

__attribute__((noinline)) void writeLoop(Gpu_Hal_Context_t* host, uint32_t address, long n) {
    for (long i = 0; i < n; ++i)
        Gpu_Hal_Write32(host, address, uint32_t(i));
}

void figures(Gpu_Hal_Context_t* host) {
    const uint32_t ramG = constant("__RAM_G");
    const long n = 1000;

    sim::setRecording(true);
    sim::clearEvents();
    readLoop(host, constant("__REG_ID"), n);
    Bench_Figure("SPI calls per Gpu_Hal_Read32", double(spiMessages()) / n, "calls", 2);
    sim::clearEvents();
    writeLoop(host, ramG, n);
    Bench_Figure("SPI calls per Gpu_Hal_Write32", double(spiMessages()) / n, "calls", 2);

    // A large block of commands that execute at once, so the ring is the only limit.
    std::vector<uint8_t> block(1 << 20);
    const uint32_t word = constant("__CMD_DLSTART");
    for (size_t i = 0; i < block.size(); i += 4)
        std::memcpy(&block[i], &word, 4);
    sim::clearEvents();
    const double v0 = virtualSeconds(), h0 = hostSeconds();
    Gpu_Hal_SendCmdBlock(host, block.data(), uint32_t(block.size()));
    const double v1 = virtualSeconds(), h1 = hostSeconds();
    Bench_Figure("1 MiB Gpu_Hal_SendCmdBlock, SPI calls", double(spiMessages()), "calls");
    Bench_Figure("1 MiB Gpu_Hal_SendCmdBlock, virtual time", double(block.size()) / (v1 - v0),
                 "bytes/s");
    Bench_Figure("1 MiB Gpu_Hal_SendCmdBlock, host time", double(block.size()) / (h1 - h0),
                 "bytes/s");
    sim::setRecording(false);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

// A 64 KiB image into chip memory and back: the layer's way of moving bulk data that does not go
// through the command ring.
void memoryFigures(Gpu_Hal_Context_t* host) {
    const uint32_t ramG = constant("__RAM_G");
    std::vector<uint8_t> image(64 * 1024), back(image.size());
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 31 + 7);
    struct {
        const char* name;
        void (*run)(Gpu_Hal_Context_t*, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&);
    } const moves[] = {
        {"64 KiB Gpu_Hal_WriteMem",
         [](auto* h, uint32_t a, auto& out, auto&) {
             Gpu_Hal_WriteMem(h, a, out.data(), uint32_t(out.size()));
         }},
        {"64 KiB Gpu_Hal_ReadMem",
         [](auto* h, uint32_t a, auto&, auto& in) {
             Gpu_Hal_ReadMem(h, a, in.data(), uint32_t(in.size()));
         }},
    };
    sim::setRecording(true);
    for (const auto& m : moves) {
        sim::clearEvents();
        const double v0 = virtualSeconds();
        m.run(host, ramG, image, back);
        const double v1 = virtualSeconds();
        Bench_Figure((std::string(m.name) + ", SPI calls").c_str(), double(spiMessages()), "calls");
        Bench_Figure((std::string(m.name) + ", virtual time").c_str(),
                     double(image.size()) / (v1 - v0), "bytes/s");
    }
    sim::setRecording(false);
    if (back != image) {
        std::fprintf(stderr, "bench_layer: the 64 KiB read back differs from what was written\n");
        std::exit(1);
    }
}

// One calibration run as the program makes it, in this process: its SPI system calls, with the
// simulated user's default timing (most of them the polls while the user taps) and with a user
// who taps at once.
void calibrationRunFigures(uint32_t tapDelayMs, const char* name) {
    sim::Config config;
    config.model.tapDelayMs = tapDelayMs;
    sim::reset(config);
    QTemporaryDir scratch;
    SettingsFile settings(QFile::encodeName(scratch.filePath(QStringLiteral("calibration.conf"))));
    settings.open(true);
    // The run's coefficient lines are not figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    sim::setRecording(true);
    sim::clearEvents();
    const double v0 = virtualSeconds();
    const RunOptions options;
    CalibrationRun run(options);
    const int status = run.calibrate(settings);
    const double v1 = virtualSeconds();
    if (status != 0)
        std::fprintf(stderr, "bench_layer: %s ended with status %d\n", name, status);
    Bench_Figure((std::string(name) + ", SPI calls").c_str(), double(spiMessages()), "calls");
    Bench_Figure((std::string(name) + ", virtual time").c_str(), v1 - v0, "s", 3);
    sim::setRecording(false);
}

} // namespace

extern "C" void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
    static const Mmap next = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
    if (privateGpioBlock && offset == 0x3F200000)
        return next(address, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return next(address, length, prot, flags, fd, offset);
}

int main(int argc, char** argv) {
    if (!sim::shimLoaded()) {
        std::fprintf(stderr, "bench_layer: run it under evesim\n");
        return 125;
    }
    Gpu_Hal_Context_t host{};
    if (argc == 3 && std::string(argv[1]) == "pauses") {
        Gpu_Hal_Backoff_t backoff;
        Gpu_Hal_BackoffStart(&backoff, GPU_HAL_LONGEST_PAUSE_US);
        backoff.nextUs = GPU_HAL_LONGEST_PAUSE_US;
        for (long i = std::atol(argv[2]); i > 0; --i)
            Gpu_Hal_BackoffPause(&backoff);
        return 0;
    }
    if (argc == 3) {
        const long n = std::atol(argv[2]);
        privateGpioBlock = true;
        sim::setRecording(false);
        DisplaySettings::instance().setChipGeneration(EVE_3);
        Gpu_Hal_InitHost();
        Gpu_Hal_Open(&host);
        if (std::string(argv[1]) == "read32")
            readLoop(&host, constant("__REG_ID"), n);
        else if (std::string(argv[1]) == "write32")
            writeLoop(&host, constant("__RAM_G"), n);
        else
            return 125;
        return 0;
    }
    wake(&host);
    figures(&host);
    memoryFigures(&host);
    calibrationRunFigures(evesim::ModelConfig().tapDelayMs,
                          "calibration run, user of 300 ms a dot");
    calibrationRunFigures(0, "calibration run, user who taps at once");
    return 0;
}
