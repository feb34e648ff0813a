// Wakes the display module over bare spidev and prints what it identifies as.
//   spidev-example        the module on the driver's chip select (CE0 of /dev/spidev0.0)
//   spidev-example GPIO   the module's chip select on that GPIO line, driven via /dev/gpiomem
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

static int spi, cs = -1;           // cs: the GPIO line, or -1 for the driver's own
static volatile uint32_t* gpio;    // BCM283x: function select at 0x00, set 0x1C, clear 0x28

// One message; the driver frames it with CE0, or the GPIO line does.
static void transfer(uint8_t* data, uint32_t length) {
    struct spi_ioc_transfer t = {.tx_buf = (uintptr_t)data, .rx_buf = (uintptr_t)data,
                                 .len = length};
    if (cs >= 0)
        gpio[0x28 / 4] = 1u << cs;
    if (ioctl(spi, SPI_IOC_MESSAGE(1), &t) < 0)
        perror("SPI_IOC_MESSAGE"), exit(1);
    if (cs >= 0)
        gpio[0x1C / 4] = 1u << cs;
}

static uint32_t read32(uint32_t address) {
    uint8_t b[8] = {address >> 16, address >> 8, address}; // header, dummy byte, value
    transfer(b, 8);
    return b[4] | b[5] << 8 | b[6] << 16 | (uint32_t)b[7] << 24;
}

int main(int argc, char** argv) {
    uint32_t speed = 3000000;
    uint8_t active[3] = {0, 0, 0};
    if ((spi = open("/dev/spidev0.0", O_RDWR)) < 0 ||
        ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0)
        perror("/dev/spidev0.0"), exit(1);
    if (argc > 1) {
        int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
        gpio = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
        if (mem < 0 || gpio == MAP_FAILED)
            perror("/dev/gpiomem"), exit(1);
        cs = atoi(argv[1]);
        gpio[0x1C / 4] = 1u << cs; // high, then an output
        gpio[cs / 10] = (gpio[cs / 10] & ~(7u << cs % 10 * 3)) | 1u << cs % 10 * 3;
    }
    transfer(active, 3); // ACTIVE
    for (int polls = 0; (read32(0x302000) & 0xFF) != 0x7C; ++polls) // REG_ID
        if (polls == 300)
            fprintf(stderr, "the controller does not answer\n"), exit(2);
        else
            usleep(10000);
    printf("REG_ID 0x7C, identification 0x%08X\n", read32(0xC0000));
    return 0;
}
