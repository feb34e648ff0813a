// What the shim costs a program, measured on the wall clock (the monotonic clock is virtual
// under the shim): one-byte exchanges, the layer's way of moving register data, and 4 KiB
// memory writes, its way of moving bulk data. Run it under evesim:
//   build/bin/evesim -- build/bin/bench_shim
#include "figure.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile uint32_t* gpio;
int spi = -1;

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Selecting drives GPIO 5 low.
void chipSelect(bool select) {
    gpio[(select ? 0x28 : 0x1C) / 4] = 1u << 5;
}

void transfer(const uint8_t* tx, uint8_t* rx, uint32_t len) {
    spi_ioc_transfer t{};
    t.tx_buf = uintptr_t(tx);
    t.rx_buf = uintptr_t(rx);
    t.len = len;
    ioctl(spi, SPI_IOC_MESSAGE(1), &t);
}

} // namespace

int main() {
    int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    void* block = mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x3F200000);
    spi = open("/dev/spidev0.0", O_RDWR);
    if (mem < 0 || block == MAP_FAILED || spi < 0) {
        std::fprintf(stderr, "bench_shim: run it under evesim\n");
        return 1;
    }
    gpio = static_cast<volatile uint32_t*>(block);
    gpio[0] = 1u << 15; // GPIO 5 output
    gpio[1] = 1u << 27; // GPIO 19 output
    gpio[0x1C / 4] = 1u << 5 | 1u << 19;
    uint32_t speed = 3000000;
    ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
    const uint8_t active[3] = {0, 0, 0};
    chipSelect(true);
    transfer(active, nullptr, 3);
    chipSelect(false);
    usleep(300000);

    // Register reads byte by byte: header, dummy, four data bytes, each its own ioctl.
    const int reads = 20000;
    double start = wallSeconds();
    for (int i = 0; i < reads; ++i) {
        const uint8_t header[3] = {0x30, 0x20, 0x00};
        chipSelect(true);
        transfer(header, nullptr, 3);
        for (int b = 0; b < 5; ++b) {
            uint8_t tx = 0, rx = 0;
            transfer(&tx, &rx, 1);
        }
        chipSelect(false);
    }
    double perIoctl = (wallSeconds() - start) / (reads * 6.0);

    // Bulk: 4 KiB writes into RAM_G, one header and one data ioctl each.
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    const int writes = 4000;
    start = wallSeconds();
    for (int i = 0; i < writes; ++i) {
        const uint8_t header[3] = {0x80, uint8_t(i % 64 * 16), 0x00};
        chipSelect(true);
        transfer(header, nullptr, 3);
        transfer(data.data(), nullptr, uint32_t(data.size()));
        chipSelect(false);
    }
    double seconds = wallSeconds() - start;
    Bench_Figure("one-byte ioctl, wall clock", perIoctl * 1e6, "us", 2);
    Bench_Figure("4 KiB memory writes, wall clock", writes * double(data.size()) / seconds / 1e6,
                 "MB/s", 1);
    return 0;
}
