#pragma once

// Display-list instruction encoders: each returns the 32-bit instruction word (opcode in the top
// byte, operands below) and writes nothing; the caller stages the word in DlBuffer or CmdBuffer.
// Operands are masked into their fields and never range-checked, so an operand wider than its
// field loses its upper bits. Signed operands are passed in two's complement as uint32_t.

#include <cstdint>

// The frame every encoder fills: opcode << 24 | operands, and one operand masked into its field.
constexpr uint32_t Gpu_DlWord(uint32_t opcode, uint32_t operands) {
    return opcode << 24 | operands;
}
constexpr uint32_t Gpu_DlField(uint32_t value, uint32_t mask, uint32_t shift) {
    return (value & mask) << shift;
}

// ---- Instructions laid out alike on every generation ------------------------------------------
// They need no recorded generation, so they are constexpr and never fail.

// End of the display list: nothing after it is drawn.
constexpr uint32_t DISPLAY() {
    return Gpu_DlWord(0x00, 0);
}

// The colour CLEAR fills with, 0-255 per channel.
constexpr uint32_t CLEAR_COLOR_RGB(uint32_t red, uint32_t green, uint32_t blue) {
    return Gpu_DlWord(0x02, Gpu_DlField(red, 0xFF, 16) | Gpu_DlField(green, 0xFF, 8) |
                                Gpu_DlField(blue, 0xFF, 0));
}

// The colour what follows is drawn in, 0-255 per channel.
constexpr uint32_t COLOR_RGB(uint32_t red, uint32_t green, uint32_t blue) {
    return Gpu_DlWord(0x04, Gpu_DlField(red, 0xFF, 16) | Gpu_DlField(green, 0xFF, 8) |
                                Gpu_DlField(blue, 0xFF, 0));
}

// The bitmap handle (0-31) the bitmap instructions below set up and draw with.
constexpr uint32_t BITMAP_HANDLE(uint32_t handle) {
    return Gpu_DlWord(0x05, Gpu_DlField(handle, 0x1F, 0));
}

// Format (the value of a constant such as "__L4"), line stride in bytes and height in lines of
// the current bitmap: the low 10 and 9 bits; BITMAP_LAYOUT_H carries the high bits on EVE_2 and
// EVE_3.
constexpr uint32_t BITMAP_LAYOUT(uint32_t format, uint32_t linestride, uint32_t height) {
    return Gpu_DlWord(0x07, Gpu_DlField(format, 0x1F, 19) | Gpu_DlField(linestride, 0x3FF, 9) |
                                Gpu_DlField(height, 0x1FF, 0));
}

// Filter ("__NEAREST" or "__BILINEAR"), wrap in x and in y ("__BORDER" or "__REPEAT") and the
// drawn width and height in pixels of the current bitmap: the low 9 bits of each size, 0 standing
// for the largest (512 on EVE_1; on EVE_2 and EVE_3 BITMAP_SIZE_H carries the high bits).
constexpr uint32_t BITMAP_SIZE(uint32_t filter, uint32_t wrapx, uint32_t wrapy, uint32_t width,
                               uint32_t height) {
    return Gpu_DlWord(0x08, Gpu_DlField(filter, 1, 20) | Gpu_DlField(wrapx, 1, 19) |
                                Gpu_DlField(wrapy, 1, 18) | Gpu_DlField(width, 0x1FF, 9) |
                                Gpu_DlField(height, 0x1FF, 0));
}

// Radius of the points drawn next, in 1/16 pixel (13 bits).
constexpr uint32_t POINT_SIZE(uint32_t size) {
    return Gpu_DlWord(0x0D, Gpu_DlField(size, 0x1FFF, 0));
}

// The alpha (0-255) what follows is drawn with.
constexpr uint32_t COLOR_A(uint32_t alpha) {
    return Gpu_DlWord(0x10, Gpu_DlField(alpha, 0xFF, 0));
}

// The six coefficients of the bitmap transform (screen to bitmap coordinates): A, B, D and E are
// signed 8.8 fixed point in 17 bits, C and F signed 15.8 fixed point in 24 bits.
constexpr uint32_t BITMAP_TRANSFORM_A(uint32_t a) {
    return Gpu_DlWord(0x15, Gpu_DlField(a, 0x1FFFF, 0));
}
constexpr uint32_t BITMAP_TRANSFORM_B(uint32_t b) {
    return Gpu_DlWord(0x16, Gpu_DlField(b, 0x1FFFF, 0));
}
constexpr uint32_t BITMAP_TRANSFORM_C(uint32_t c) {
    return Gpu_DlWord(0x17, Gpu_DlField(c, 0xFFFFFF, 0));
}
constexpr uint32_t BITMAP_TRANSFORM_D(uint32_t d) {
    return Gpu_DlWord(0x18, Gpu_DlField(d, 0x1FFFF, 0));
}
constexpr uint32_t BITMAP_TRANSFORM_E(uint32_t e) {
    return Gpu_DlWord(0x19, Gpu_DlField(e, 0x1FFFF, 0));
}
constexpr uint32_t BITMAP_TRANSFORM_F(uint32_t f) {
    return Gpu_DlWord(0x1A, Gpu_DlField(f, 0xFFFFFF, 0));
}

