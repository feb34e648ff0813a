/*
 * Packs the arguments of display-list instructions into single 32-bit words, ready for
 * Model::Impl::appendDl. The functions are pure and constexpr, and need no order among themselves.
 * Numeric arguments are masked to their field, so a value out of range loses its upper bits
 * instead of spilling into its neighbour. Large bitmaps need a pair of words: the plain one
 * carries the low bits of the dimensions and its _H partner the rest.
 */
#pragma once

// Display-list instructions as the coprocessor writes them into RAM_DL, in the encodings all three
// generations share (the _H words and VERTEX_FORMAT exist from EVE_2 on, BITMAP_EXT_FORMAT on
// EVE_3). The codes are the graphics engine's (dl_codes.h).

#include "dl_codes.h"

#include <cstdint>

namespace evesim::dl {

// The instruction's code in its place.
constexpr uint32_t op(Opcode code) {
    // Bits 24-31; the two vertex instructions are the exception, marked by their top two bits
    // alone.
    return uint32_t(code) << 24;
}

constexpr uint32_t kNearest = 0, kBorder = 0;

constexpr uint32_t display() {
    return op(DISPLAY);
}
constexpr uint32_t begin(Primitive p) {
    return op(BEGIN) | p;
}
constexpr uint32_t end() {
    return op(END);
}
constexpr uint32_t saveContext() {
    return op(SAVE_CONTEXT);
}
constexpr uint32_t restoreContext() {
    return op(RESTORE_CONTEXT);
}
constexpr uint32_t colorRgb(uint32_t rgb) {
    return op(COLOR_RGB) | (rgb & 0xFFFFFF);
}
constexpr uint32_t colorA(uint32_t a) {
    return op(COLOR_A) | (a & 0xFF);
}
constexpr uint32_t colorMask(bool r, bool g, bool b, bool a) {
    return op(COLOR_MASK) | uint32_t(r) << 3 | uint32_t(g) << 2 | uint32_t(b) << 1 | uint32_t(a);
}
// The factors are not masked, so both must fit in 3 bits.
constexpr uint32_t blendFunc(BlendFactor src, BlendFactor dst) {
    return op(BLEND_FUNC) | src << 3 | dst;
}
constexpr uint32_t tag(uint32_t t) {
    return op(TAG) | (t & 0xFF);
}
// In 1/16 pixel.
constexpr uint32_t lineWidth(uint32_t width16) {
    return op(LINE_WIDTH) | (width16 & 0xFFF);
}
constexpr uint32_t pointSize(uint32_t size16) {
    return op(POINT_SIZE) | (size16 & 0x1FFF);
}
// Signed 15-bit coordinates in two's complement: -16 becomes 0x7FF0, and the range is -16384 to
// 16383.
constexpr uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}
// x, y 0 to 511.
constexpr uint32_t vertex2ii(uint32_t x, uint32_t y, uint32_t handle, uint32_t cell) {
    return 0x80000000 | (x & 0x1FF) << 21 | (y & 0x1FF) << 12 | (handle & 31) << 7 | (cell & 127);
}
constexpr uint32_t vertexFormat(uint32_t fraction) {
    return op(VERTEX_FORMAT) | (fraction & 7);
}
constexpr uint32_t bitmapHandle(uint32_t handle) {
    return op(BITMAP_HANDLE) | (handle & 31);
}
constexpr uint32_t cell(uint32_t c) {
    return op(CELL) | (c & 127);
}
// Keeps 22 bits of the address; higher ones are dropped.
constexpr uint32_t bitmapSource(uint32_t address) {
    return op(BITMAP_SOURCE) | (address & 0x3FFFFF);
}
constexpr uint32_t paletteSource(uint32_t address) {
    return op(PALETTE_SOURCE) | (address & 0x3FFFFF);
}
// Stride 1600 leaves 576 here and 1 for bitmapLayoutH; 600 rows leave 88 and 1.
constexpr uint32_t bitmapLayout(uint32_t format, uint32_t stride, uint32_t rows) {
    return op(BITMAP_LAYOUT) | (format & 31) << 19 | (stride & 0x3FF) << 9 | (rows & 0x1FF);
}
constexpr uint32_t bitmapLayoutH(uint32_t stride, uint32_t rows) {
    return op(BITMAP_LAYOUT_H) | ((stride >> 10) & 3) << 2 | ((rows >> 9) & 3);
}
constexpr uint32_t bitmapExtFormat(uint32_t format) {
    return op(BITMAP_EXT_FORMAT) | (format & 0xFFFF);
}
// Width and height keep 9 bits each: a width of 800 is stored as 288, with 1 in bitmapSizeH.
constexpr uint32_t bitmapSize(uint32_t filter, uint32_t wrapX, uint32_t wrapY, uint32_t width,
                              uint32_t height) {
    return op(BITMAP_SIZE) | (filter & 1) << 20 | (wrapX & 1) << 19 | (wrapY & 1) << 18 |
           (width & 0x1FF) << 9 | (height & 0x1FF);
}
constexpr uint32_t bitmapSizeH(uint32_t width, uint32_t height) {
    return op(BITMAP_SIZE_H) | ((width >> 9) & 3) << 2 | ((height >> 9) & 3);
}
// BITMAP_TRANSFORM_A (index 0) to _F (5); A, B, D, E in 1/256 (17 bits), C, F in 1/256 (24 bits).
constexpr uint32_t bitmapTransform(uint32_t index, int32_t value) {
    // C and F are the offsets and get the wider field. For A, -1.0 is -256, stored as 0x1FF00.
    const uint32_t mask = index == 2 || index == 5 ? 0xFFFFFF : 0x1FFFF;
    // The six codes are consecutive, so index must stay within 0 to 5.
    return op(Opcode(BITMAP_TRANSFORM_A + index)) | (uint32_t(value) & mask);
}

} // namespace evesim::dl
