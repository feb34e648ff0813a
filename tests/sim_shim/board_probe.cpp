// A client that does one step of a longer job on the controller, so that several of them in
// a row (or one inside another) show what the board keeps between programs. Raw system calls.
//   board_probe wake             power-cycles and wakes the controller
//   board_probe write ADDR VALUE writes a 32-bit word (the chip's byte order)
//   board_probe read ADDR        prints the 32-bit word, "ADDR=0xVALUE"
//   board_probe hold PROGRAM...  keeps the spidev node open while PROGRAM runs, then prints
//                                "child=STATUS"
//   board_probe fork-read ADDR   a forked child reads through the parent's descriptor, then
//                                the parent: "child=STATUS" between the two
//   board_probe mode [MODE]      sets spidev's 32-bit mode if given, prints it read back,
//                                "mode=0xMODE"
//   board_probe fork-pauses N    a forked child pauses N times 2 ms while the parent pauses
//                                N times 1 ms, then "child=STATUS"; neither opens a node
//   board_probe wait-signal      prints "ready", waits for SIGINT, SIGTERM or SIGHUP and exits
//                                with 40 + its number
// None but wake touches the power-down line. Exit status: 0 done, 3 spidev could not be opened
// (its errno on stdout), 6 a transfer failed, 2 a usage error.
#include "gpio_pins.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int spi = -1;

void openNodes() {
    int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    void* block =
        mem < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    if (block == MAP_FAILED) {
        std::printf("gpiomem=%s\n", strerrorname_np(errno));
        std::exit(3);
    }
    close(mem);
    gpio = static_cast<volatile uint32_t*>(block);
    spi = open("/dev/spidev0.0", O_RDWR);
    if (spi < 0) {
        std::printf("spidev=%s\n", strerrorname_np(errno));
        std::exit(3);
    }
    setOutput(5);
    drive(5, true);
    setOutput(19);
    drive(19, true);
}

// One chip-select window of `n` bytes.
void window(const uint8_t* tx, uint8_t* rx, uint32_t n) {
    spi_ioc_transfer t{};
    t.tx_buf = uintptr_t(tx);
    t.rx_buf = uintptr_t(rx);
    t.len = n;
    t.speed_hz = 1000000;
    drive(5, false);
    const int result = ioctl(spi, SPI_IOC_MESSAGE(1), &t);
    drive(5, true);
    if (result < 0) {
        std::printf("transfer=%s\n", strerrorname_np(errno));
        std::exit(6);
    }
}

uint32_t number(const char* text) {
    return uint32_t(std::strtoul(text, nullptr, 0));
}

void readWord(const char* address) {
    const uint32_t a = number(address);
    const uint8_t tx[8] = {uint8_t(a >> 16 & 0x3F), uint8_t(a >> 8), uint8_t(a), 0};
    uint8_t rx[8] = {};
    window(tx, rx, sizeof tx);
    std::printf("%s=0x%08x\n", address, rx[4] | rx[5] << 8 | rx[6] << 16 | uint32_t(rx[7]) << 24);
}

int caught = 0;

} // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "wait-signal") {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, [](int s) { caught = s; });
        std::printf("ready\n");
        std::fflush(stdout);
        while (!caught)
            pause();
        return 40 + caught;
    }
    if (step == "wake" && argc == 2) {
        openNodes();
        drive(19, false);
        usleep(20000);
        drive(19, true);
        usleep(20000);
        const uint8_t active[3] = {0, 0, 0};
        window(active, nullptr, 3);
        usleep(300000);
        return 0;
    }
    if (step == "write" && argc == 4) {
        openNodes();
        const uint32_t a = number(argv[2]), v = number(argv[3]);
        const uint8_t tx[7] = {uint8_t(0x80 | (a >> 16 & 0x3F)),
                               uint8_t(a >> 8),
                               uint8_t(a),
                               uint8_t(v),
                               uint8_t(v >> 8),
                               uint8_t(v >> 16),
                               uint8_t(v >> 24)};
        window(tx, nullptr, sizeof tx);
        return 0;
    }
    if (step == "read" && argc == 3) {
        openNodes();
        readWord(argv[2]);
        return 0;
    }
    if (step == "mode" && argc <= 3) {
        spi = open("/dev/spidev0.0", O_RDWR);
        uint32_t mode = argc == 3 ? number(argv[2]) : 0;
        if (spi < 0 || (argc == 3 && ioctl(spi, SPI_IOC_WR_MODE32, &mode) != 0) ||
            ioctl(spi, SPI_IOC_RD_MODE32, &mode) != 0) {
            std::printf("mode=%s\n", strerrorname_np(errno));
            return 3;
        }
        std::printf("mode=0x%x\n", mode);
        return 0;
    }
    if (step == "fork-read" && argc == 3) {
        openNodes();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            readWord(argv[2]);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::printf("child=%d\n", WEXITSTATUS(status));
        readWord(argv[2]);
        return 0;
    }
    if (step == "fork-pauses" && argc == 3) {
        const unsigned n = number(argv[2]);
        const pid_t pid = fork();
        for (unsigned i = 0; i < n; ++i)
            usleep(pid == 0 ? 2000 : 1000);
        if (pid == 0)
            _exit(0);
        int status = 0;
        waitpid(pid, &status, 0);
        std::printf("child=%d\n", WEXITSTATUS(status));
        return 0;
    }
    if (step == "hold" && argc > 2) {
        openNodes();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::printf("child=%d\n", WEXITSTATUS(status));
        return 0;
    }
    std::fprintf(stderr, "usage: board_probe wake | write ADDR VALUE | read ADDR | "
                         "hold PROGRAM... | fork-read ADDR | fork-pauses N | mode [MODE] | "
                         "wait-signal\n");
    return 2;
}
