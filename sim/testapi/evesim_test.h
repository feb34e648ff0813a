#pragma once

// In-process access to the simulated controller for tests that run under the device shim
// (eve_add_sim_gtest). Every function reaches the shim preloaded into the test process; calling
// one without the shim ends the process with a message.

#include "eve_model.h"
#include "shim_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace evesim::test {

// The shim's types, under the names tests have always used.
using shim::ChipSelectWindow;
using shim::CloseEvent;
using shim::Config;
using shim::Event;
using shim::EventData;
using shim::GpioFunctionEvent;
using shim::GpioWriteEvent;
using shim::HostCommandEvent;
using shim::IoctlEvent;
using shim::MmapEvent;
using shim::ModelLineEvent;
using shim::MunmapEvent;
using shim::OpenEvent;
using shim::PauseEvent;
using shim::TransferRecord;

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
