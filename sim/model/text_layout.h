#pragma once

// How the coprocessor turns text into display-list words: a font's metric block, the string's
// layout by the text options, and the words that draw it. Kept apart from the command handlers
// so that every command that draws a label uses the same words.

#include "eve_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace evesim {

constexpr uint32_t kOptCenterX = 0x200, kOptCenterY = 0x400, kOptRightX = 0x800;
constexpr uint32_t kOptSigned = 0x100, kOptFormat = 0x1000;

// A font's metric block as it lies in memory: 128 widths, format, stride, width, height and the
// address of code 0's cell.
struct FontMetrics {
    uint8_t widths[128] = {};
    uint32_t format = 0, stride = 0, width = 0, height = 0, data = 0;
};
using ReadByte = std::function<uint8_t(uint32_t address)>;
FontMetrics readFontMetrics(const ReadByte& read, uint32_t block);

// The string's advance in pixels; codes beyond the 128 of the table draw nothing.
int32_t textWidth(const FontMetrics& font, const std::string& text);

// Appends the words that draw `text` in font handle `font` with its top-left corner at (x, y),
// moved by OPT_CENTERX, OPT_CENTERY or OPT_RIGHTX: one BITMAPS strip, each glyph a VERTEX2II
// where its corner fits the instruction's 0-511 range, else a handle, a cell and a VERTEX2F
// (then in 1/16 pixel, with the vertex format saved and restored around the text on EVE_2 and
// EVE_3). Nothing for an empty string.
void appendTextWords(std::vector<uint32_t>& out, const FontMetrics& metrics, int32_t x, int32_t y,
                     uint32_t font, uint32_t options, const std::string& text, Chip chip);

// The string OPT_FORMAT makes: %d %i %u %x %X %o %c %s and %% with the flags - + space 0 #, a
// width and a precision; every other '%' takes a value too and prints nothing. %s takes the
// address of a NUL-terminated string, read through `read`.
std::string formatText(const std::string& format, const std::vector<uint32_t>& values,
                       const ReadByte& read);

// NUMBER's digits: signed with OPT_SIGNED, and (EVE_2 and EVE_3) at least `options & 31` digits.
std::string numberText(uint32_t n, uint32_t options, Chip chip);

// The words that set up the current bitmap handle: source, layout and size (NEAREST, BORDER),
// with the high parts on EVE_2 and EVE_3 and, on EVE_3, an extended format through GLFORMAT.
void appendBitmapSetup(std::vector<uint32_t>& out, uint32_t source, uint32_t format,
                       uint32_t stride, uint32_t layoutHeight, uint32_t width, uint32_t height,
                       Chip chip);

// SETBITMAP's line stride and layout height for a format and size (ASTC: 16 bytes per block,
// rows of blocks).
void bitmapLayout(uint32_t format, uint32_t width, uint32_t height, uint32_t& stride,
                  uint32_t& rows);

} // namespace evesim