// Starts drawing primitives of one kind (the value of a constant such as "__BITMAPS": its low 4
// bits).
constexpr uint32_t BEGIN(uint32_t primitive) {
    return Gpu_DlWord(0x1F, Gpu_DlField(primitive, 0xF, 0));
}

// Ends the primitives BEGIN started.
constexpr uint32_t END() {
    return Gpu_DlWord(0x21, 0);
}

// Saves the graphics state (colours, bitmap handle, transform, ...) on the controller's context
// stack.
constexpr uint32_t SAVE_CONTEXT() {
    return Gpu_DlWord(0x22, 0);
}

// Restores the graphics state SAVE_CONTEXT saved last.
constexpr uint32_t RESTORE_CONTEXT() {
    return Gpu_DlWord(0x23, 0);
}

// Clears the colour, the stencil and the tag buffer, each where its flag is 1.
constexpr uint32_t CLEAR(uint32_t colour, uint32_t stencil, uint32_t tag) {
    return Gpu_DlWord(0x26, Gpu_DlField(colour, 1, 2) | Gpu_DlField(stencil, 1, 1) |
                                Gpu_DlField(tag, 1, 0));
}

// A vertex at x, y in 1/16 pixel, signed 15 bits each.
constexpr uint32_t VERTEX2F(uint32_t x, uint32_t y) {
    return 1u << 30 | Gpu_DlField(x, 0x7FFF, 15) | Gpu_DlField(y, 0x7FFF, 0);
}

// A vertex at x, y in whole pixels (0-511), with the bitmap handle (0-31) and cell (0-127) drawn
// there.
constexpr uint32_t VERTEX2II(uint32_t x, uint32_t y, uint32_t handle, uint32_t cell) {
    return 2u << 30 | Gpu_DlField(x, 0x1FF, 21) | Gpu_DlField(y, 0x1FF, 12) |
           Gpu_DlField(handle, 0x1F, 7) | Gpu_DlField(cell, 0x7F, 0);
}

// ---- Instructions that follow the recorded generation -----------------------------------------
// Each reads the recorded chip generation at every call. An instruction the recorded generation
// lacks stops the program there with an assertion report naming the encoder (EVE_3 only: "worked
// only on EVE_3"; EVE_2 and EVE_3: "worked only on EVE_2 or EVE_3"); no word is returned.

// Start address of the current bitmap in RAM_G: 20 bits on EVE_1, 22 on EVE_2 and EVE_3.
uint32_t BITMAP_SOURCE(uint32_t addr);

// EVE_3: start address (23 bits) in RAM_G (selector 0) or in flash (selector 1, in 32-byte units);
// the selector lands in bit 23 and must be 0 or 1.
uint32_t BITMAP_SOURCE2(uint32_t flashOrDdr, uint32_t addr);

// Top-left corner of the scissor rectangle in pixels: 9 bits each on EVE_1, 11 on EVE_2 and EVE_3.
uint32_t SCISSOR_XY(uint32_t x, uint32_t y);

// Size of the scissor rectangle in pixels: 10 bits each on EVE_1, 12 on EVE_2 and EVE_3.
uint32_t SCISSOR_SIZE(uint32_t width, uint32_t height);

// EVE_2, EVE_3: fraction bits (0-4) of the VERTEX2F coordinates that follow.
uint32_t VERTEX_FORMAT(uint32_t frac);

// EVE_2, EVE_3: bits 10-11 of the line stride and 9-10 of the height of BITMAP_LAYOUT.
uint32_t BITMAP_LAYOUT_H(uint32_t linestride, uint32_t height);

// EVE_2, EVE_3: bits 9-10 of the width and height of BITMAP_SIZE.
uint32_t BITMAP_SIZE_H(uint32_t width, uint32_t height);

// EVE_2, EVE_3: RAM_G address (22 bits) of the palette of the paletted formats.
uint32_t PALETTE_SOURCE(uint32_t addr);

// EVE_2, EVE_3: offset added to every vertex, signed 17 bits in 1/16 pixel.
uint32_t VERTEX_TRANSLATE_X(uint32_t x);
uint32_t VERTEX_TRANSLATE_Y(uint32_t y);

// EVE_2, EVE_3: an instruction that does nothing.
uint32_t NOP();

// EVE_3: the extended bitmap format (16 bits: ASTC and the like) used when BITMAP_LAYOUT says
// "__GLFORMAT".
uint32_t BITMAP_EXT_FORMAT(uint32_t format);

// EVE_3: the source channel (3 bits each) of red, green, blue and alpha.
uint32_t BITMAP_SWIZZLE(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// EVE_3: an instruction the coprocessor uses internally.
uint32_t INT_FRR();
