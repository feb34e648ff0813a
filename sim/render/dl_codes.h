#pragma once

// The display-list vocabulary: instruction codes (bits 24-31 of a word), primitives, bitmap
// formats and blend factors, as the graphics engine decodes them and the coprocessor writes them.
// The engine owns it; the model takes it from here so that the two always speak alike.

#include <cstdint>
#include <iterator>

namespace evesim::dl {

enum Opcode : uint32_t {
    DISPLAY = 0x00,
    BITMAP_SOURCE = 0x01,
    CLEAR_COLOR_RGB = 0x02,
    TAG = 0x03,
    COLOR_RGB = 0x04,
    BITMAP_HANDLE = 0x05,
    CELL = 0x06,
    BITMAP_LAYOUT = 0x07,
    BITMAP_SIZE = 0x08,
    ALPHA_FUNC = 0x09,
    STENCIL_FUNC = 0x0A,
    BLEND_FUNC = 0x0B,
    STENCIL_OP = 0x0C,
    POINT_SIZE = 0x0D,
    LINE_WIDTH = 0x0E,
    CLEAR_COLOR_A = 0x0F,
    COLOR_A = 0x10,
    CLEAR_STENCIL = 0x11,
    CLEAR_TAG = 0x12,
    STENCIL_MASK = 0x13,
    TAG_MASK = 0x14,
    BITMAP_TRANSFORM_A = 0x15,
    BITMAP_TRANSFORM_B = 0x16,
    BITMAP_TRANSFORM_C = 0x17,
    BITMAP_TRANSFORM_D = 0x18,
    BITMAP_TRANSFORM_E = 0x19,
    BITMAP_TRANSFORM_F = 0x1A,
    SCISSOR_XY = 0x1B,
    SCISSOR_SIZE = 0x1C,
    CALL = 0x1D,
    JUMP = 0x1E,
    BEGIN = 0x1F,
    COLOR_MASK = 0x20,
    END = 0x21,
    SAVE_CONTEXT = 0x22,
    RESTORE_CONTEXT = 0x23,
    RETURN = 0x24,
    MACRO = 0x25,
    CLEAR = 0x26,
    // From EVE_2 on.
    VERTEX_FORMAT = 0x27,
    BITMAP_LAYOUT_H = 0x28,
    BITMAP_SIZE_H = 0x29,
    PALETTE_SOURCE = 0x2A,
    VERTEX_TRANSLATE_X = 0x2B,
    VERTEX_TRANSLATE_Y = 0x2C,
    NOP = 0x2D,
    // EVE_3 only.
    BITMAP_EXT_FORMAT = 0x2E,
    BITMAP_SWIZZLE = 0x2F,
};
// The first code each generation lacks.
constexpr uint32_t kEve1OpcodeEnd = VERTEX_FORMAT, kEve2OpcodeEnd = BITMAP_EXT_FORMAT;

enum Primitive : uint32_t {
    BITMAPS = 1,
    POINTS = 2,
    LINES = 3,
    LINE_STRIP = 4,
    EDGE_STRIP_R = 5,
    EDGE_STRIP_L = 6,
    EDGE_STRIP_A = 7,
    EDGE_STRIP_B = 8,
    RECTS = 9,
};

// Bitmap formats by their layout code; the EVE_3 extended codes of ASTC lie apart.
enum Format : uint32_t {
    ARGB1555 = 0,
    L1 = 1,
    L4 = 2,
    L8 = 3,
    RGB332 = 4,
    ARGB2 = 5,
    ARGB4 = 6,
    RGB565 = 7,
    PALETTED = 8,
    TEXT8X8 = 9,
    TEXTVGA = 10,
    BARGRAPH = 11,
    PALETTED565 = 14,
    PALETTED4444 = 15,
    PALETTED8 = 16,
    L2 = 17,
    GLFORMAT = 31,
};
constexpr uint32_t kAstcFirst = 0x93B0, kAstcLast = 0x93BD;

// Bits per pixel of a format in whichever generation has it; 0 for a code that is no format.
constexpr uint32_t bitsPerPixel(uint32_t format) {
    switch (format) {
    case ARGB1555:
    case ARGB4:
    case RGB565:
        return 16;
    case L1:
    case TEXT8X8:
        return 1;
    case L2:
    case TEXTVGA:
        return 2;
    case L4:
        return 4;
    case L8:
    case RGB332:
    case ARGB2:
    case BARGRAPH:
    case PALETTED:
    case PALETTED565:
    case PALETTED4444:
    case PALETTED8:
        return 8;
    default:
        return 0;
    }
}

// Texels per 16-byte block of each ASTC format, from kAstcFirst on.
struct AstcBlock {
    uint32_t w, h;
};
inline constexpr AstcBlock kAstcBlocks[] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                            {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                            {10, 8}, {10, 10}, {12, 10}, {12, 12}};
static_assert(std::size(kAstcBlocks) == kAstcLast - kAstcFirst + 1);

enum BlendFactor : uint32_t {
    ZERO = 0,
    ONE = 1,
    SRC_ALPHA = 2,
    DST_ALPHA = 3,
    ONE_MINUS_SRC_ALPHA = 4,
    ONE_MINUS_DST_ALPHA = 5,
};

// A signed field of a word: its low `bits` bits, two's complement.
constexpr int32_t signExtend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    return int32_t(value ^ m) - int32_t(m);
}

} // namespace evesim::dl
