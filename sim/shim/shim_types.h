#pragma once

// What the device shim is configured with and what it records of a program's calls. The shim
// owns these; the launcher's settings and the in-process test API use them.

#include "eve_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace evesim::shim {

struct Config {
    ModelConfig model;
    // Faults as evesim's --fault spells them ("spi-io", "spi-io-after=12", "cmd-fault=SWAP");
    // the list is in sim/shim/faults.cpp.
    std::vector<std::string> faults;
    uint32_t callUs = 25; // virtual cost of one spidev ioctl
    // spidev's buffers, one for each direction: a message sending or receiving more fails with
    // EMSGSIZE, each record's share rounded up to spiAlign (the kernel's allocation alignment).
    uint32_t spiBufsiz = 4096;
    uint32_t spiAlign = 128;
    // Where the controller is wired: its spidev node (every other "/dev/spidev..." is absent)
    // and the GPIO lines of its chip select and power-down input. A chip select on the spidev
    // node's own CE line (GPIO 8 for spidevB.0, 7 for spidevB.1) is driven by the driver. The
    // module's pull-ups stay on the lines the shim started with.
    std::string spidevPath = "/dev/spidev0.0";
    unsigned chipSelectPin = 5;
    unsigned powerDownPin = 19;
};

// One record of an SPI_IOC_MESSAGE as the program passed it, with the bytes that went out and
// the bytes that came back (rx is empty when rx_buf was 0, tx holds zeros when tx_buf was 0).
struct TransferRecord {
    uint64_t txBuf = 0;
    uint64_t rxBuf = 0;
    uint32_t len = 0;
    uint32_t speedHz = 0;
    uint16_t delayUsecs = 0;
    uint8_t bitsPerWord = 0;
    uint8_t csChange = 0;
    uint8_t txNbits = 0;
    uint8_t rxNbits = 0;
    uint8_t wordDelayUsecs = 0;
    uint8_t pad = 0;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
};

struct OpenEvent {
    std::string path;
    int flags = 0;
    int result = -1; // descriptor, or -1
    int error = 0;   // errno when result is -1
};

struct CloseEvent {
    int fd = -1;
};

struct IoctlEvent {
    int fd = -1;
    unsigned long request = 0;
    uint32_t value = 0;                    // the argument of a configuration request
    std::vector<TransferRecord> transfers; // SPI_IOC_MESSAGE only
    int result = 0;
    int error = 0;
};

struct MmapEvent {
    uintptr_t address = 0; // 0 when the mapping failed
    size_t length = 0;
    int prot = 0;
    int flags = 0;
    int64_t offset = 0;
    int error = 0;
};

struct MunmapEvent {
    uintptr_t address = 0;
    size_t length = 0;
};

struct PauseEvent {
    std::string call; // "usleep", "nanosleep", "clock_nanosleep"
    uint64_t ns = 0;  // the pause as requested (for an absolute one: up to its deadline)
};

// A store to the output set (high) or clear (low) register that named this pin.
struct GpioWriteEvent {
    unsigned pin = 0;
    bool high = false;
    unsigned function = 0; // the pin's function field at that moment (0 input, 1 output)
};

struct GpioFunctionEvent {
    unsigned pin = 0;
    unsigned function = 0;
};

// Everything that went over the wire while the chip-select pin was low.
struct ChipSelectWindow {
    uint64_t startNs = 0;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
};

struct HostCommandEvent {
    uint8_t command = 0;
    uint8_t parameter = 0;
    std::string name;
};

// Any other line the model wrote (coprocessor commands, calibration, faults, notes).
struct ModelLineEvent {
    std::string keyword; // "CMD", "CAL", "FAULT", "NOTE", "SPI", ...
    std::string text;    // the rest of the line
};

using EventData = std::variant<OpenEvent, CloseEvent, IoctlEvent, MmapEvent, MunmapEvent,
                               PauseEvent, GpioWriteEvent, GpioFunctionEvent, ChipSelectWindow,
                               HostCommandEvent, ModelLineEvent>;

struct Event {
    uint64_t timeNs = 0; // virtual time when it happened (a window: when it closed)
    EventData data;
    template <class T> const T* get() const { return std::get_if<T>(&data); }
};

} // namespace evesim::shim
