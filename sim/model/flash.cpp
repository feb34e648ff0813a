// The controller's flash: a small NOR flash, kept sparse (an absent sector is erased).

#include "model_impl.h"

#include <algorithm>
#include <cstring>

namespace evesim {

namespace {
// Keeps the contents as a map from sector number to 4096 bytes; reads treat a missing sector as
// 0xFF without creating it, while both write paths go through byteAt, which creates it on first
// touch.
constexpr uint32_t kSector = 4096;
}

void Flash::read(uint32_t a, uint8_t* out, size_t n) const {
    while (n) {
        const uint32_t offset = a % kSector;
        // Stops at the sector boundary: 100 bytes from address 4090 are copied as 6, then 94 from
        // the next sector.
        const size_t k = std::min<size_t>(n, kSector - offset);
        auto it = sectors.find(a / kSector);
        if (it == sectors.end())
            std::memset(out, 0xFF, k);
        else
            std::memcpy(out, &it->second[offset], k);
        a += uint32_t(k);
        out += k;
        n -= k;
    }
}

uint8_t& Flash::byteAt(uint32_t a) {
    std::vector<uint8_t>& sector = sectors[a / kSector];
    if (sector.empty())
        sector.assign(kSector, 0xFF);
    return sector[a % kSector];
}

void Flash::program(uint32_t a, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i, ++a)
        byteAt(a) &= data[i]; // programming only clears bits
}

void Flash::replace(uint32_t a, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i, ++a)
        byteAt(a) = data[i];
}

} // namespace evesim
