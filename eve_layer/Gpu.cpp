#include "Gpu.h"

#include "displaysettings.h"
#include "eve_check.h"
#include "internal/eve_layer_internal.h"

namespace {
uint32_t instruction(uint32_t opcode, uint32_t operands) {
    return opcode << 24 | operands;
}
uint32_t field(uint32_t value, uint32_t mask, uint32_t shift) {
    return (value & mask) << shift;
}
} // namespace

uint32_t BITMAP_SOURCE(uint32_t addr) {
    return instruction(0x01, addr & (EVE1 ? 0xFFFFFu : 0x3FFFFFu));
}

uint32_t BITMAP_SOURCE2(uint32_t flashOrDdr, uint32_t addr) {
    EVE_CHECK(EVE3 && "BITMAP_SOURCE2 worked only on EVE_3");
    // The selector lands in bit 23; a selector above 1 would run into the opcode byte.
    const uint32_t word = (addr & 0x7FFFFF) | (flashOrDdr & 0x1FF) << 23;
    return word | 0x01000000;
}

uint32_t SCISSOR_XY(uint32_t x, uint32_t y) {
    if (EVE1)
        return instruction(0x1B, field(x, 0x1FF, 9) | field(y, 0x1FF, 0));
    return instruction(0x1B, field(x, 0x7FF, 11) | field(y, 0x7FF, 0));
}

uint32_t SCISSOR_SIZE(uint32_t width, uint32_t height) {
    if (EVE1)
        return instruction(0x1C, field(width, 0x3FF, 10) | field(height, 0x3FF, 0));
    return instruction(0x1C, field(width, 0xFFF, 12) | field(height, 0xFFF, 0));
}

uint32_t VERTEX_FORMAT(uint32_t frac) {
    EVE_CHECK(!EVE1 && "VERTEX_FORMAT function worked only on EVE_2 or EVE_3");
    return instruction(0x27, field(frac, 7, 0));
}

uint32_t BITMAP_LAYOUT_H(uint32_t linestride, uint32_t height) {
    EVE_CHECK(!EVE1 && "BITMAP_LAYOUT_H function worked only on EVE_2 or EVE_3");
    return instruction(0x28, field(linestride, 3, 2) | field(height, 3, 0));
}

uint32_t BITMAP_SIZE_H(uint32_t width, uint32_t height) {
    EVE_CHECK(!EVE1 && "BITMAP_SIZE_H function worked only on EVE_2 or EVE_3");
    return instruction(0x29, field(width, 3, 2) | field(height, 3, 0));
}

uint32_t PALETTE_SOURCE(uint32_t addr) {
    EVE_CHECK(!EVE1 && "PALETTE_SOURCE function worked only on EVE_2 or EVE_3");
    return instruction(0x2A, field(addr, 0x3FFFFF, 0));
}

uint32_t VERTEX_TRANSLATE_X(uint32_t x) {
    EVE_CHECK(!EVE1 && "VERTEX_TRANSLATE_X function worked only on EVE_2 or EVE_3");
    return instruction(0x2B, field(x, 0x1FFFF, 0));
}

uint32_t VERTEX_TRANSLATE_Y(uint32_t y) {
    EVE_CHECK(!EVE1 && "VERTEX_TRANSLATE_Y function worked only on EVE_2 or EVE_3");
    return instruction(0x2C, field(y, 0x1FFFF, 0));
}

uint32_t NOP() {
    EVE_CHECK(!EVE1 && "NOP function worked only on EVE_2 or EVE_3");
    return instruction(0x2D, 0);
}

uint32_t BITMAP_EXT_FORMAT(uint32_t format) {
    EVE_CHECK(EVE3 && "BITMAP_EXT_FORMAT function worked only on EVE_3");
    return instruction(0x2E, field(format, 0xFFFF, 0));
}

uint32_t BITMAP_SWIZZLE(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    EVE_CHECK(EVE3 && "BITMAP_SWIZZLE function worked only on EVE_3");
    return instruction(0x2F, field(r, 7, 9) | field(g, 7, 6) | field(b, 7, 3) | field(a, 7, 0));
}

uint32_t INT_FRR() {
    EVE_CHECK(EVE3 && "INT_FRR function worked only on EVE_3");
    return instruction(0x30, 0);
}
