// Throughput of the controller model: SPI payload per second for 4 KiB memory writes, and the
// mean cost of executing a short coprocessor command. Not a test: it reports figures.

#include "eve_model.h"
#include "figure.h"

#include <chrono>
#include <cstdio>
#include <vector>

using namespace evesim;
using Clock = std::chrono::steady_clock;

namespace {

void wake(Model& m) {
    const uint8_t active[3] = {0, 0, 0};
    m.setChipSelectLow(true);
    m.transfer(active, nullptr, 3);
    m.setChipSelectLow(false);
    m.advance(100'000'000);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void benchMemoryWrites() {
    Model m;
    wake(m);
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 31);
    const int rounds = 200000;
    const auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        const uint32_t a = (uint32_t(r) * 4096) & 0xFFFFF;
        const uint8_t header[3] = {uint8_t(0x80 | (a >> 16)), uint8_t(a >> 8), uint8_t(a)};
        m.setChipSelectLow(true);
        m.transfer(header, nullptr, 3);
        m.advance(8000 + 25000); // the bus time and call cost the shim adds
        m.transfer(data.data(), nullptr, data.size());
        m.advance(10923000 + 25000);
        m.setChipSelectLow(false);
    }
    const double s = seconds(Clock::now() - t0);
    Bench_Figure("4 KiB memory writes, SPI payload", rounds * 4099.0 / s / 1e6, "MB/s", 1);
}

// The layer's register traffic: a header transfer, then one transfer per data byte.
void benchRegisterReads() {
    Model m;
    wake(m);
    const uint32_t a = *m.registerAddress("REG_CMD_READ");
    const uint8_t header[4] = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0};
    const int rounds = 1000000;
    uint32_t sum = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        m.setChipSelectLow(true);
        m.transfer(header, nullptr, 4);
        for (int i = 0; i < 4; ++i) {
            uint8_t rx;
            const uint8_t tx = 0;
            m.transfer(&tx, &rx, 1);
            sum += rx;
        }
        m.setChipSelectLow(false);
    }
    const double s = seconds(Clock::now() - t0);
    if (sum != 0)
        std::fprintf(stderr, "bench_model: the register read back %u, not 0\n", sum);
    Bench_Figure("32-bit register read, byte by byte", s * 1e9 / rounds, "ns");
}

void benchShortCommands(const char* what, const std::vector<uint32_t>& command) {
    Model m;
    wake(m);
    const uint32_t ramCmd = 0x308000, cmdWrite = *m.registerAddress("REG_CMD_WRITE");
    const uint32_t perBatch = 4092 / uint32_t(command.size() * 4);
    const int batches = 4000;
    uint32_t wp = 0;
    Clock::duration busy{};
    for (int b = 0; b < batches; ++b) {
        for (uint32_t k = 0; k < perBatch; ++k)
            for (uint32_t w : command) {
                m.poke32(ramCmd + wp, w);
                wp = (wp + 4) & 0xFFF;
            }
        m.poke32(cmdWrite, wp);
        const auto t0 = Clock::now();
        m.advance(1'000'000'000); // far more virtual time than the batch needs
        busy += Clock::now() - t0;
    }
    if (!m.coprocessorFaulted() && m.peek32(*m.registerAddress("REG_CMD_READ")) == wp)
        Bench_Figure(what, seconds(busy) * 1e9 / (double(batches) * perBatch), "ns per command");
    else
        std::fprintf(stderr, "bench_model: %s: the ring did not run empty\n", what);
}

} // namespace

int main() {
    benchMemoryWrites();
    benchRegisterReads();
    benchShortCommands("CMD_FGCOLOR", {0xFFFFFF0A, 0x00FF8000});
    // TEXT draws into the display list, so each one starts a list of its own: without that the
    // list overflows and the coprocessor faults, as the chip's would.
    benchShortCommands("CMD_DLSTART + CMD_TEXT \"OK\", as one",
                       {0xFFFFFF00, 0xFFFFFF0C, 0x008800F0, 0x0600001B, 0x00004B4F});
    benchShortCommands("CMD_DLSTART + a display-list word, as one", {0xFFFFFF00, 0x04FFFFFF});
    return 0;
}
