#pragma once

#include <cstdint>

// The BCM283x GPIO register block, mapped from "/dev/gpiomem" and driven by plain loads and
// stores: a pin change costs one store and no system call.
class GpioBlock {
  public:
    enum Function { Input = 0, Output = 1 };

    // Maps the block; ends the process with status 1 when that fails.
    GpioBlock();
    // Unmaps the block; ends the process with status 1 when that fails.
    ~GpioBlock();
    GpioBlock(const GpioBlock&) = delete;
    GpioBlock& operator=(const GpioBlock&) = delete;

    // Pins 0 ... 39; higher pins are left alone.
    void setPinFunction(unsigned pin, int function);
    // Pins 0 ... 53; higher pins are left alone (readPin gives false).
    void writePin(unsigned pin, int level);
    bool readPin(unsigned pin) const;
    // Word index below RegisterCount.
    void readRegister(unsigned index, uint32_t* value) const;
    void writeRegister(unsigned index, uint32_t value);

    static constexpr unsigned RegisterCount = 45; // 180 mapped bytes

  private:
    volatile uint32_t* m_registers;
};

// The board's wiring of the controller: its chip-select and power-down lines (GPIO 5 and 19
// unless set). The hardware layer drives the pins these name at each use.
constexpr int GPIO_DEFAULT_CHIP_SELECT_PIN = 5;
constexpr int GPIO_DEFAULT_POWER_DOWN_PIN = 19;
void Gpio_SetControllerPins(int chipSelect, int powerDown);
int Gpio_ChipSelectPin();
int Gpio_PowerDownPin();

int Gpio_Init();
void Gpio_Release();
void Gpio_SetPinMode(int pin, int mode);
void Gpio_WritePin(int pin, int level);
void Host_DelayMs(int milliseconds);
