#pragma once

// In-process access to the simulated controller for tests that run under the device shim
// (eve_add_sim_gtest). Every function reaches the shim preloaded into the test process; calling
// one without the shim ends the process with a message.

#include "eve_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace evesim::test {

struct Config {
    ModelConfig model;
    // Faults as evesim's --fault spells them ("spi-io", "spi-io-after=12", "cmd-fault=SWAP");
    // the list is in sim/shim/faults.cpp.
    std::vector<std::string> faults;
    uint32_t callUs = 25;      // virtual cost of one spidev ioctl
    uint32_t spiBufsiz = 4096; // spidev's buffer: a longer message fails with EMSGSIZE
    // Where the controller is wired: its spidev node (every other "/dev/spidev..." is absent)
    // and the GPIO lines of its chip select and power-down input. The module's pull-ups stay on
    // the lines the shim started with.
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

bool shimLoaded();

// The model back to power-on with this configuration, the shim's faults replaced, the events
// cleared. Pins and mappings the program holds stay as they are.
void reset(const Config& config = Config());
Config config();

// Events are recorded from process start when EVESIM_EVENTS=1 (the sim test main sets it).
void setRecording(bool on);
std::vector<Event> events();
void clearEvents();
template <class T> std::vector<T> eventsOf() {
    std::vector<T> out;
    for (const Event& e : events())
        if (const T* t = e.get<T>())
            out.push_back(*t);
    return out;
}

uint8_t peek8(uint32_t address);
uint32_t peek32(uint32_t address);
std::vector<uint8_t> peek(uint32_t address, size_t length);
void poke32(uint32_t address, uint32_t value);
void poke(uint32_t address, const std::vector<uint8_t>& data);

// The model's register map for the configured chip ("REG_ID", without the leading "__").
std::optional<uint32_t> registerAddress(const std::string& name);
// Same, for a register the chip must have: a missing one ends the process with a message.
uint32_t peekRegister(const std::string& name);
void pokeRegister(const std::string& name, uint32_t value);

uint64_t nowNs();
bool coprocessorFaulted();
std::vector<Model::CalibrationTap> calibrationTaps();
// The panel as it shows now (Model::picture): pixels and tag buffer of the frame shown.
render::Image picture();

} // namespace evesim::test
