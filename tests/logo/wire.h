#pragma once

// What the program wrote to the simulated controller, as seen on the wire: the chip-select
// windows of memory writes, with their address and data.

#include "evesim_test.h"

#include <cstdint>
#include <vector>

struct WireWrite {
    uint32_t address;
    std::vector<uint8_t> data;

    uint32_t word(size_t i) const {
        return data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16 |
               uint32_t(data[4 * i + 3]) << 24;
    }
    size_t words() const { return data.size() / 4; }
};

// Memory writes start with the address, its top two bits 10; host commands and reads do not.
inline std::vector<WireWrite> wireWrites() {
    std::vector<WireWrite> out;
    for (const auto& w : evesim::test::eventsOf<evesim::test::ChipSelectWindow>()) {
        if (w.tx.size() < 4 || (w.tx[0] & 0xC0) != 0x80)
            continue;
        out.push_back({uint32_t(w.tx[0] & 0x3F) << 16 | w.tx[1] << 8 | w.tx[2],
                       std::vector<uint8_t>(w.tx.begin() + 3, w.tx.end())});
    }
    return out;
}
