/*
 * Encodes the display-list instructions whose field widths or availability depend on the chip
 * generation. Each encoder tests EVE1 or EVE3, either to choose a width or to stop at EVE_CHECK,
 * then packs its masked operands with the helpers from Gpu.h. Nothing is stored or sent here.
 */
#include "Gpu.h"

#include "displaysettings.h"
#include "eve_check.h"
#include "internal/eve_layer_internal.h"

namespace {

// An instruction of two fields of the same width, the first above the second.
uint32_t dlPair(uint32_t opcode, uint32_t high, uint32_t low, uint32_t bits) {
    // Two fields must fit below the opcode, so bits may be at most 12; 9 gives the mask 0x1FF.
    const uint32_t mask = (1u << bits) - 1;
    return Gpu_DlWord(opcode, Gpu_DlField(high, mask, bits) | Gpu_DlField(low, mask, 0));
}

} // namespace

uint32_t BITMAP_SOURCE(uint32_t addr) {
    // Address 0x100000 wraps to 0 under the EVE_1 mask but passes unchanged under the wider one.
    return Gpu_DlWord(0x01, addr & (EVE1 ? 0xFFFFFu : 0x3FFFFFu));
}

uint32_t BITMAP_SOURCE2(uint32_t flashOrDdr, uint32_t addr) {
    EVE_CHECK(EVE3 && "BITMAP_SOURCE2 worked only on EVE_3");
    // The selector lands in bit 23; a selector above 1 would run into the opcode byte.
    return Gpu_DlWord(0x01, Gpu_DlField(flashOrDdr, 0x1FF, 23) | Gpu_DlField(addr, 0x7FFFFF, 0));
}

uint32_t SCISSOR_XY(uint32_t x, uint32_t y) {
    // For (10, 20) the operands are 0x1414 with 9-bit fields and 0x5014 with 11-bit fields.
    return dlPair(0x1B, x, y, EVE1 ? 9 : 11);
}

uint32_t SCISSOR_SIZE(uint32_t width, uint32_t height) {
    return dlPair(0x1C, width, height, EVE1 ? 10 : 12);
}

uint32_t VERTEX_FORMAT(uint32_t frac) {
    EVE_CHECK(!EVE1 && "VERTEX_FORMAT function worked only on EVE_2 or EVE_3");
    return Gpu_DlWord(0x27, Gpu_DlField(frac, 7, 0));
}

uint32_t BITMAP_LAYOUT_H(uint32_t linestride, uint32_t height) {
    EVE_CHECK(!EVE1 && "BITMAP_LAYOUT_H function worked only on EVE_2 or EVE_3");
    // The caller shifts the high bits down first: a stride of 1024 is passed as 1024 >> 10 = 1,
    // while an unshifted 1024 would be masked to 0.
    return dlPair(0x28, linestride, height, 2);
}

uint32_t BITMAP_SIZE_H(uint32_t width, uint32_t height) {
    EVE_CHECK(!EVE1 && "BITMAP_SIZE_H function worked only on EVE_2 or EVE_3");
    // Both sizes are passed shifted right by 9: 800 by 480 gives 1 and 0.
    return dlPair(0x29, width, height, 2);
}

uint32_t PALETTE_SOURCE(uint32_t addr) {
    EVE_CHECK(!EVE1 && "PALETTE_SOURCE function worked only on EVE_2 or EVE_3");
    return Gpu_DlWord(0x2A, Gpu_DlField(addr, 0x3FFFFF, 0));
}

uint32_t VERTEX_TRANSLATE_X(uint32_t x) {
    EVE_CHECK(!EVE1 && "VERTEX_TRANSLATE_X function worked only on EVE_2 or EVE_3");
    // An offset of -16 arrives as 0xFFFFFFF0 and is cut to 0x1FFF0, which keeps its sign in 17
    // bits.
    return Gpu_DlWord(0x2B, Gpu_DlField(x, 0x1FFFF, 0));
}

uint32_t VERTEX_TRANSLATE_Y(uint32_t y) {
    EVE_CHECK(!EVE1 && "VERTEX_TRANSLATE_Y function worked only on EVE_2 or EVE_3");
    return Gpu_DlWord(0x2C, Gpu_DlField(y, 0x1FFFF, 0));
}

uint32_t NOP() {
    EVE_CHECK(!EVE1 && "NOP function worked only on EVE_2 or EVE_3");
    return Gpu_DlWord(0x2D, 0);
}

uint32_t BITMAP_EXT_FORMAT(uint32_t format) {
    EVE_CHECK(EVE3 && "BITMAP_EXT_FORMAT function worked only on EVE_3");
    return Gpu_DlWord(0x2E, Gpu_DlField(format, 0xFFFF, 0));
}

uint32_t BITMAP_SWIZZLE(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    EVE_CHECK(EVE3 && "BITMAP_SWIZZLE function worked only on EVE_3");
    // Channels 2, 3, 4, 5 pack to 0x4E5.
    return Gpu_DlWord(0x2F, Gpu_DlField(r, 7, 9) | Gpu_DlField(g, 7, 6) | Gpu_DlField(b, 7, 3) |
                                Gpu_DlField(a, 7, 0));
}

uint32_t INT_FRR() {
    EVE_CHECK(EVE3 && "INT_FRR function worked only on EVE_3");
    return Gpu_DlWord(0x30, 0);
}
