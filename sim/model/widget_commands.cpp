// The widgets: their colours (FGCOLOR, BGCOLOR, GRADCOLOR, SETSCRATCH), the commands that draw
// them into the display list (BUTTON, KEYS, PROGRESS, SLIDER, SCROLLBAR, TOGGLE, GAUGE, CLOCK,
// DIAL, GRADIENT, GRADIENTA), SPINNER, which animates until CMD_STOP, and SKETCH, which draws
// into its bitmap where the panel is touched until CMD_STOP. Their geometry is widgets.cpp's.

#include "command_handlers.h"
#include "dl_words.h"
#include "text_layout.h"

#include <array>
#include <optional>

namespace evesim {

namespace {

// The cast through int16_t extends the sign, so 0xFFFE becomes -2 and a widget can lie partly off
// the screen.
int32_t low(uint32_t w) {
    return int16_t(w & 0xFFFF);
}
int32_t high(uint32_t w) {
    return int16_t(w >> 16);
}
// For fields that have no sign, such as options, values and ranges: 0xFFFE stays 65534.
uint32_t ulow(uint32_t w) {
    return w & 0xFFFF;
}
uint32_t uhigh(uint32_t w) {
    return w >> 16;
}

// The fonts as the widgets see them: the coprocessor's font handles and TEXT's layout.
class ModelLabels : public widgets::Labels {
  public:
    explicit ModelLabels(const Model::Impl& m) : m_m(m) {}
    // A font without metrics measures 0 here and in width(), and text() adds no words for it, so
    // the widget is still drawn, just without its label.
    uint32_t height(uint32_t font) const override {
        const FontMetrics* f = metrics(font);
        return f ? f->height : 0;
    }
    int32_t width(uint32_t font, const std::string& s) const override {
        const FontMetrics* f = metrics(font);
        return f ? textWidth(*f, s) : 0;
    }
    void text(std::vector<uint32_t>& out, int32_t x, int32_t y, uint32_t font, uint32_t options,
              const std::string& s) const override {
        // The handle is masked as in metrics(), so the glyphs and their widths belong to the same
        // font.
        if (const FontMetrics* f = metrics(font))
            appendTextWords(out, *f, x, y, font & 31, options, s, m_m.config.chip);
    }

  private:
    // Reads a block on the first use of its font and keeps it for the life of this object. Each
    // draw() and each spinner frame makes a new object, so a font set or rewritten between
    // commands is picked up.
    const FontMetrics* metrics(uint32_t font) const {
        font &= 31;
        const uint32_t block = m_m.co.fonts[font];
        if (!block)
            return nullptr;
        if (!m_fonts[font])
            m_fonts[font] = readFontMetrics(
                [this](uint32_t a) { return m_m.memory.bytes[a & (kAddressSpace - 1)]; }, block);
        // Points into this object's own array, so it is valid only as long as the object is.
        return &*m_fonts[font];
    }

