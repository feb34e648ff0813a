/*
 * Drives GPIO pins through a memory-mapped register block, so that a pin change is a matter of
 * plain loads and stores. The Gpio_ functions share one process-wide block: Gpio_Init creates it,
 * Gpio_Release deletes it, and the pin functions used in between pass their arguments on to it,
 * stopping the program when it does not exist. The chip-select and power-down pin numbers are kept
 * apart from the block, so they can be set and read without a mapping.
 */
#include "GpioBlock.h"

#include "RetryInterrupted.h"
#include "eve_check.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr const char* GpioDevicePath = "/dev/gpiomem";
constexpr off_t GpioBlockOffset = 0x3F200000;
constexpr size_t GpioBlockBytes = GpioBlock::RegisterCount * 4;

// Word indices of the registers used; the second set, clear and level words serve pins 32-53.
constexpr unsigned FunctionSelect0 = 0x00 / 4;
constexpr unsigned OutputSet[2] = {0x1C / 4, 0x20 / 4};
constexpr unsigned OutputClear[2] = {0x28 / 4, 0x2C / 4};
constexpr unsigned Level[2] = {0x34 / 4, 0x38 / 4};
constexpr unsigned FunctionPins = 40;
constexpr unsigned LevelPins = 54;

GpioBlock* gpioBlock = nullptr;

[[noreturn]] void fail(const char* text) {
    std::perror(text);
    std::exit(1);
}

} // namespace

GpioBlock::GpioBlock() {
    const int fd =
        Platform_RetryInterrupted([] { return ::open(GpioDevicePath, O_RDWR | O_SYNC); });
    if (fd < 0)
        fail("can't open /dev/gpiomem");
    void* map = mmap(nullptr, GpioBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd,
                     GpioBlockOffset);
    if (map == MAP_FAILED) {
        // Reported before the close, which could overwrite the errno that perror prints.
        std::perror("mmap error");
        ::close(fd);
        std::exit(1);
    }
    // The mapping stays valid without the descriptor, so only the address has to be kept for the
    // destructor.
    if (::close(fd) != 0)
        fail("couldn't close /dev/gpiomem file descriptor");
    m_registers = static_cast<volatile uint32_t*>(map);
}

GpioBlock::~GpioBlock() {
    if (munmap(const_cast<uint32_t*>(m_registers), GpioBlockBytes) != 0)
        fail("munmap (gpio) failed");
}

void GpioBlock::setPinFunction(unsigned pin, int function) {
    if (pin >= FunctionPins)
        return;
    // Ten pins share a word, three bits each: pin 19 is word 1, bits 27 to 29. Each
    // read-modify-write below keeps the other nine fields.
    volatile uint32_t& reg = m_registers[FunctionSelect0 + pin / 10];
    const unsigned shift = (pin % 10) * 3;
    // Two separate stores, so a pin switched to output passes through input.
    reg = reg & ~(7u << shift);
    if (function == Output)
        reg = reg | (1u << shift);
}

void GpioBlock::writePin(unsigned pin, int level) {
    if (pin >= LevelPins)
        return;
    const unsigned bank = pin / 32;
    // The set and clear words act only on bits written as 1, so one store changes this pin without
    // reading the others: pin 40 is bank 1, bit 8.
    m_registers[level == 1 ? OutputSet[bank] : OutputClear[bank]] = 1u << (pin % 32);
}

bool GpioBlock::readPin(unsigned pin) const {
    if (pin >= LevelPins)
        return false;
    return (m_registers[Level[pin / 32]] >> (pin % 32)) & 1u;
}

void GpioBlock::readRegister(unsigned index, uint32_t* value) const {
    EVE_CHECK(index < RegisterCount);
    *value = m_registers[index];
}

void GpioBlock::writeRegister(unsigned index, uint32_t value) {
    EVE_CHECK(index < RegisterCount);
    m_registers[index] = value;
}

namespace {

int chipSelectPin = GPIO_DEFAULT_CHIP_SELECT_PIN;
int powerDownPin = GPIO_DEFAULT_POWER_DOWN_PIN;

} // namespace

void Gpio_SetControllerPins(int chipSelect, int powerDown) {
    chipSelectPin = chipSelect;
    powerDownPin = powerDown;
}

int Gpio_ChipSelectPin() {
    return chipSelectPin;
}

int Gpio_PowerDownPin() {
    return powerDownPin;
}

int Gpio_Init() {
    if (!gpioBlock)
        gpioBlock = new GpioBlock();
    return 0;
}

void Gpio_Release() {
    delete gpioBlock;
    gpioBlock = nullptr;
}

void Gpio_SetPinMode(int pin, int mode) {
    EVE_CHECK(gpioBlock && "GPIO access before Gpio_Init");
    // A negative pin becomes a huge unsigned number here, which the range test in setPinFunction
    // then ignores.
    gpioBlock->setPinFunction(static_cast<unsigned>(pin),
                              mode == 1 ? GpioBlock::Output : GpioBlock::Input);
}

void Gpio_WritePin(int pin, int level) {
    EVE_CHECK(gpioBlock && "GPIO access before Gpio_Init");
    gpioBlock->writePin(static_cast<unsigned>(pin), level == 1 ? 1 : 0);
}

void Host_DelayMs(int milliseconds) {
    usleep(static_cast<uint32_t>(milliseconds) * 1000u);
}
