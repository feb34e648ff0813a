/*
 * Forwards the tests' calls to the control object of the shim in this process, found by symbol
 * lookup at run time. Calls go through control(), which aborts when there is none, so only
 * shimLoaded() can be asked without a shim. Access to a register by name resolves its address
 * first, then uses the 32-bit peek or poke.
 */
#include "evesim_test.h"

#include "shim_control.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace evesim::test {

namespace {

// Null both when no loaded object exports the symbol and when its entry function returns null.
shim::Control* findControl() {
    using Entry = shim::Control* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, EVESIM_SHIM_CONTROL_SYMBOL));
    return entry ? entry() : nullptr;
}

shim::Control& control() {
    static shim::Control* found = findControl();
    if (!found) {
        std::fprintf(stderr, "evesim test API: the device shim is not loaded in this process\n");
        std::abort();
    }
    return *found;
}

uint32_t requiredRegister(const std::string& name) {
    std::optional<uint32_t> address = control().registerAddress(name);
    if (!address) {
        std::fprintf(stderr, "evesim test API: the simulated chip has no register %s\n",
                     name.c_str());
        std::abort();
    }
    return *address;
}

} // namespace

// Looks the symbol up directly, since control() would abort instead of answering no.
bool shimLoaded() {
    return findControl() != nullptr;
}
void reset(const Config& config) {
    control().reset(config);
}
Config config() {
    return control().config();
}
void setRecording(bool on) {
    control().setRecording(on);
}
std::vector<Event> events() {
    return control().events();
}
void clearEvents() {
    control().clearEvents();
}

uint8_t peek8(uint32_t address) {
    uint8_t value = 0;
    control().peek(address, &value, 1);
    return value;
}

uint32_t peek32(uint32_t address) {
    uint8_t b[4];
    control().peek(address, b, 4);
    // Lowest byte first: 78 56 34 12 reads as 0x12345678. The last byte is widened to unsigned
    // before the shift, as 0x80 << 24 does not fit a signed int.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

std::vector<uint8_t> peek(uint32_t address, size_t length) {
    std::vector<uint8_t> out(length);
    control().peek(address, out.data(), length);
    return out;
}

void poke32(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    control().poke(address, b, 4);
}

void poke(uint32_t address, const std::vector<uint8_t>& data) {
    control().poke(address, data.data(), data.size());
}

std::optional<uint32_t> registerAddress(const std::string& name) {
    return control().registerAddress(name);
}

uint32_t peekRegister(const std::string& name) {
    return peek32(requiredRegister(name));
}
void pokeRegister(const std::string& name, uint32_t value) {
    // An unknown name aborts in requiredRegister, before anything is written.
    poke32(requiredRegister(name), value);
}

uint64_t nowNs() {
    return control().nowNs();
}
bool coprocessorFaulted() {
    return control().coprocessorFaulted();
}
std::vector<Model::CalibrationTap> calibrationTaps() {
    return control().calibrationTaps();
}
render::Image picture() {
    return control().picture();
}

} // namespace evesim::test
