#pragma once

// The GPIO block as the probes drive it through their /dev/gpiomem mapping: three function bits
// per pin, ten pins to a register (1: output), then the set and clear registers.
#include <cstdint>

inline volatile uint32_t* gpio;

inline void setOutput(unsigned pin) {
    volatile uint32_t& fsel = gpio[pin / 10];
    fsel = (fsel & ~(7u << (pin % 10 * 3))) | 1u << (pin % 10 * 3);
}

inline void drive(unsigned pin, bool high) {
    gpio[(high ? 0x1C : 0x28) / 4] = 1u << pin;
}
