// Stand-in for the controller model while it is being written: flat memory, the SPI framing
// and the chip identification, nothing else. Built only when sim/model has no build of its own.
#include "eve_model.h"

#include <cstdio>

namespace evesim {

// Keeps a flat memory that SPI traffic reads and writes through windows framed by the chip select.
// Bytes sent while the select is low gather in a window whose first three give the address; reads
// and writes act on memory byte by byte as they arrive, and when the select rises the window goes
// to the trace sink and is emptied. A reset clears the memory and plants the chip identification,
// but leaves the clock, the sink and the select as they were. Power-down and SPI mode changes have
// no effect.
struct Model::Impl {
    ModelConfig config;
    // 4 MiB, the whole range of a 22-bit address. Accesses from outside are masked with 0x3FFFFF,
    // so they wrap and cannot leave the vector.
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 22);
    std::vector<uint8_t> window;
    bool csLow = false;
    uint64_t now = 0;
    TraceSink sink;
    std::vector<CalibrationTap> taps;

    void start() {
        std::fill(memory.begin(), memory.end(), 0);
        // An explicit chipId wins over the one implied by the generation. It is stored low byte
        // first: 0x00011508 becomes 08 15 01 00 from 0xC0000 on.
        uint32_t id = config.chipId.value_or(config.chip == Chip::EVE_1   ? 0x00010108
                                             : config.chip == Chip::EVE_2 ? 0x00011308
                                                                          : 0x00011508);
        for (int i = 0; i < 4; ++i)
            memory[0xC0000 + i] = uint8_t(id >> (8 * i));
    }
    // Needs at least three bytes in the window. The top two bits of the first byte tell the kind
    // of access and are masked off, so 80 12 34 gives 0x001234.
    uint32_t address() const { return (window[0] & 0x3F) << 16 | window[1] << 8 | window[2]; }
    // A window of fewer than three bytes has no full address and is dropped without a trace line.
    // The count leaves out the three address bytes, but for a read it still includes the dummy
    // byte.
    void close() {
        if (window.size() >= 3 && sink) {
            char line[96];
            const char* kind = (window[0] & 0xC0) == 0x80 ? "W" : (window[0] & 0xC0) ? "H" : "R";
            std::snprintf(line, sizeof line, "SPI %s 0x%06X - %zu", kind, address(),
                          window.size() - 3);
            sink(line);
        }
        window.clear();
    }
};

Model::Model(const ModelConfig& config) : d(std::make_unique<Impl>()) {
    reset(config);
}
Model::~Model() = default;
void Model::reset(const ModelConfig& config) {
    d->config = config;
    d->start();
}
const ModelConfig& Model::config() const {
    return d->config;
}
void Model::setChipSelectLow(bool low) {
    // Acts on the rising edge alone, so setting the same level twice does nothing.
    if (d->csLow && !low)
        d->close();
    d->csLow = low;
}
void Model::setPowerDownLow(bool) {}
// The window outlives the call, so one access may be spread over several transfers as long as the
// select stays low. With the select high, bytes are ignored and 0 is read.
void Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t out = 0;
        if (d->csLow) {
            d->window.push_back(tx ? tx[i] : 0);
            size_t n = d->window.size();
            // A read has three address bytes and one dummy byte, so the fifth byte (n = 5) returns
            // offset 0, the sixth offset 1.
            if (n > 4 && (d->window[0] & 0xC0) == 0)
                out = d->memory[(d->address() + n - 5) & 0x3FFFFF];
            // A write has no dummy byte: its data starts with the fourth byte (n = 4), at offset
            // 0.
            if (n > 3 && (d->window[0] & 0xC0) == 0x80)
                d->memory[(d->address() + n - 4) & 0x3FFFFF] = d->window.back();
        }
        // A silent controller answers 0, yet writes have still reached the memory.
        if (rx)
            rx[i] = d->config.silent ? 0 : out;
    }
}
void Model::setSpiMode(uint32_t) {}
void Model::advance(uint64_t ns) {
    d->now += ns;
}
uint64_t Model::nowNs() const {
    return d->now;
}
uint8_t Model::peek8(uint32_t a) const {
    return d->memory[a & 0x3FFFFF];
}
uint32_t Model::peek32(uint32_t a) const {
    uint8_t b[4];
    peek(a, b, 4);
    // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would not
    // fit a signed int.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}
void Model::peek(uint32_t a, uint8_t* out, size_t n) const {
    for (size_t i = 0; i < n; ++i)
        out[i] = peek8(uint32_t(a + i));
}
void Model::poke32(uint32_t a, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    poke(a, b, 4);
}
void Model::poke(uint32_t a, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        d->memory[(a + i) & 0x3FFFFF] = data[i];
}
// Knows a single name, whose address depends on the generation; other names give an empty result.
std::optional<uint32_t> Model::registerAddress(const std::string& name) const {
    if (name == "REG_ID")
        return d->config.chip == Chip::EVE_1 ? 0x102400 : 0x302000;
    return std::nullopt;
}
std::string Model::registerName(uint32_t) const {
    return "";
}
bool Model::coprocessorFaulted() const {
    return false;
}
const std::vector<Model::CalibrationTap>& Model::calibrationTaps() const {
    return d->taps;
}
void Model::setTraceSink(TraceSink sink) {
    d->sink = std::move(sink);
}

} // namespace evesim
