#pragma once

// The coprocessor's widgets as display-list words: each function appends what one command draws,
// from its documented geometry and the FGCOLOR, BGCOLOR and GRADCOLOR colours, to a Canvas. Pure
// functions of their arguments, kept apart from the command handlers so that they can be tested
// and timed on their own. sim/model/README.md says which looks are approximations.

#include "eve_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace evesim::widgets {

constexpr uint32_t kOptFlat = 0x100, kOptCenterX = 0x200, kOptCenterY = 0x400;
constexpr uint32_t kOptCenter = kOptCenterX | kOptCenterY;
constexpr uint32_t kOptNoBack = 0x1000, kOptNoTicks = 0x2000, kOptNoPointer = 0x4000;
constexpr uint32_t kOptNoHm = 0x4000, kOptNoSecs = 0x8000;

// The widget colours after reset and COLDSTART.
struct Colours {
    uint32_t fg = 0x003870, bg = 0x002040, grad = 0xFFFFFF;
};

// What the widgets need of the fonts: a font handle's line height and advances, and the words
// that draw a label (in the current colour, as TEXT does).
class Labels {
  public:
    virtual ~Labels() = default;
    virtual uint32_t height(uint32_t font) const = 0; // 0 when the handle has no font
    virtual int32_t width(uint32_t font, const std::string& s) const = 0;
    virtual void text(std::vector<uint32_t>& out, int32_t x, int32_t y, uint32_t font,
                      uint32_t options, const std::string& s) const = 0;
};

struct Canvas {
    Chip chip = Chip::EVE_3;
    Colours colours;
    const Labels* labels = nullptr;
    int32_t width = 0, height = 0; // the screen, which a gradient fills
    uint32_t scratch = 15;         // the bitmap handle the gradients set up
    uint32_t ramp = 0;             // a 256-byte L8 ramp 0, 1, ..., 255 in ROM
    std::vector<uint32_t> words;
};

void button(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t font, uint32_t options,
            const std::string& label);
// One key per character of `keys`; the character equal to the options' low byte is pressed.
void keys(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t font, uint32_t options,
          const std::string& keys);
void progress(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options, uint32_t val,
              uint32_t range);
void slider(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options, uint32_t val,
            uint32_t range);
void scrollbar(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options,
               uint32_t val, uint32_t size, uint32_t range);
// `labels` holds the off and the on label, separated by a 0xFF byte.
void toggle(Canvas& c, int32_t x, int32_t y, int32_t w, uint32_t font, uint32_t options,
            uint32_t state, const std::string& labels);
void gauge(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t major,
           uint32_t minor, uint32_t val, uint32_t range);
void clock(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t hours,
           uint32_t minutes, uint32_t seconds, uint32_t millis);
void dial(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t val);
// GRADIENT (opaque colours 0xRRGGBB) and GRADIENTA (0xAARRGGBB, blended over what is there).
void gradient(Canvas& c, int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1,
              uint32_t colour1, bool withAlpha);
// Frame `frame` of the spinner's animation (styles 0 to 3, scales 0 to 2).
void spinner(Canvas& c, int32_t x, int32_t y, uint32_t style, uint32_t scale, uint32_t frame);

// Frames in one turn of the spinner.
constexpr uint32_t kSpinnerFrames = 60;

} // namespace evesim::widgets
