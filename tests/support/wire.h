#pragma once

// The controller's SPI framing as the tests read it off the wire: what one chip-select window
// carried. A memory write starts with 0x80 | the 22-bit address (three bytes, most significant
// first); a memory read with the plain address and a dummy byte; a host command is three bytes
// whose first has bit 7 clear, and is told from the start of a read only by its length.

#include <cstdint>
#include <optional>
#include <vector>

namespace eve_test {

using Bytes = std::vector<uint8_t>;

struct WireAccess {
    uint32_t address = 0;
    Bytes data; // the bytes written, or received after the dummy byte

    // The data as little-endian words.
    uint32_t word(size_t i) const {
        return data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16 |
               uint32_t(data[4 * i + 3]) << 24;
    }
    size_t words() const { return data.size() / 4; }
};

// The memory write of a window's sent bytes, or nullopt when they are no write (a read, a host
// command, fewer bytes than a header). A header alone is a write of no data.
inline std::optional<WireAccess> Wire_Write(const Bytes& tx) {
    if (tx.size() < 3 || (tx[0] & 0xC0) != 0x80)
        return std::nullopt;
    return WireAccess{uint32_t(tx[0] & 0x3F) << 16 | uint32_t(tx[1]) << 8 | tx[2],
                      Bytes(tx.begin() + 3, tx.end())};
}

// The memory read of a window, its data from the bytes received, or nullopt when it is no read.
inline std::optional<WireAccess> Wire_Read(const Bytes& tx, const Bytes& rx) {
    if (tx.size() < 4 || (tx[0] & 0xC0) != 0)
        return std::nullopt;
    WireAccess read{uint32_t(tx[0]) << 16 | uint32_t(tx[1]) << 8 | tx[2], {}};
    if (rx.size() > 4)
        read.data.assign(rx.begin() + 4, rx.end());
    return read;
}

// The header the host sends for a write or a read of address (a read's ends in its dummy byte).
inline Bytes Wire_Header(bool write, uint32_t address) {
    if (write)
        return {uint8_t(0x80 | ((address >> 16) & 0x3F)), uint8_t(address >> 8), uint8_t(address)};
    return {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0x00};
}

} // namespace eve_test
