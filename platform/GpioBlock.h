#pragma once

#include <cstdint>

// The BCM283x GPIO register block, mapped from "/dev/gpiomem" and driven by plain loads and
// stores: a pin change costs one store and no system call.
class GpioBlock {
  public:
    enum Function { Input = 0, Output = 1 };

    // Maps the block's 180 bytes from "/dev/gpiomem" (shared, locked); ends the process with
    // status 1 after a perror line ("can't open /dev/gpiomem: ...", "mmap error: ...") when that
    // fails.
    GpioBlock();
    // Unmaps the block; ends the process with status 1 when that fails.
    ~GpioBlock();
    GpioBlock(const GpioBlock&) = delete;
    GpioBlock& operator=(const GpioBlock&) = delete;

    // Makes a pin (0 ... 39) an input or an output through its function-select field, passing
    // through input on the way to output; higher pins are left alone.
    void setPinFunction(unsigned pin, int function);
    // Drives a pin (0 ... 53) high (level 1) through the output-set word or low (any other level)
    // through the output-clear word; higher pins are left alone.
    void writePin(unsigned pin, int level);
    // A pin's level from the level words; false for pins above 53.
    bool readPin(unsigned pin) const;
    // One 32-bit word of the block by word index; an index not below RegisterCount stops the
    // program with an assertion report.
    void readRegister(unsigned index, uint32_t* value) const;
    void writeRegister(unsigned index, uint32_t value);

    static constexpr unsigned RegisterCount = 45; // 180 mapped bytes

  private:
    volatile uint32_t* m_registers;
};

// The board's wiring of the controller: its chip-select and power-down lines (GPIO 5 and 19
// unless set). The hardware layer drives the pins these name at each use; setting them sends
// nothing.
constexpr int GPIO_DEFAULT_CHIP_SELECT_PIN = 5;
constexpr int GPIO_DEFAULT_POWER_DOWN_PIN = 19;
void Gpio_SetControllerPins(int chipSelect, int powerDown);
int Gpio_ChipSelectPin();
int Gpio_PowerDownPin();

// The process-wide block the hardware layer drives those pins through.

// Maps the block on the first call (ending the process with status 1 when that fails); returns 0.
int Gpio_Init();
// Unmaps the block; the next Gpio_Init maps it again.
void Gpio_Release();
// mode 1 makes the pin an output, any other value an input. Before Gpio_Init both stop the
// program with an assertion report.
void Gpio_SetPinMode(int pin, int mode);
// level 1 drives the pin high, any other value low.
void Gpio_WritePin(int pin, int level);
// Pauses the calling thread (usleep).
void Host_DelayMs(int milliseconds);
