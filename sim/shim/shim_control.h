#pragma once

// The one entry point the preloaded shim exports for the test API. Both sides are built from
// this tree in one build, so a C++ interface is all the contract needed.

#include "shim_types.h"

namespace evesim::shim {

class Control {
  public:
    virtual void reset(const Config& config) = 0;
    virtual Config config() = 0;
    virtual void setRecording(bool on) = 0;
    virtual std::vector<Event> events() = 0;
    virtual void clearEvents() = 0;
    virtual void peek(uint32_t address, uint8_t* out, size_t length) = 0;
    virtual void poke(uint32_t address, const uint8_t* data, size_t length) = 0;
    virtual std::optional<uint32_t> registerAddress(const std::string& name) = 0;
    virtual uint64_t nowNs() = 0;
    virtual bool coprocessorFaulted() = 0;
    virtual std::vector<Model::CalibrationTap> calibrationTaps() = 0;
    virtual render::Image picture() = 0;

  protected:
    ~Control() = default;
};

} // namespace evesim::shim

// Exported by libevesim_shim.so; looked up with dlsym(RTLD_DEFAULT, ...).
#define EVESIM_SHIM_CONTROL_SYMBOL "evesim_shim_control"
extern "C" evesim::shim::Control* evesim_shim_control();
