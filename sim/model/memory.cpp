// The address space: its layout per chip and the byte paths the host and the coprocessor take.

#include "model_impl.h"

#include <algorithm>
#include <cstring>

namespace evesim {

// Holds the address space as one flat byte array and a table that gives the area of each 1 KiB
// block. layout must run first, because the accessors index what it fills. write and read split a
// transfer into runs, wrap at the ring's end and at the end of the address space, and return the
// next address so that a caller can carry on from it.
void Memory::layout(Chip chip) {
    map = memoryMap(chip);
    areas.fill(Area::None);
    auto mark = [&](uint32_t begin, uint32_t end, Area area) {
        // Starts at the block holding begin; a later mark wins over an earlier one for the same
        // block.
        for (uint32_t a = begin & ~1023u; a < end; a += 1024)
            areas[a >> 10] = area;
    };
    mark(0, map.ramGSize, Area::Ram);
    mark(map.romBegin, map.romEnd, Area::Rom);
    mark(map.ramDL, map.ramDL + kDisplayListSize, Area::DisplayList);
    if (map.ramPal)
        mark(map.ramPal, map.ramPal + 1024, Area::Ram);
    mark(map.ramReg, map.regEnd, Area::Reg);
    mark(map.ramCmd, map.ramCmd + kRingSize, Area::Cmd);
    mark(map.extraBegin, map.extraEnd, Area::Reg);
    bytes.assign(kAddressSpace, 0);
}

uint32_t Memory::rd32(uint32_t a) const {
    // Wraps the address into the space and clears its low two bits, so 0x102 reads the word at
    // 0x100.
    a &= kAddressSpace - 4;
    return le32(&bytes[a]);
}

void Memory::wr32(uint32_t a, uint32_t v) {
    a &= kAddressSpace - 4;
    for (int i = 0; i < 4; ++i)
        bytes[a + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Memory::write(uint32_t a, const uint8_t* data, size_t n, Dirty& dirty) {
    while (n) {
        a &= kAddressSpace - 1;
        const Area area = areaOf(a);
        size_t span;
        if (area == Area::Cmd) {
            // The ring's address counter wraps, so a burst may run past the ring's end.
            const uint32_t offset = a - map.ramCmd;
            span = std::min<size_t>(n, kRingSize - offset);
            std::memcpy(&bytes[a], data, span);
            // Wraps as soon as the last ring byte is used, so the returned address is right even
            // when the data ends there.
            a = offset + span == kRingSize ? map.ramCmd : a + uint32_t(span);
        } else {
            uint32_t end = ((a >> 10) + 1) << 10;
            // Joins neighbouring blocks of the same area into one copy, stopping once the run
            // covers n.
            while (end < kAddressSpace && end - a < n && areaOf(end) == area)
                end += 1024;
            span = std::min<size_t>(n, end - a);
            // Bytes for other areas are dropped, yet the address still advances past them.
            if (area == Area::Ram || area == Area::DisplayList || area == Area::Reg)
                std::memcpy(&bytes[a], data, span);
            // Registers are only noted here; their behaviour waits until the caller applies dirty.
            if (area == Area::Reg)
                dirty.add(a, uint32_t(span));
            a += uint32_t(span);
        }
        data += span;
        n -= span;
    }
    return a & (kAddressSpace - 1);
}

uint32_t Memory::read(uint32_t a, uint8_t* out, size_t n) const {
    while (n) {
        a &= kAddressSpace - 1;
        size_t span;
        if (areaOf(a) == Area::Cmd) {
            const uint32_t offset = a - map.ramCmd;
            span = std::min<size_t>(n, kRingSize - offset);
            std::memcpy(out, &bytes[a], span);
            a = offset + span == kRingSize ? map.ramCmd : a + uint32_t(span);
        } else {
            uint32_t end = ((a >> 10) + 1) << 10;
            // Reading treats all areas but the ring alike, so runs may cross the others.
            while (end < kAddressSpace && end - a < n && areaOf(end) != Area::Cmd)
                end += 1024;
            span = std::min<size_t>(n, end - a);
            std::memcpy(out, &bytes[a], span);
            a += uint32_t(span);
        }
        out += span;
        n -= span;
    }
    return a & (kAddressSpace - 1);
}

} // namespace evesim