    const Model::Impl& m_m;
    // Mutable because the const measuring methods fill it on demand.
    mutable std::array<std::optional<FontMetrics>, 32> m_fonts;
};

// A label as shown: on EVE_3 with OPT_FORMAT, the string filled in with the format values.
std::string labelOf(const Model::Impl& m, const CommandCall& c, uint32_t options) {
    if (m.config.chip != Chip::EVE_3 || !(options & kOptFormat))
        return c.text;
    return formatText(c.text, c.values,
                      [&m](uint32_t a) { return m.memory.bytes[a & (kAddressSpace - 1)]; });
}

widgets::Canvas canvasOf(const Model::Impl& m, const widgets::Labels& labels) {
    widgets::Canvas c;
    c.chip = m.config.chip;
    c.colours = m.widgets.colours;
    // The canvas keeps only a pointer, so the labels object must outlive it. Callers therefore
    // declare the labels first, in the same scope.
    c.labels = &labels;
    // The screen size is read from the registers for each canvas, so a change of resolution counts
    // from the next widget on.
    c.width = int32_t(m.memory.rd32(m.reg.map->addressOr0("REG_HSIZE")) & 0xFFF);
    c.height = int32_t(m.memory.rd32(m.reg.map->addressOr0("REG_VSIZE")) & 0xFFF);
    c.scratch = m.widgets.scratch;
    c.ramp = widgetRampAddress(m.memory.map);
    return c;
}

// Runs a widget function on a canvas of the coprocessor's state; its words go into the list.
template <class Draw> void draw(Model::Impl& m, Draw widget) {
    ModelLabels labels(m);
    widgets::Canvas c = canvasOf(m, labels);
    widget(c);
    // The widget collects its words in the canvas, and they enter the display list together once
    // it has finished.
    m.appendDl(c.words);
}

void fgColor(Model::Impl& m, const CommandCall& c) {
    // Kept in the model rather than in the list: canvasOf hands it to each later widget, until
    // another command replaces it. The top byte is dropped.
    m.widgets.colours.fg = c.args[0] & 0xFFFFFF;
}
void bgColor(Model::Impl& m, const CommandCall& c) {
    m.widgets.colours.bg = c.args[0] & 0xFFFFFF;
}
void gradColor(Model::Impl& m, const CommandCall& c) {
    m.widgets.colours.grad = c.args[0] & 0xFFFFFF;
}
void setScratch(Model::Impl& m, const CommandCall& c) {
    m.widgets.scratch = c.args[0] & 31;
}

// The high half of the third argument is both the widget's options and the source of the format
// bit that labelOf tests.
void button(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::button(k, low(a[0]), high(a[0]), low(a[1]), high(a[1]), ulow(a[2]) & 31,
                        uhigh(a[2]), labelOf(m, c, uhigh(a[2])));
    });
}

// The string is passed on as it stands, without labelOf, so OPT_FORMAT fills in nothing here.
void keys(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::keys(k, low(a[0]), high(a[0]), low(a[1]), high(a[1]), ulow(a[2]) & 31, uhigh(a[2]),
                      c.text);
    });
}

void progress(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::progress(k, low(a[0]), high(a[0]), low(a[1]), high(a[1]), ulow(a[2]), uhigh(a[2]),
                          ulow(a[3]));
    });
}

void slider(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::slider(k, low(a[0]), high(a[0]), low(a[1]), high(a[1]), ulow(a[2]), uhigh(a[2]),
                        ulow(a[3]));
    });
}

// Unlike PROGRESS and SLIDER, this one also uses the high half of the fourth argument, as the
// widget's last parameter.
void scrollbar(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::scrollbar(k, low(a[0]), high(a[0]), low(a[1]), high(a[1]), ulow(a[2]), uhigh(a[2]),
                           ulow(a[3]), uhigh(a[3]));
    });
}

// The packing differs from BUTTON's: the font is in the high half of the second argument and the
// options are in the low half of the third, so labelOf must be given that half.
void toggle(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::toggle(k, low(a[0]), high(a[0]), low(a[1]), uhigh(a[1]) & 31, ulow(a[2]),
                        uhigh(a[2]), labelOf(m, c, ulow(a[2])));
    });
}

// The options share the second argument with the radius here, which leaves four unsigned
// half-words for the scale and the reading.
void gauge(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::gauge(k, low(a[0]), high(a[0]), low(a[1]), uhigh(a[1]), ulow(a[2]), uhigh(a[2]),
                       ulow(a[3]), uhigh(a[3]));
    });
}

void clock(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::clock(k, low(a[0]), high(a[0]), low(a[1]), uhigh(a[1]), ulow(a[2]), uhigh(a[2]),
                       ulow(a[3]), uhigh(a[3]));
    });
}

void dial(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    draw(m, [&](widgets::Canvas& k) {
        widgets::dial(k, low(a[0]), high(a[0]), low(a[1]), uhigh(a[1]), ulow(a[2]));
    });
}

void gradient(Model::Impl& m, const CommandCall& c) {
    const uint32_t* a = c.args;
    // GRADIENT and GRADIENTA share this handler and its argument layout. The colours are passed
    // whole, and only the opcode tells the widget whether to use their alpha.
    const bool withAlpha = m.co.cmd->op == Op::GradientA;
    draw(m, [&](widgets::Canvas& k) {
        widgets::gradient(k, low(a[0]), high(a[0]), a[1], low(a[2]), high(a[2]), a[3], withAlpha);
    });
}

