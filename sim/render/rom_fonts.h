#pragma once

// The simulated controller's built-in fonts 16 to 31: look-alikes of the chip's own, drawn from
// DejaVu at build time (tools/make_fonts), with the chip's cell heights and formats (L1 for 16
// to 25, L4 for 26 to 31).

#include <cstdint>
#include <span>

namespace evesim::fonts {

struct RomFont {
    uint32_t format, stride, width, height; // bitmap format code, bytes per row, cell size
    uint8_t widths[128];                    // advance width of each code
    const uint8_t* cells;                   // the cells of codes 32 to 126, one after another
    uint32_t cellBytes;                     // their total size
};

extern const RomFont kRomFonts[16];

// Writes the metric table (one 148-byte block per font: the 128 widths, then format, stride,
// width, height and the address of code 0's cell) at `table` and the cells after it, below
// `end`, stepping over the word at `keepOut` (the chip identification sits in the same ROM on
// some chips; 0 for none). False, with nothing written, when they do not fit.
bool installRomFonts(std::span<uint8_t> memory, uint32_t table, uint32_t end, uint32_t keepOut);

} // namespace evesim::fonts
