#pragma once

// Display-list instruction encoders: each returns the instruction word and writes nothing. The
// recorded chip generation is read at every call; instructions a generation lacks stop the
// program there.

#include <cstdint>

uint32_t BITMAP_SOURCE(uint32_t addr);
uint32_t BITMAP_SOURCE2(uint32_t flashOrDdr, uint32_t addr); // EVE_3; selector 0 or 1
uint32_t SCISSOR_XY(uint32_t x, uint32_t y);
uint32_t SCISSOR_SIZE(uint32_t width, uint32_t height);
uint32_t VERTEX_FORMAT(uint32_t frac);                                   // EVE_2, EVE_3
uint32_t BITMAP_LAYOUT_H(uint32_t linestride, uint32_t height);          // EVE_2, EVE_3
uint32_t BITMAP_SIZE_H(uint32_t width, uint32_t height);                 // EVE_2, EVE_3
uint32_t PALETTE_SOURCE(uint32_t addr);                                  // EVE_2, EVE_3
uint32_t VERTEX_TRANSLATE_X(uint32_t x);                                 // EVE_2, EVE_3
uint32_t VERTEX_TRANSLATE_Y(uint32_t y);                                 // EVE_2, EVE_3
uint32_t NOP();                                                          // EVE_2, EVE_3
uint32_t BITMAP_EXT_FORMAT(uint32_t format);                             // EVE_3
uint32_t BITMAP_SWIZZLE(uint32_t r, uint32_t g, uint32_t b, uint32_t a); // EVE_3
uint32_t INT_FRR();                                                      // EVE_3