// ---- SPINNER: a frame at every frame of the panel, drawn after what the host has built ---------

void spinnerFrame(Model::Impl& m) {
    ModelLabels labels(m);
    widgets::Canvas c = canvasOf(m, labels);
    const uint32_t* a = m.co.args;
    widgets::spinner(c, low(a[0]), high(a[0]), ulow(a[1]), uhigh(a[1]), m.widgets.frame);
    c.words.push_back(dl::display());
    const uint32_t at = m.widgets.animationAt;
    // Tested before the first write and with DISPLAY counted, so a frame that does not fit leaves
    // the list memory unchanged. A frame of 50 words needs 200 bytes from animationAt.
    if (at + 4 * c.words.size() > kDisplayListSize) {
        m.fault("display list overflow");
        return;
    }
    for (size_t i = 0; i < c.words.size(); ++i)
        m.memory.wr32(m.memory.map.ramDL + at + 4 * uint32_t(i), c.words[i]);
}

void spinner(Model::Impl& m, const CommandCall&) {
    m.updateSwapAt(m.co.clock); // a swap due by now shows the list before the spinner's frame
    // The frames go after the host's words without moving the list's end.
    m.widgets.animationAt = m.co.dl;
    m.widgets.frame = 0;
    spinnerFrame(m);
    // After an overflow there is no complete frame to show, so neither a swap nor the wait for
    // CMD_STOP is started.
    if (m.co.faulted)
        return;
    m.requestSwap(2, m.co.clock);
    m.widgets.nextFrameAt = m.nextFrameAfter(m.co.clock);
    m.co.stopNoted = false;
    // From here on the frames come from spinnerFrames, the untilStop entry of the handler table.
    m.co.wait = Wait::Stop;
}

// Catches up when m.now has moved over several frames: each one due is drawn and swapped at its
// own time, not at m.now, so the frame count follows the panel and not how often this is called. A
// fault in spinnerFrame ends the loop.
void spinnerFrames(Model::Impl& m) {
    if (m.out.periodNs == 0)
        return; // no scan-out: the first frame stays
    while (m.widgets.nextFrameAt <= m.now && !m.co.faulted) {
        m.updateSwapAt(m.widgets.nextFrameAt); // the last frame is shown before the next is drawn
        ++m.widgets.frame;
        spinnerFrame(m);
        m.requestSwap(2, m.widgets.nextFrameAt);
        m.widgets.nextFrameAt = m.nextFrameAfter(m.widgets.nextFrameAt);
    }
}

// ---- SKETCH: lines along the touch into an L1 or L8 bitmap --------------------------------------

constexpr uint32_t kUntouched = 0x80008000;

// Expects coordinates inside the sketch area, which sketching() ensures, and adds them to the
// bitmap address without a check of its own.
void sketchPixel(Model::Impl& m, int32_t x, int32_t y) {
    const uint32_t* a = m.co.args;
    const uint32_t w = ulow(a[1]), ptr = a[2], format = ulow(a[3]);
    if (format == dl::L1) {
        // Rows are padded to whole bytes and the leftmost pixel is the top bit. With w = 10 a row
        // takes 2 bytes, so pixel (9, 1) is byte 1 * 2 + 1 = 3, mask 0x80 >> 1 = 0x40. The OR
        // keeps the pixels drawn earlier in that byte.
        const uint32_t at = ptr + uint32_t(y) * ((w + 7) / 8) + uint32_t(x) / 8;
        // The bitmap address comes from the command, so pixels beyond the graphics RAM are dropped
        // instead of changing other memory.
        if (at < m.memory.map.ramGSize)
            m.memory.bytes[at] |= uint8_t(0x80 >> (x % 8));
    } else {
        // Any format other than L1 is treated as one byte per pixel, with no padding between rows.
        const uint32_t at = ptr + uint32_t(y) * w + uint32_t(x);
        if (at < m.memory.map.ramGSize)
            m.memory.bytes[at] = 0xFF;
    }
}

