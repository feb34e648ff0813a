#include "rom_fonts.h"

#include "render.h"

#include <cstring>
#include <vector>

namespace evesim::fonts {

namespace {

void put32(std::span<uint8_t> memory, uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        memory[address + i] = uint8_t(value >> (8 * i));
}

} // namespace

bool installRomFonts(std::span<uint8_t> memory, uint32_t table, uint32_t end, uint32_t keepOut) {
    if (end > memory.size())
        return false;
    // Plan first, so that a set that does not fit leaves the memory as it was.
    std::vector<uint32_t> at(render::kRomFontCount);
    uint32_t next = table + render::kRomFontCount * render::kFontBlockSize;
    for (uint32_t i = 0; i < render::kRomFontCount; ++i) {
        next = (next + 3) & ~3u;
        const uint32_t size = kRomFonts[i].cellBytes;
        if (keepOut && next < keepOut + 4 && next + size > keepOut)
            next = keepOut + 4;
        at[i] = next;
        next += size;
    }
    if (next > end)
        return false;
    for (uint32_t i = 0; i < render::kRomFontCount; ++i) {
        const RomFont& f = kRomFonts[i];
        const uint32_t block = table + i * render::kFontBlockSize;
        std::memcpy(&memory[block], f.widths, 128);
        put32(memory, block + 128, f.format);
        put32(memory, block + 132, f.stride);
        put32(memory, block + 136, f.width);
        put32(memory, block + 140, f.height);
        // Cell c lies at the pointer plus c cells, as for any font, and the table holds 32 on.
        put32(memory, block + 144, at[i] - 32 * f.stride * f.height);
        std::memcpy(&memory[at[i]], f.cells, f.cellBytes);
    }
    return true;
}

} // namespace evesim::fonts
