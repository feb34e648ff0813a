/*
 * Drives the chip model over SPI as a host would and keeps the lines the model traces. Reads,
 * writes and host commands each become one chip-select window, which also moves virtual time on by
 * the duration of its bytes. Commands go into the 4 KiB ring at the host's own write pointer,
 * which is then published in REG_CMD_WRITE; waitIdle() polls until the read pointer has caught up
 * with it. wake() has to come first, and the ring helpers leave free space to the caller, who
 * waits between large pieces.
 */
#pragma once

// A minimal SPI host for driving the model directly: the framing a real host puts on the wire.

#include "eve_model.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace evesim::test {

class Host {
  public:
    explicit Host(const ModelConfig& config = ModelConfig()) : model(config) {
        // The sink captures this, so a Host must stay at the address where it was built. It is set
        // in the body, when trace, declared after model, already exists.
        model.setTraceSink([this](const std::string& line) { trace.push_back(line); });
    }

    uint32_t reg(const char* name) const { return *model.registerAddress(name); }
    uint32_t ramCmd() const { return model.config().chip == Chip::EVE_1 ? 0x108000 : 0x308000; }
    uint32_t ramDl() const { return model.config().chip == Chip::EVE_1 ? 0x100000 : 0x300000; }

    // One chip-select window; `chunk` splits the bytes into transfers (0: one transfer).
    std::vector<uint8_t> window(const std::vector<uint8_t>& tx, size_t chunk = 0) {
        // As long as tx, since SPI returns a byte for every byte sent; the answer to a read
        // therefore starts behind its address and dummy bytes.
        std::vector<uint8_t> rx(tx.size());
        model.setChipSelectLow(true);
        const size_t step = chunk ? chunk : std::max<size_t>(1, tx.size());
        for (size_t i = 0; i < tx.size(); i += step) {
            const size_t n = std::min(step, tx.size() - i);
            model.transfer(tx.data() + i, rx.data() + i, n);
            model.advance(n * 2667); // 8 bits at 3 MHz
        }
        model.setChipSelectLow(false);
        return rx;
    }

    void hostCommand(uint8_t command, uint8_t parameter = 0) { window({command, parameter, 0}); }

    // A 480 × 272 panel with its pixel clock running, so that swaps happen at frames and the
    // panel shows a picture.
    void panel() {
        const std::pair<const char*, uint32_t> timing[] = {{"REG_HSIZE", 480},
                                                           {"REG_VSIZE", 272},
                                                           {"REG_HCYCLE", 548},
                                                           {"REG_VCYCLE", 292},
                                                           {"REG_PCLK", 5}};
        // Written in table order, so the pixel clock starts last, with the sizes and cycles in
        // place.
        for (const auto& [name, value] : timing)
            write32(reg(name), value);
    }

    void wake() {
        model.setPowerDownLow(true);
        model.advance(20'000'000);
        model.setPowerDownLow(false);
        model.advance(20'000'000);
        hostCommand(0x44);
        hostCommand(0x62);
        hostCommand(0x00);
        // One millisecond more than the configured boot time, so that the first register access
        // comes after the boot.
        model.advance((model.config().bootMs + 1) * 1'000'000ull);
    }

    std::vector<uint8_t> read(uint32_t address, size_t n, size_t chunk = 0, int dummies = 1) {
        std::vector<uint8_t> tx = {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
        tx.insert(tx.end(), dummies, 0);
        tx.resize(tx.size() + n, 0);
        std::vector<uint8_t> rx = window(tx, chunk);
        // Drops what arrived during the address and dummy bytes: for 4 bytes and one dummy, 8
        // bytes go out and rx[4] to rx[7] remain.
        return {rx.begin() + 3 + dummies, rx.end()};
    }
    uint32_t read32(uint32_t address) {
        const std::vector<uint8_t> b = read(address, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void write(uint32_t address, const std::vector<uint8_t>& data, size_t chunk = 0) {
        // The address is cut to 22 bits and the top bits 10 mark a write. read() does no masking,
        // so its address must stay below 0x400000.
        std::vector<uint8_t> tx = {uint8_t(0x80 | ((address >> 16) & 0x3F)), uint8_t(address >> 8),
                                   uint8_t(address)};
        tx.insert(tx.end(), data.begin(), data.end());
        window(tx, chunk);
    }
    void write32(uint32_t address, uint32_t v) {
        write(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void write16(uint32_t address, uint32_t v) { write(address, {uint8_t(v), uint8_t(v >> 8)}); }
    void write8(uint32_t address, uint32_t v) { write(address, {uint8_t(v)}); }

    // Command words into the ring at the host's write pointer, as one burst.
    void send(const std::vector<uint32_t>& words) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(w >> (8 * i)));
        sendBytes(bytes);
    }
    void sendBytes(const std::vector<uint8_t>& bytes) {
        write(ramCmd() + wp, bytes);
        // Rounds up to a word and wraps at 4096: from 0xFF8, 10 bytes give 0x1005 & 0xFFC = 0x004.
        // Bytes skipped by the rounding are not written. The register follows the data, so the
        // coprocessor finds the bytes in place.
        wp = (wp + uint32_t(bytes.size()) + 3) & 0xFFC;
        write16(reg("REG_CMD_WRITE"), wp);
    }
    uint32_t readPtr() { return read32(reg("REG_CMD_READ")) & 0xFFFF; }
    // Polls like the layer does; false when the limit of virtual time passes first.
    bool waitIdle(uint64_t limitNs = 5'000'000'000ull) {
        const uint64_t end = model.nowNs() + limitNs;
        // Polls as often as the layer would for 10 ms, then every millisecond to save time.
        for (int polls = 0; model.nowNs() < end; ++polls) {
            const uint32_t r = readPtr();
            // The read pointer of a faulted coprocessor. wp is a multiple of 4 and can't equal it,
            // so the wait ends at once, with the same false as a time-out.
            if (r == 0xFFF)
                return false;
            if (r == wp)
                return true;
            model.advance(polls < 400 ? 25'000 : 1'000'000);
        }
        return false;
    }
    bool traced(const std::string& needle) const {
        for (const std::string& line : trace)
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }

    Model model;
    uint32_t wp = 0;
    std::vector<std::string> trace;
};

inline std::vector<uint32_t> stringWords(const std::string& s) {
    // Leaves room for at least one terminating zero byte: 3 characters take one word, 4 take two,
    // the second all zero.
    std::vector<uint32_t> words((s.size() + 4) / 4, 0);
    for (size_t i = 0; i < s.size(); ++i)
        words[i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
    return words;
}

constexpr uint32_t cmd(uint8_t code) {
    return 0xFFFFFF00u | code;
}

} // namespace evesim::test
