// A client built the way newer 32-bit Debian programs are, with 64-bit time_t and file offsets:
// on a 32-bit target the C library then takes its ioctl, clock_gettime, nanosleep and
// clock_nanosleep calls through the *_time64 entry points (and open and mmap through their
// 64-bit forms, stat, fstat and fcntl through both), which the shim must serve as it serves the
// others. It wakes the controller on
// the GPIO chip select, pauses 2 s by nanosleep and 1 s more by an absolute clock_nanosleep,
// and prints what it saw: a clock that did not follow the pauses, or a pause taken for real,
// shows in the output and in the trace.
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

static volatile uint32_t* gpio;
static int spi = -1;

static void failed(const char* what) {
    printf("FAILED %s: %s\n", what, strerror(errno));
    exit(2);
}

static void drive(unsigned pin, int high) {
    gpio[(high ? 0x1C : 0x28) / 4] = 1u << pin;
}

static void message(uint8_t* data, uint32_t length) {
    struct spi_ioc_transfer t;
    memset(&t, 0, sizeof t);
    t.tx_buf = (uintptr_t)data;
    t.rx_buf = (uintptr_t)data;
    t.len = length;
    drive(5, 0);
    const int rc = ioctl(spi, SPI_IOC_MESSAGE(1), &t);
    drive(5, 1);
    if (rc < 0)
        failed("SPI_IOC_MESSAGE");
}

static uint32_t read32(uint32_t address) {
    uint8_t b[8] = {(uint8_t)(address >> 16), (uint8_t)(address >> 8), (uint8_t)address};
    message(b, sizeof b);
    return b[4] | b[5] << 8 | b[6] << 16 | (uint32_t)b[7] << 24;
}

static uint64_t monotonicNs(void) {
    struct timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0)
        failed("clock_gettime");
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

int main(void) {
    printf("time_t %u bits, off_t %u bits\n", (unsigned)sizeof(time_t) * 8,
           (unsigned)sizeof(off_t) * 8);
    const int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (mem < 0)
        failed("/dev/gpiomem");
    void* block = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    if (block == MAP_FAILED)
        failed("mmap");
    gpio = block;
    drive(5, 1);
    gpio[0] = (gpio[0] & ~(7u << 15)) | 1u << 15; // GPIO 5 an output

    if ((spi = open("/dev/spidev0.0", O_RDWR)) < 0)
        failed("/dev/spidev0.0");
    // The node by its path and a copy of its descriptor: a character device of spidev's major.
    struct stat st;
    if (stat("/dev/spidev0.0", &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != 153)
        failed("stat of /dev/spidev0.0");
    const int copy = fcntl(spi, F_DUPFD_CLOEXEC, 10);
    if (copy < 0 || fstat(copy, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != 153)
        failed("fstat of a copy of the node");
    close(spi);
    spi = copy;
    uint32_t speed = 3000000, back = 0;
    if (ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0 ||
        ioctl(spi, SPI_IOC_RD_MAX_SPEED_HZ, &back) < 0)
        failed("the speed");
    printf("speed %u\n", back);

    uint8_t active[3] = {0, 0, 0};
    message(active, sizeof active);
    const uint64_t before = monotonicNs();
    const struct timespec pause = {2, 0};
    if (nanosleep(&pause, NULL) != 0)
        failed("nanosleep");
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 1;
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
    if (rc != 0) {
        errno = rc;
        failed("clock_nanosleep");
    }
    printf("slept %llu ms\n", (unsigned long long)((monotonicNs() - before) / 1000000));
    printf("reg-id 0x%02X\n", (unsigned)(read32(0x302000) & 0xFF));
    printf("chip-id 0x%08X\n", (unsigned)read32(0xC0000));
    return 0;
}
