// The widgets' geometry. Coordinates are pixels with the pixel centres at +0.5, as the renderer
// samples them; every widget draws inside SAVE_CONTEXT / RESTORE_CONTEXT so that the colours,
// widths and blending it sets do not outlive it, and its labels come after, in the colour the
// host set.

#include "widgets.h"

#include "dl_words.h"
#include "widget_pen.h"

#include <algorithm>
#include <cmath>

namespace evesim::widgets {

namespace {

using pen::fromDown;
using pen::Pen;
using pen::Point;
using pen::scaled;
using pen::Segment;

// A button's or key's body: FGCOLOR (or `face`); the 3D look lightens its upper half towards
// GRADCOLOR.
void body(Pen& p, const Canvas& c, double x0, double y0, double x1, double y1, uint32_t face,
          bool flat) {
    const double r = std::clamp((y1 - y0) / 8, 1.0, 6.0);
    p.colour(face);
    p.rect(x0, y0, x1, y1, r);
    if (flat)
        return;
    p.colour(c.colours.grad);
    p.alpha(0x50);
    p.rect(x0 + 1, y0 + 1, x1 - 1, (y0 + y1) / 2, r - 1);
    p.alpha(255);
}

// A round knob in FGCOLOR; the 3D look gives it a darker rim.
void knob(Pen& p, const Canvas& c, Point centre, double r, bool flat) {
    if (!flat) {
        p.colour(scaled(c.colours.fg, 0.6));
        p.disc(centre, r);
        r -= std::max(1.0, r / 8);
    }
    p.colour(c.colours.fg);
    p.disc(centre, r);
}

void label(Canvas& c, double x, double y, uint32_t font, const std::string& s) {
    if (c.labels && !s.empty())
        c.labels->text(c.words, int32_t(std::floor(x)), int32_t(std::floor(y)), font, kOptCenter,
                       s);
}

double fraction(uint32_t val, uint32_t range) {
    return range ? std::min(1.0, double(val) / range) : 0.0;
}

// Part [from, to] along a bar's length, rounded by half its thickness.
void barPart(Pen& p, int32_t x, int32_t y, int32_t w, int32_t h, bool vertical, double from,
             double to) {
    if (vertical)
        p.rect(x, y + from, x + w, y + to, w / 2.0);
    else
        p.rect(x + from, y, x + to, y + h, h / 2.0);
}

// The marks of a round dial at fractions 0 .. 1 of `sweep` degrees from `start` (clockwise from
// straight down), one in `every` of them long.
std::vector<Segment> marks(Point centre, double r, double start, double sweep, uint32_t count,
                           uint32_t every, bool longOnes) {
    std::vector<Segment> out;
    for (uint32_t k = 0; k <= count; ++k) {
        if ((k % every == 0) != longOnes || (sweep >= 360 && k == count))
            continue;
        const Point d = fromDown(start + sweep * k / count);
        const double inner = longOnes ? 0.72 : 0.82;
        out.push_back({{centre.x + d.x * r * inner, centre.y + d.y * r * inner},
                       {centre.x + d.x * r * 0.9, centre.y + d.y * r * 0.9}});
    }
    return out;
}

Segment hand(Point centre, double degreesFromDown, double from, double to) {
    const Point d = fromDown(degreesFromDown);
    return {{centre.x + d.x * from, centre.y + d.y * from},
            {centre.x + d.x * to, centre.y + d.y * to}};
}

void background(Pen& p, const Canvas& c, Point centre, double r, uint32_t options) {
    if (options & kOptNoBack)
        return;
    p.open();
    p.colour(c.colours.bg);
    p.disc(centre, r);
    p.close();
}

} // namespace

// ---- buttons and bars ---------------------------------------------------------------------------

void button(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t font, uint32_t options,
            const std::string& text) {
    Pen p(c);
    p.open();
    body(p, c, x, y, x + w, y + h, c.colours.fg, options & kOptFlat);
    p.close();
    label(c, x + w / 2.0, y + h / 2.0, font, text);
}

void keys(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t font, uint32_t options,
          const std::string& keys) {
    const size_t n = keys.size();
    if (n == 0 || w <= 0 || h <= 0)
        return;
    constexpr double gap = 3;
    std::vector<double> left(n), right(n);
    if (options & kOptCenterX) {
        double widest = h / 2.0;
        for (char k : keys)
            if (c.labels)
                widest = std::max(widest, double(c.labels->width(font, std::string(1, k))));
        // At their smallest, but no wider together than the widget.
        const double key = std::min(widest + h / 4.0, (w - (n - 1) * gap) / n);
        const double all = n * key + (n - 1) * gap;
        for (size_t i = 0; i < n; ++i)
            right[i] = (left[i] = x + (w - all) / 2 + i * (key + gap)) + key;
    } else {
        for (size_t i = 0; i < n; ++i) {
            left[i] = x + std::floor(i * (w + gap) / n);
            right[i] = x + std::floor((i + 1) * (w + gap) / n) - gap;
        }
    }
    const uint8_t pressed = uint8_t(options & 0xFF);
    Pen p(c);
    p.open();
    for (size_t i = 0; i < n; ++i) {
        const bool down = pressed && uint8_t(keys[i]) == pressed;
        p.word(dl::tag(uint8_t(keys[i])));
        body(p, c, left[i], y, right[i], y + h, down ? scaled(c.colours.fg, 0.6) : c.colours.fg,
             down || (options & kOptFlat));
    }
    p.close();
    if (!c.labels)
        return;
    p.word(dl::saveContext()); // each label keeps its key's tag
    for (size_t i = 0; i < n; ++i) {
        p.word(dl::tag(uint8_t(keys[i])));
        label(c, (left[i] + right[i]) / 2, y + h / 2.0, font, std::string(1, keys[i]));
    }
    p.close();
}

void progress(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t, uint32_t val,
              uint32_t range) {
    if (w <= 0 || h <= 0)
        return;
    Pen p(c);
    p.open();
    p.colour(c.colours.bg);
    barPart(p, x, y, w, h, false, 0, w);
    p.close();
    p.open(); // the filled part in the host's colour
    barPart(p, x, y, w, h, false, 0, w * fraction(val, range));
    p.close();
}

void slider(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options, uint32_t val,
            uint32_t range) {
    if (w <= 0 || h <= 0)
        return;
    const bool vertical = h > w;
    const double length = vertical ? h : w, thickness = vertical ? w : h;
    const double at = length * fraction(val, range);
    Pen p(c);
    p.open();
    p.colour(c.colours.bg);
    barPart(p, x, y, w, h, vertical, at, length);
    p.close();
    p.open();
    barPart(p, x, y, w, h, vertical, 0, at);
    const Point centre = vertical ? Point{x + w / 2.0, y + at} : Point{x + at, y + h / 2.0};
    knob(p, c, centre, thickness, options & kOptFlat);
    p.close();
}

void scrollbar(Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t, uint32_t val,
               uint32_t size, uint32_t range) {
    if (w <= 0 || h <= 0)
        return;
    const bool vertical = h > w;
    const double length = vertical ? h : w;
    const double from = range ? length * fraction(val, range) : 0;
    const double to = range ? std::min(length, from + length * double(size) / range) : length;
    Pen p(c);
    p.open();
    p.colour(c.colours.bg);
    barPart(p, x, y, w, h, vertical, 0, length);
    p.colour(c.colours.fg);
    barPart(p, x, y, w, h, vertical, from, to);
    p.close();
}

void toggle(Canvas& c, int32_t x, int32_t y, int32_t w, uint32_t font, uint32_t options,
            uint32_t state, const std::string& labels) {
    const uint32_t fontHeight = c.labels ? c.labels->height(font) : 0;
    const double h = fontHeight ? fontHeight : 16.0, r = h / 2;
    if (w <= 0)
        return;
    const double along = std::max(0.0, w - h) * std::min(1.0, state / 65535.0);
    const Point centre{x + r + along, y + r};
    Pen p(c);
    p.open();
    p.colour(c.colours.bg);
    p.rect(x, y, x + w, y + h, r);
    knob(p, c, centre, r + 1, options & kOptFlat);
    p.close();
    const size_t split = labels.find('\xFF');
    const bool on = state >= 32768;
    const std::string shown = split == std::string::npos ? labels
                              : on                       ? labels.substr(split + 1)
                                                         : labels.substr(0, split);
    // In the part of the bar the knob leaves free.
    const double free0 = on ? x : centre.x + r, free1 = on ? centre.x - r : x + w;
    label(c, (free0 + free1) / 2, y + r, font, shown);
}

// ---- round widgets ------------------------------------------------------------------------------

void gauge(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t major,
           uint32_t minor, uint32_t val, uint32_t range) {
    if (r <= 0)
        return;
    const Point centre{x + 0.5, y + 0.5};
    constexpr double start = 45, sweep = 270; // from lower left through the top to lower right
    Pen p(c);
    background(p, c, centre, r, options);
    p.open(); // marks and pointer in the host's colour
    if (!(options & kOptNoTicks) && major) {
        const uint32_t per = std::max(1u, minor), count = major * per;
        p.lines(marks(centre, r, start, sweep, count, per, true), std::max(1.0, r / 50.0));
        p.lines(marks(centre, r, start, sweep, count, per, false), std::max(0.5, r / 100.0));
    }
    if (!(options & kOptNoPointer)) {
        const double degrees = start + sweep * fraction(val, range);
        p.lines({hand(centre, degrees, 0, r * 0.8)}, std::max(1.0, r / 40.0));
        p.disc(centre, std::max(2.0, r / 15.0));
    }
    p.close();
}

void clock(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t hours,
           uint32_t minutes, uint32_t seconds, uint32_t millis) {
    if (r <= 0)
        return;
    const Point centre{x + 0.5, y + 0.5};
    Pen p(c);
    background(p, c, centre, r, options);
    p.open(); // marks and hands in the host's colour
    if (!(options & kOptNoTicks)) {
        p.lines(marks(centre, r, 180, 360, 12, 3, true), std::max(1.0, r / 40.0));
        p.lines(marks(centre, r, 180, 360, 12, 3, false), std::max(0.75, r / 60.0));
    }
    const double s = seconds + millis / 1000.0, m = minutes + s / 60, h = hours % 12 + m / 60;
    // Clockwise from twelve o'clock, which is 180 degrees from straight down.
    if (!(options & kOptNoHm)) {
        p.lines({hand(centre, 180 + h * 30, 0, r * 0.5)}, std::max(1.0, r / 16.0));
        p.lines({hand(centre, 180 + m * 6, 0, r * 0.75)}, std::max(1.0, r / 24.0));
    }
    if (!(options & kOptNoSecs))
        p.lines({hand(centre, 180 + s * 6, -r * 0.15, r * 0.85)}, std::max(0.5, r / 60.0));
    if ((options & (kOptNoHm | kOptNoSecs)) != (kOptNoHm | kOptNoSecs))
        p.disc(centre, std::max(1.5, r / 20.0));
    p.close();
}

void dial(Canvas& c, int32_t x, int32_t y, int32_t r, uint32_t options, uint32_t val) {
    if (r <= 0)
        return;
    const Point centre{x + 0.5, y + 0.5};
    Pen p(c);
    p.open();
    knob(p, c, centre, r, options & kOptFlat);
    p.close();
    p.open(); // the marker in the host's colour: 0 straight down, turning clockwise
    p.lines({hand(centre, 360.0 * (val & 0xFFFF) / 65536, r * 0.4, r * 0.85)},
            std::max(1.0, r / 20.0));
    p.close();
}

void spinner(Canvas& c, int32_t x, int32_t y, uint32_t style, uint32_t scale, uint32_t frame) {
    const double r = 16 << std::min(scale, 2u);
    const double phase = double(frame % kSpinnerFrames) / kSpinnerFrames;
    const Point centre{x + 0.5, y + 0.5};
    Pen p(c);
    p.open();
    if (style == 2 || style == 3) {
        if (style == 2) { // a clock hand
            p.lines({hand(centre, 180 + 360 * phase, 0, r)}, r / 10);
            p.disc(centre, r / 6);
        } else { // two dots orbiting each other
            for (double turn : {0.0, 180.0}) {
                const Point d = fromDown(180 + 360 * phase + turn);
                p.disc({centre.x + d.x * r * 0.6, centre.y + d.y * r * 0.6}, r / 4);
            }
        }
        p.close();
        return;
    }
    // A ring (style 0) or a row (style 1) of dots, the brightest one moving on and those behind
    // it fading, a little further at every frame.
    const uint32_t n = style == 1 ? 8 : 12;
    for (uint32_t i = 0; i < n; ++i) {
        const double behind = std::fmod(phase * n - i + n, double(n));
        p.alpha(uint32_t(std::lround(255 * (1 - behind / n))));
        const Point d = fromDown(180 + 360.0 * i / n);
        if (style == 1)
            p.disc({centre.x - r + 2 * r * (i + 0.5) / n, centre.y}, r / 8);
        else
            p.disc({centre.x + d.x * r * 0.8, centre.y + d.y * r * 0.8}, r / 6);
    }
    p.close();
}

} // namespace evesim::widgets
