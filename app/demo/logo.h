#pragma once

// The animated logo: LOGO_IMAGE_COUNT L4 images inflated into RAM_G once, then 120 frames in which
// they slide, turn and fade into place, scaled to the panel width and centred vertically.

#include "Gpu_Hal.h"
#include "logo_layout.h"

#include <cstdint>

// One image of the set: its place in the inflated set (which is inflated to address 0, so this is
// also its RAM_G address) and its top-left corner in the 800-pixel-wide design canvas.
struct LogoImage {
    uint32_t offset;
    uint16_t width; // even: the line stride is width / 2 bytes
    uint16_t height;
    uint16_t x;
    uint16_t y;
};
static_assert(sizeof(LogoImage) == 12, "the table record has no gaps");

// Generated at build time from artwork/logo by tools/pack_logo.
extern const LogoImage Logo_ImageTable[LOGO_IMAGE_COUNT];
extern const uint8_t Logo_ImageSet[];            // zlib stream, zero-filled to whole words
extern const uint32_t Logo_ImageSetSize;         // bytes of Logo_ImageSet, a multiple of 4
extern const uint32_t Logo_ImageSetInflatedSize; // LOGO_IMAGE_SET_INFLATED_SIZE

// Plays the animation; on return the coprocessor is idle and the panel shows the initial
// (black) display list. The images stay in RAM_G from 0 to Logo_ImageSetInflatedSize - 1.
void Display_LogoScreen(Gpu_Hal_Context_t* phost);

// The ease-out curve of every animation step, 16-bit fixed point in and out.
uint32_t Logo_Ease(uint32_t t);

// A design-canvas length in 1/16 panel pixels. The next three read the scale and the vertical
// offset that Display_LogoScreen sets, so they are meaningful only once it has started.
int32_t Logo_Scale(int16_t value);
void Logo_SetupBitmap(Gpu_Hal_Context_t* phost, const LogoImage* image);
void Logo_DrawImage(Gpu_Hal_Context_t* phost, const LogoImage* image, int32_t dx);
