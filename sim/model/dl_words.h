#pragma once

// Display-list instructions as the coprocessor writes them into RAM_DL, in the encodings all three
// generations share (the _H words and VERTEX_FORMAT exist from EVE_2 on).

#include <cstdint>

namespace evesim::dl {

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

enum BlendFactor : uint32_t {
    ZERO = 0,
    ONE = 1,
    SRC_ALPHA = 2,
    DST_ALPHA = 3,
    ONE_MINUS_SRC_ALPHA = 4,
    ONE_MINUS_DST_ALPHA = 5,
};

constexpr uint32_t kL8 = 3;
constexpr uint32_t kNearest = 0, kBorder = 0;

constexpr uint32_t display() {
    return 0;
}
constexpr uint32_t begin(Primitive p) {
    return 0x1F000000 | p;
}
constexpr uint32_t end() {
    return 0x21000000;
}
constexpr uint32_t saveContext() {
    return 0x22000000;
}
constexpr uint32_t restoreContext() {
    return 0x23000000;
}
constexpr uint32_t colorRgb(uint32_t rgb) {
    return 0x04000000 | (rgb & 0xFFFFFF);
}
constexpr uint32_t colorA(uint32_t a) {
    return 0x10000000 | (a & 0xFF);
}
constexpr uint32_t colorMask(bool r, bool g, bool b, bool a) {
    return 0x20000000 | uint32_t(r) << 3 | uint32_t(g) << 2 | uint32_t(b) << 1 | uint32_t(a);
}
constexpr uint32_t blendFunc(BlendFactor src, BlendFactor dst) {
    return 0x0B000000 | src << 3 | dst;
}
constexpr uint32_t tag(uint32_t t) {
    return 0x03000000 | (t & 0xFF);
}
// In 1/16 pixel.
constexpr uint32_t lineWidth(uint32_t width16) {
    return 0x0E000000 | (width16 & 0xFFF);
}
constexpr uint32_t pointSize(uint32_t size16) {
    return 0x0D000000 | (size16 & 0x1FFF);
}
constexpr uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}
constexpr uint32_t vertexFormat(uint32_t fraction) {
    return 0x27000000 | (fraction & 7);
}
constexpr uint32_t bitmapHandle(uint32_t handle) {
    return 0x05000000 | (handle & 31);
}
constexpr uint32_t bitmapSource(uint32_t address) {
    return 0x01000000 | (address & 0x3FFFFF);
}
constexpr uint32_t paletteSource(uint32_t address) {
    return 0x2A000000 | (address & 0x3FFFFF);
}
constexpr uint32_t bitmapLayout(uint32_t format, uint32_t stride, uint32_t rows) {
    return 0x07000000 | (format & 31) << 19 | (stride & 0x3FF) << 9 | (rows & 0x1FF);
}
constexpr uint32_t bitmapLayoutH(uint32_t stride, uint32_t rows) {
    return 0x28000000 | ((stride >> 10) & 3) << 2 | ((rows >> 9) & 3);
}
constexpr uint32_t bitmapSize(uint32_t filter, uint32_t wrapX, uint32_t wrapY, uint32_t width,
                              uint32_t height) {
    return 0x08000000 | (filter & 1) << 20 | (wrapX & 1) << 19 | (wrapY & 1) << 18 |
           (width & 0x1FF) << 9 | (height & 0x1FF);
}
constexpr uint32_t bitmapSizeH(uint32_t width, uint32_t height) {
    return 0x29000000 | ((width >> 9) & 3) << 2 | ((height >> 9) & 3);
}
// BITMAP_TRANSFORM_A (index 0) to _F (5); A, B, D, E in 1/256 (17 bits), C, F in 1/256 (24 bits).
constexpr uint32_t bitmapTransform(uint32_t index, int32_t value) {
    const uint32_t mask = index == 2 || index == 5 ? 0xFFFFFF : 0x1FFFF;
    return (0x15 + index) << 24 | (uint32_t(value) & mask);
}

} // namespace evesim::dl