// Bresenham's line with dy held negative, so one error term serves all directions. From (0, 0) to
// (3, 1) it starts with err = 3 - 1 = 2 and sets (0, 0), (1, 0), (2, 1) and (3, 1). Both ends are
// drawn, and equal ends give a single pixel.
void sketchLine(Model::Impl& m, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int32_t err = dx + dy;;) {
        sketchPixel(m, x0, y0);
        if (x0 == x1 && y0 == y1)
            return;
        // Computed once for both tests, because the first step changes err. When both tests hold,
        // the line moves diagonally.
        const int32_t e2 = 2 * err;
        if (e2 >= dy)
            err += dy, x0 += sx;
        if (e2 <= dx)
            err += dx, y0 += sy;
    }
}

// Draws nothing itself: it forgets the last point of an earlier sketch and starts the wait, during
// which sketching() does the work.
void sketch(Model::Impl& m, const CommandCall&) {
    m.widgets.sketchDown = false;
    m.co.stopNoted = false;
    m.co.wait = Wait::Stop;
}

void sketching(Model::Impl& m) {
    const uint32_t* a = m.co.args;
    const uint32_t xy = m.memory.rd32(m.reg.touchScreenXY);
    // The touch register has x in its high half and y in its low half, the reverse of the
    // command's arguments. The result is relative to the area's corner.
    const int32_t x = high(xy) - low(a[0]), y = low(xy) - high(a[0]);
    // Both ends of a stroke pass this test, and so does every pixel between them, since the area
    // is a rectangle.
    const bool inside =
        xy != kUntouched && x >= 0 && y >= 0 && x < int32_t(ulow(a[1])) && y < int32_t(uhigh(a[1]));
    if (!inside) {
        // Lifting the finger or leaving the area ends the stroke, so the next touch inside is not
        // joined to the old point.
        m.widgets.sketchDown = false;
        return;
    }
    WidgetState& s = m.widgets;
    // The first touch of a stroke has no earlier point, so the line runs from the point to itself
    // and sets one pixel.
    sketchLine(m, s.sketchDown ? s.sketchX : x, s.sketchDown ? s.sketchY : y, x, y);
    s.sketchDown = true;
    s.sketchX = x;
    s.sketchY = y;
}

// SPINNER and SKETCH are the entries with an untilStop function, matching the Wait::Stop that
// their run functions set. The others are finished when run returns.
constexpr CommandHandler kHandlers[] = {
    {.op = Op::FgColor, .run = fgColor},
    {.op = Op::BgColor, .run = bgColor},
    {.op = Op::GradColor, .run = gradColor},
    {.op = Op::SetScratch, .run = setScratch},
    {.op = Op::Button, .run = button},
    {.op = Op::Keys, .run = keys},
    {.op = Op::Progress, .run = progress},
    {.op = Op::Slider, .run = slider},
    {.op = Op::Scrollbar, .run = scrollbar},
    {.op = Op::Toggle, .run = toggle},
    {.op = Op::Gauge, .run = gauge},
    {.op = Op::Clock, .run = clock},
    {.op = Op::Dial, .run = dial},
    {.op = Op::Gradient, .run = gradient},
    {.op = Op::GradientA, .run = gradient},
    {.op = Op::Spinner, .run = spinner, .untilStop = spinnerFrames},
    {.op = Op::Sketch, .run = sketch, .untilStop = sketching},
};

} // namespace

// The ramp takes the 256 bytes just below the ROM font table. canvasOf and installWidgetRom both
// get the address here, so they cannot disagree.
uint32_t widgetRampAddress(const MemoryMap& map) {
    return map.romFontTable - 256;
}

void installWidgetRom(Memory& memory) {
    const uint32_t at = widgetRampAddress(memory.map);
    // Byte i holds i, a rise from 0 to 255. It has to be in memory before a widget that draws from
    // the ramp is shown.
    for (uint32_t i = 0; i < 256; ++i)
        memory.bytes[at + i] = uint8_t(i);
}

std::span<const CommandHandler> widgetCommands() {
    return kHandlers;
}

} // namespace evesim
