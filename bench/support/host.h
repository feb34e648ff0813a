#pragma once

// What the model benchmarks need of a host: the controller woken, a panel's timing, command words
// into the ring and a wait for the coprocessor, in the framing a real host puts on the wire.

#include "eve_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace evesim::test {

class Host {
  public:
    uint32_t reg(const char* name) const { return *model.registerAddress(name); }
    uint32_t ramDl() const { return model.config().chip == Chip::EVE_1 ? 0x100000 : 0x300000; }

    void wake() {
        model.setPowerDownLow(true);
        model.advance(20'000'000);
        model.setPowerDownLow(false);
        model.advance(20'000'000);
        for (uint8_t command : {0x44, 0x62, 0x00})
            window({command, 0, 0});
        model.advance((model.config().bootMs + 1) * 1'000'000ull);
    }

    // A 480 x 272 panel with its pixel clock running, so that the swap happens at a frame.
    void panel() {
        const std::pair<const char*, uint32_t> timing[] = {{"REG_HSIZE", 480},
                                                           {"REG_VSIZE", 272},
                                                           {"REG_HCYCLE", 548},
                                                           {"REG_VCYCLE", 292},
                                                           {"REG_PCLK", 5}};
        for (const auto& [name, value] : timing)
            write(reg(name), bytesOf(value, 4));
    }

    uint32_t read32(uint32_t address) {
        std::vector<uint8_t> tx = {
            uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0, 0, 0, 0, 0};
        const std::vector<uint8_t> rx = window(tx);
        return uint32_t(rx[4]) | uint32_t(rx[5]) << 8 | uint32_t(rx[6]) << 16 |
               uint32_t(rx[7]) << 24;
    }

    // Command words into the ring at the host's write pointer, as one burst.
    void send(const std::vector<uint32_t>& words) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (uint8_t b : bytesOf(w, 4))
                bytes.push_back(b);
        const uint32_t ramCmd = model.config().chip == Chip::EVE_1 ? 0x108000 : 0x308000;
        write(ramCmd + wp, bytes);
        wp = (wp + uint32_t(bytes.size()) + 3) & 0xFFC;
        write(reg("REG_CMD_WRITE"), bytesOf(wp, 2));
    }

    // False when the coprocessor faults or 5 s of the model's time pass first.
    bool waitIdle() {
        const uint64_t end = model.nowNs() + 5'000'000'000ull;
        while (model.nowNs() < end) {
            const uint32_t r = read32(reg("REG_CMD_READ")) & 0xFFFF;
            if (r == 0xFFF)
                return false;
            if (r == wp)
                return true;
            model.advance(1'000'000);
        }
        return false;
    }

    Model model;
    uint32_t wp = 0;

  private:
    static std::vector<uint8_t> bytesOf(uint32_t value, int count) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return bytes;
    }

    // One chip-select window, in one transfer.
    std::vector<uint8_t> window(const std::vector<uint8_t>& tx) {
        std::vector<uint8_t> rx(tx.size());
        model.setChipSelectLow(true);
        model.transfer(tx.data(), rx.data(), tx.size());
        model.advance(tx.size() * 2667); // 8 bits at 3 MHz
        model.setChipSelectLow(false);
        return rx;
    }

    void write(uint32_t address, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> tx = {uint8_t(0x80 | ((address >> 16) & 0x3F)), uint8_t(address >> 8),
                                   uint8_t(address)};
        tx.insert(tx.end(), data.begin(), data.end());
        window(tx);
    }
};

// A string as the ring takes it: NUL-terminated, filled to whole words.
inline std::vector<uint32_t> stringWords(const std::string& s) {
    std::vector<uint32_t> words((s.size() + 4) / 4, 0);
    for (size_t i = 0; i < s.size(); ++i)
        words[i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
    return words;
}

constexpr uint32_t cmd(uint8_t code) {
    return 0xFFFFFF00u | code;
}

} // namespace evesim::test
