// A small client of the two device nodes, written with raw system calls only: it powers the
// controller up, wakes it, reads the identification word and reports on stdout what it saw.
// Exit status: 0 done, 3 spidev could not be opened, 4 gpiomem, 5 the mapping, 6 a transfer.
#include "gpio_pins.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int spi = -1;

bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t len) {
    spi_ioc_transfer t{};
    t.tx_buf = uintptr_t(tx);
    t.rx_buf = uintptr_t(rx);
    t.len = len;
    return ioctl(spi, SPI_IOC_MESSAGE(1), &t) >= 0;
}

[[noreturn]] void failed(const char* what, int status) {
    std::printf("%s=%s\n", what, strerrorname_np(errno));
    std::exit(status);
}

} // namespace

int main() {
    int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (mem < 0)
        failed("gpiomem", 4);
    void* block =
        mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, mem, 0x3F200000);
    if (block == MAP_FAILED)
        failed("mmap", 5);
    close(mem);
    gpio = static_cast<volatile uint32_t*>(block);

    spi = open("/dev/spidev0.0", O_RDWR);
    if (spi < 0)
        failed("spidev", 3);
    uint32_t mode = 0, speed = 3000000;
    uint8_t bits = 8;
    ioctl(spi, SPI_IOC_WR_MODE32, &mode);
    ioctl(spi, SPI_IOC_WR_BITS_PER_WORD, &bits);
    ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed);

    setOutput(5);
    setOutput(19);
    drive(5, true);
    drive(19, false);
    usleep(20000);
    drive(19, true);
    usleep(20000);

    const uint8_t active[3] = {0, 0, 0};
    drive(5, false);
    bool ok = transfer(active, nullptr, 3);
    drive(5, true);
    usleep(300000);

    const uint8_t header[4] = {0x0C, 0x00, 0x00, 0x00}; // read at 0xC0000, one dummy byte
    uint8_t id[4] = {};
    drive(5, false);
    ok = transfer(header, nullptr, 4) && transfer(nullptr, id, 4) && ok;
    drive(5, true);
    if (!ok)
        failed("transfer", 6);
    std::printf("chipid=0x%08x\n", id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24);
    return 0;
}
