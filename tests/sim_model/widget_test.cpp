// The widget commands through the ring, checked on the picture the panel shows: what must hold
// whatever the look (inside and outside the widget, the colours the commands document, the
// proportions of the values, the labels' places), and a LOADIMAGE shown by a BITMAPS vertex.

#include "encode_image.h"
#include "host.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace evesim;
using namespace evesim::test;
using render::Rgb;

namespace {

// The same bit means different things to different widgets: 0x4000 hides a gauge's pointer but a
// clock's hour and minute hands, and 0x1000, which drops the background here, is the format option
// in the formatted button test below. An option word therefore makes sense only next to its
// command.
constexpr uint32_t kOptFlat = 0x100, kOptCenter = 0x600, kOptNoBack = 0x1000;
constexpr uint32_t kOptNoTicks = 0x2000, kOptNoPointer = 0x4000, kOptNoHm = 0x4000;
constexpr uint32_t kOptNoSecs = 0x8000;

// Written as 0xRRGGBB, so 0x0000C8 is blue 200, the value kFgRgb repeats. Each of the three
// colours uses a single channel, which lets inkOf() find the green labels on a blue or red body by
// the green channel alone. Change one of these words and its Rgb twin has to change too.
constexpr uint32_t kFg = 0x0000C8, kBg = 0xC80000, kColour = 0x00C800;
const Rgb kFgRgb{0, 0, 200}, kBgRgb{200, 0, 0}, kColourRgb{0, 200, 0}, kBlack{0, 0, 0};

constexpr uint32_t cFgColor = 0x0A, cBgColor = 0x09, cText = 0x0C, cButton = 0x0D, cKeys = 0x0E,
                   cProgress = 0x0F, cSlider = 0x10, cScrollbar = 0x11, cToggle = 0x12,
                   cGauge = 0x13, cClock = 0x14, cSpinner = 0x16, cStop = 0x17, cDial = 0x2D,
                   cSketch = 0x30, cColdStart = 0x32, cGradient = 0x0B, cGradientA = 0x57,
                   cLoadImage = 0x24;

// The detour through uint16_t drops the sign extension: pair(-1, 2) gives 0x0002FFFF, whereas a
// plain cast of -1 would overwrite the high half.
uint32_t pair(int32_t lo, int32_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

// The string ends up last, so a parameter that follows it in the command, such as the number for a
// format string, has to be pushed onto the result afterwards.
std::vector<uint32_t> withString(std::vector<uint32_t> words, const std::string& s) {
    for (uint32_t w : stringWords(s))
        words.push_back(w);
    return words;
}

// A 480 × 272 panel with its pixel clock running; each picture is the list of one swap, drawn
// over black with FGCOLOR blue, BGCOLOR red and the colour green.
class Panel {
  public:
    explicit Panel(Chip chip = Chip::EVE_3) : h(config(chip)) {
        h.wake();
        h.panel();
    }

    // A new list cleared to black, the widget colours and the colour.
    static std::vector<uint32_t> setUp() {
        // These words begin a new display list, so commands appended to them land in it. The order
        // matters: the clear colour comes before the clear, and FGCOLOR and BGCOLOR are each
        // followed by the word they consume.
        return {cmd(0x00), 0x02000000,    0x26000007, cmd(cFgColor),
                kFg,       cmd(cBgColor), kBg,        0x04000000 | kColour};
    }
    // The commands after the set-up; false when the coprocessor stopped.
    bool start(const std::vector<uint32_t>& commands) {
        // Leaves the list open, without DISPLAY or SWAP. A test that expects the coprocessor to
        // stop calls this directly, because show() would report the stop as a failure.
        std::vector<uint32_t> words = setUp();
        words.insert(words.end(), commands.begin(), commands.end());
        h.send(words);
        return h.waitIdle();
    }
    // ... then DISPLAY and SWAP, and the picture once the panel shows it.
    render::Image show(const std::vector<uint32_t>& commands) {
        EXPECT_TRUE(start(commands)) << "the coprocessor ran the commands";
        return swap();
    }
    render::Image swap() {
        // Closes whatever list is open and adds no set-up, so a test that has sent its own
        // commands can end with this instead of show(). The picture is read after the advance
        // because a swapped list becomes visible with a frame, not at once.
        h.send({0x00000000, cmd(0x01)});
        EXPECT_TRUE(h.waitIdle());
        h.model.advance(30'000'000); // past the next frame
        return h.model.picture();
    }

    Host h;

  private:
    static ModelConfig config(Chip chip) {
        ModelConfig c;
        c.chip = chip;
        c.user = UserMode::Never; // nobody taps the widgets: the tests play the touch themselves
        return c;
    }
};

// Starts inside out, so the first matching pixel sets all four sides through min and max. As the
// sides are inclusive, the centre adds 1: columns 100 to 119 give (100 + 119 + 1) / 2 = 110, the
// middle measured between pixel edges. The centre of an empty box is meaningless, so check empty()
// before using cx() or cy().
struct Box {
    int32_t x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1; // inclusive; x1 < x0 when empty
    bool empty() const { return x1 < x0; }
    double cx() const { return (x0 + x1 + 1) / 2.0; }
    double cy() const { return (y0 + y1 + 1) / 2.0; }
};

// The pixels of a colour in a region.
Box boxOf(const render::Image& im, Rgb colour, int32_t rx0 = 0, int32_t ry0 = 0,
          int32_t rx1 = 1 << 20, int32_t ry1 = 1 << 20) {
    // The region's right and bottom limits are exclusive, unlike those of the Box returned, and
    // the region is clipped to the picture. The match is exact, so blended pixels along an
    // antialiased edge don't count.
    Box b;
    for (int32_t y = std::max(0, ry0); y < std::min<int32_t>(im.height, ry1); ++y)
        for (int32_t x = std::max(0, rx0); x < std::min<int32_t>(im.width, rx1); ++x)
            if (im.at(x, y) == colour) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The label's ink in a region: at least half covered by the colour (green), over whatever
// has no green of its own.
Box inkOf(const render::Image& im, int32_t rx0 = 0, int32_t ry0 = 0, int32_t rx1 = 1 << 20,
          int32_t ry1 = 1 << 20, int threshold = 100) {
    // The default threshold of 100 is half of the green 200 that labels are drawn in. White would
    // pass as ink too, so this suits pictures whose surroundings have no green; the spinner test
    // lowers the threshold to catch faint dots.
    Box b;
    for (int32_t y = std::max(0, ry0); y < std::min<int32_t>(im.height, ry1); ++y)
        for (int32_t x = std::max(0, rx0); x < std::min<int32_t>(im.width, rx1); ++x)
            if (im.at(x, y).g >= threshold) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The runs of one colour along a row: [first, last] of each.
std::vector<std::pair<int32_t, int32_t>> runs(const render::Image& im, int32_t y, Rgb colour) {
    // A matching pixel extends the last run if it directly follows it and otherwise opens a new
    // one: matches at 3, 4, 5 and 9 give {3, 5} and {9, 9}.
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t x = 0; x < int32_t(im.width); ++x) {
        if (!(im.at(x, y) == colour))
            continue;
        if (!out.empty() && out.back().second == x - 1)
            out.back().second = x;
        else
            out.push_back({x, x});
    }
    return out;
}

const Rgb white{255, 255, 255};

// How many marks a circle of radius r around (cx, cy) crosses, sampled every 1/4 degree.
int marksOnCircle(const render::Image& im, double cx, double cy, double r) {
    // Walks clockwise from the top and counts each change from dark to bright. At the radius used
    // on the gauge and clock, 0.86 * 80 = 68.8, one step is about 0.3 pixel, so a mark can't be
    // stepped over.
    int count = 0;
    bool in = false, first = false;
    for (int k = 0; k < 1440; ++k) {
        const double a = k * M_PI / 720;
        const Rgb p = im.at(uint32_t(std::lround(cx + r * std::sin(a) - 0.5)),
                            uint32_t(std::lround(cy - r * std::cos(a) - 0.5)));
        // Bright means an average channel above 160. White sums to 765 and passes, while the red
        // background at 200 and the green at 200 don't, so the widget has to be drawn in white for
        // its marks to be counted.
        const bool mark = p.r + p.g + p.b > 3 * 160;
        if (k == 0)
            first = mark;
        if (mark && !in)
            ++count;
        in = mark;
    }
    // A mark at the very top is met at k = 0 and again at the end of the walk, hence the
    // subtraction. Requiring count > 1 keeps a circle that is bright all the way round at 1
    // instead of 0.
    return in && first && count > 1 ? count - 1 : count; // a run across the start counts once
}

// The pixel at a distance along a direction (degrees clockwise from straight down).
Rgb along(const render::Image& im, int32_t cx, int32_t cy, double degreesFromDown, double d) {
    // 90 degrees is left, 180 up and 270 right, the sense in which gauge, clock and dial values
    // turn; marksOnCircle() starts from the top instead. The point has to lie within the picture,
    // since a negative coordinate would wrap in the unsigned cast.
    const double a = degreesFromDown * M_PI / 180;
    return im.at(uint32_t(std::lround(cx + 0.5 - d * std::sin(a) - 0.5)),
                 uint32_t(std::lround(cy + 0.5 + d * std::cos(a) - 0.5)));
}

// The label a TEXT with OPT_CENTER draws at (x, y): where the widgets' labels must land.
Box textInk(int32_t x, int32_t y, uint32_t font, const std::string& s) {
    // Draws on a panel of its own with the same colours, so the expected place comes from the
    // model's own text drawing and the tests need no glyph sizes.
    Panel p;
    const render::Image im =
        p.show(withString({cmd(cText), pair(x, y), pair(int32_t(font), kOptCenter)}, s));
    return inkOf(im);
}

} // namespace

// The 3D look is held only to not being black inside, since its shading is a matter of style; the
// exact body colour is checked for the flat one. The label must match a centred TEXT at the
// rectangle's middle, (100 + 120 / 2, 50 + 40 / 2) = (160, 70), to the pixel.
TEST(Widgets, ButtonFillsItsRectangleInFgColorWithItsLabelCentred) {
    for (uint32_t options : {kOptFlat, 0u}) {
        Panel p;
        const render::Image im = p.show(withString(
            {cmd(cButton), pair(100, 50), pair(120, 40), pair(27, int32_t(options))}, "OK"));
        SCOPED_TRACE(options ? "flat" : "3D");
        // The button covers x 100 to 219 and y 50 to 89, so each probe is one pixel beyond a
        // different edge.
        for (auto [x, y] : {std::pair{99, 70}, {220, 70}, {160, 49}, {160, 90}})
            EXPECT_EQ(im.at(x, y), kBlack) << "outside at " << x << ", " << y;
        EXPECT_NE(im.at(104, 86), kBlack) << "inside";
        if (options == kOptFlat) {
            for (auto [x, y] : {std::pair{104, 54}, {215, 86}, {104, 86}, {215, 54}})
                EXPECT_EQ(im.at(x, y), kFgRgb) << "the body at " << x << ", " << y;
        }
        const Box label = inkOf(im, 100, 50, 220, 90);
        const Box text = textInk(160, 70, 27, "OK");
        ASSERT_FALSE(label.empty());
        EXPECT_EQ(label.x0, text.x0);
        EXPECT_EQ(label.x1, text.x1);
        EXPECT_EQ(label.y0, text.y0);
        EXPECT_EQ(label.y1, text.y1);
        EXPECT_NEAR(label.cx(), 160, 3);
        EXPECT_NEAR(label.cy(), 70, 4);
    }
}

TEST(Widgets, ButtonLabelIsFormattedOnEve3WithOptFormat) {
    constexpr uint32_t kOptFormat = 0x1000;
    std::vector<uint32_t> words = withString(
        {cmd(cButton), pair(100, 50), pair(120, 40), pair(27, int32_t(kOptFormat))}, "%d%%");
    // The argument for %d goes after the string's words; together with the %% the label should
    // read "42%".
    words.push_back(42);
    const Box label = inkOf(Panel().show(words), 100, 50, 220, 90);
    const Box text = textInk(160, 70, 27, "42%");
    EXPECT_EQ(label.x0, text.x0);
    EXPECT_EQ(label.x1, text.x1);
}

// The tag buffer gives each key's extent independently of its colours, and that extent then tells
// where to look for the body and the label. Three keys share 300 pixels, so their centres are
// expected near 80, 180 and 280.
TEST(Widgets, KeysTagEachKeyWithItsCodeAndShowThePressedOneApart) {
    Panel p;
    const render::Image im = p.show(
        withString({cmd(cKeys), pair(30, 100), pair(300, 40), pair(26, int32_t(kOptFlat))}, "xyz"));
    const int32_t row = 120;
    EXPECT_EQ(im.tagAt(29, row), 0) << "outside: the cleared tag";
    EXPECT_EQ(im.tagAt(330, row), 0);
    EXPECT_EQ(im.at(29, row), kBlack);
    for (int i = 0; i < 3; ++i) {
        const char code = "xyz"[i];
        SCOPED_TRACE(std::string("key ") + code);
        // The key's extent on its middle row, from the tag buffer.
        int32_t first = -1, last = -1;
        for (int32_t x = 30; x < 330; ++x)
            if (im.tagAt(x, row) == uint8_t(code))
                last = x, first = first < 0 ? x : first;
        ASSERT_GE(first, 0);
        EXPECT_NEAR((first + last + 1) / 2.0, 30 + 100 * (i + 0.5), 3);
        // Close to the key's top left, clear of the centred label.
        EXPECT_EQ(im.at(first + 2, 103), kFgRgb) << "the key's body";
        const Box label = inkOf(im, first, 100, last + 1, 140);
        ASSERT_FALSE(label.empty());
        EXPECT_NEAR(label.cx(), (first + last + 1) / 2.0, 3);
    }
    // OPT_CENTER: the keys at their smallest, centred in the widget.
    const render::Image centred = Panel().show(withString(
        {cmd(cKeys), pair(30, 100), pair(300, 40), pair(26, int32_t(kOptCenter))}, "xyz"));
    // The keys must leave room at both ends and still centre on 30 + 300 / 2 = 180. With no tagged
    // pixel at all, first stays -1 and the next check fails.
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < 480; ++x)
        if (centred.tagAt(x, row) != 0)
            last = x, first = first < 0 ? x : first;
    EXPECT_GT(first, 30);
    EXPECT_LT(last, 329);
    EXPECT_NEAR((first + last + 1) / 2.0, 180, 1.5);
    // The code of the pressed key travels in the low byte of the option word. The keys are in the
    // 3D look here, whose shade may vary within a key, so the three probes sit at the same offset
    // in their keys, 5 pixels into each 100.
    const render::Image pressed = Panel().show(
        withString({cmd(cKeys), pair(30, 100), pair(300, 40), pair(26, int32_t('y'))}, "xyz"));
    EXPECT_NE(pressed.at(135, 103), pressed.at(35, 103)) << "y is drawn pressed, x is not";
    EXPECT_EQ(pressed.at(235, 103), pressed.at(35, 103)) << "z is not pressed either";
}

TEST(Widgets, ProgressFillsItsPartInTheColourAndTheRestInBgColor) {
    // 2 of 3 puts the boundary within a pixel, at 133.3. A range of 0 must give an empty bar, so
    // the expected fill is set to 0 for it without dividing.
    const struct {
        uint32_t val, range;
    } cases[] = {{0, 100}, {30, 100}, {100, 100}, {2, 3}, {7, 0}};
    for (const auto& c : cases) {
        Panel p;
        const render::Image im = p.show(
            {cmd(cProgress), pair(40, 150), pair(200, 20), pair(0, int32_t(c.val)), c.range});
        SCOPED_TRACE(std::to_string(c.val) + " of " + std::to_string(c.range));
        const double filled = c.range ? 200.0 * c.val / c.range : 0;
        // Each pixel of the middle row by the colour that covers most of it.
        int green = 0, red = 0;
        // A blended pixel goes to the stronger colour, and one with equal shares or too dim to
        // neither; the tolerance of 1 below absorbs that.
        for (int32_t x = 40; x < 240; ++x) {
            const Rgb px = im.at(x, 160);
            green += px.g > 100 && px.g > px.r;
            red += px.r > 100 && px.r > px.g;
        }
        EXPECT_NEAR(green, filled, 1.0);
        EXPECT_NEAR(red, 200 - filled, 1.0);
        for (auto [x, y] : {std::pair{39, 160}, {240, 160}, {140, 149}, {140, 170}})
            EXPECT_EQ(im.at(x, y), kBlack) << "outside at " << x << ", " << y;
    }
}

// The longer side decides the axis. 25 of 100 on a 200 wide bar puts the knob's centre 50 in, at x
// = 110; 50 of 200 on a 160 high bar puts it 40 in, at y = 100.
TEST(Widgets, SliderKnobInFgColorSitsAtItsValueAlongEitherAxis) {
    const struct {
        int32_t w, h;
        uint32_t val, range;
    } cases[] = {{200, 10, 25, 100}, {200, 10, 90, 100}, {10, 160, 50, 200}};
    for (const auto& c : cases) {
        Panel p;
        const int32_t x = 60, y = 60;
        const render::Image im = p.show({cmd(cSlider), pair(x, y), pair(c.w, c.h),
                                         pair(int32_t(kOptFlat), int32_t(c.val)), c.range});
        const bool vertical = c.h > c.w;
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        const double at = (vertical ? c.h : c.w) * double(c.val) / c.range;
        // The knob's extent through the middle of the bar.
        const Box knob = vertical ? boxOf(im, kFgRgb, x + c.w / 2, 0, x + c.w / 2 + 1, 272)
                                  : boxOf(im, kFgRgb, 0, y + c.h / 2, 480, y + c.h / 2 + 1);
        ASSERT_FALSE(knob.empty());
        EXPECT_NEAR(vertical ? knob.cy() : knob.cx(), (vertical ? y : x) + at, 1.5);
        // Before the knob the colour, after it BGCOLOR.
        const Rgb before = vertical ? im.at(x + c.w / 2, y + 1) : im.at(x + 1, y + c.h / 2);
        const Rgb after =
            vertical ? im.at(x + c.w / 2, y + c.h - 2) : im.at(x + c.w - 2, y + c.h / 2);
        EXPECT_EQ(before, kColourRgb);
        EXPECT_EQ(after, kBgRgb);
        // The knob may stick out of the bar sideways, so the probe stands off by the bar's
        // thickness and 3 more: 60 - 10 - 3 = 47.
        EXPECT_EQ(im.at(vertical ? x - c.w - 3 : x + c.w / 2, vertical ? y + c.h / 2 : y - c.h - 3),
                  kBlack)
            << "outside, beyond the knob's reach";
    }
}

TEST(Widgets, ScrollbarInnerBarInFgColorSpansItsShareOfTheRange) {
    // The words carry value 50, size 50 and range 200. Over 200 pixels that is an inner bar from
    // 40 + 50 = 90 up to 40 + 100 = 140; a run's last pixel is inclusive, hence the + 1 in the
    // comparison.
    Panel p;
    const render::Image im =
        p.show({cmd(cScrollbar), pair(40, 150), pair(200, 12), pair(0, 50), pair(50, 200)});
    const auto inner = runs(im, 156, kFgRgb);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_NEAR(inner[0].first, 40 + 50, 1);
    EXPECT_NEAR(inner[0].second + 1, 40 + 100, 1);
    EXPECT_EQ(im.at(41, 156), kBgRgb);
    EXPECT_EQ(im.at(238, 156), kBgRgb);
    for (auto [x, y] : {std::pair{39, 156}, {240, 156}, {140, 149}, {140, 162}})
        EXPECT_EQ(im.at(x, y), kBlack) << "outside at " << x << ", " << y;
}

TEST(Widgets, ToggleKnobAtItsStateAndTheLabelOfThatStateBesideIt) {
    // Position is of no use here, since the label moves with the knob; only the widths of the two
    // words are compared, to tell which one was drawn.
    const Box no = textInk(240, 100, 27, "no"), yes = textInk(240, 100, 27, "yes");
    for (uint32_t state : {0u, 65535u}) {
        Panel p;
        // 0xFF separates the label for off from the one for on. A hex escape swallows every hex
        // digit after it, so this literal works because "yes" starts with a letter that isn't one;
        // a second label starting with a to f would need its literal split.
        const render::Image im = p.show(withString(
            {cmd(cToggle), pair(100, 200), pair(80, 27), pair(int32_t(kOptFlat), int32_t(state))},
            std::string("no\xFFyes")));
        SCOPED_TRACE(state ? "on" : "off");
        // Font 27 is 20 pixels high: the bar spans y 200 to 219.
        const int32_t knobX = state ? 170 : 110;
        EXPECT_EQ(im.at(knobX, 210), kFgRgb) << "the knob";
        EXPECT_EQ(im.at(state ? 103 : 176, 203), kBgRgb) << "the bar's free end";
        const Box label = inkOf(im, 90, 195, 190, 225);
        ASSERT_FALSE(label.empty());
        const Box& text = state ? yes : no;
        EXPECT_EQ(label.x1 - label.x0, text.x1 - text.x0) << "the label of the state";
        EXPECT_TRUE(state ? label.x1 < knobX - 8 : label.x0 > knobX + 8) << "beside the knob";
        for (auto [x, y] : {std::pair{96, 210}, {184, 210}, {140, 197}, {140, 222}})
            EXPECT_EQ(im.at(x, y), kBlack) << "outside at " << x << ", " << y;
    }
}

TEST(Widgets, GaugeBackgroundMarksAndPointerFollowTheirOptions) {
    // White replaces the set-up's green because marksOnCircle() counts only bright pixels. The
    // scale has 4 major divisions of 5 minor ones, and its range is 100.
    const int32_t x = 240, y = 136, r = 80;
    auto gauge = [&](uint32_t options, uint32_t val) {
        Panel p;
        return p.show({0x04FFFFFF, cmd(cGauge), pair(x, y), pair(r, int32_t(options)), pair(4, 5),
                       pair(int32_t(val), 100)});
    };
    // 0 at the lower left, through the top, to the lower right: 270 degrees.
    const struct {
        // The direction is 45 + 270 * val / 100, so 50 gives 45 + 135 = 180, straight up.
        uint32_t val;
        double degrees;
    } pointers[] = {{0, 45}, {50, 180}, {100, 315}};
    for (const auto& c : pointers) {
        const render::Image im = gauge(kOptNoTicks, c.val);
        SCOPED_TRACE("value " + std::to_string(c.val));
        EXPECT_EQ(along(im, x, y, c.degrees, 0.5 * r), white) << "the pointer";
        EXPECT_EQ(along(im, x, y, c.degrees + 90, 0.5 * r), kBgRgb) << "the background";
        EXPECT_EQ(along(im, x, y, 0, 0.6 * r), kBgRgb) << "straight down: no mark, no pointer";
        EXPECT_EQ(along(im, x, y, 0, r + 2), kBlack) << "outside";
    }
    // 4 * 5 = 20 divisions of 13.5 degrees need 21 marks, because the arc is open and has one at
    // each end. The pointer is hidden so that it can't be counted as a mark.
    EXPECT_EQ(marksOnCircle(gauge(kOptNoPointer, 0), x + 0.5, y + 0.5, 0.86 * r), 4 * 5 + 1)
        << "major and minor marks";
    const render::Image bare = gauge(kOptNoPointer | kOptNoTicks, 50);
    EXPECT_EQ(marksOnCircle(bare, x + 0.5, y + 0.5, 0.86 * r), 0);
    EXPECT_EQ(along(bare, x, y, 180, 0.5 * r), kBgRgb) << "OPT_NOPOINTER";
    EXPECT_EQ(along(gauge(kOptNoBack | kOptNoTicks, 50), x, y, 0, 0.6 * r), kBlack) << "OPT_NOBACK";
}

// The hands move continuously, so at 3:00:45 the hour hand is 0.375 degrees past three and the
// minute hand 4.5 degrees past twelve, while the second hand points at nine. The three directions
// stay well apart, and each hand is probed at a distance it must reach.
TEST(Widgets, ClockHandsAndMarksFollowTheTimeAndTheOptions) {
    const int32_t x = 240, y = 136, r = 80;
    auto clock = [&](uint32_t options) { // 3:00:45
        Panel p;
        return p.show({0x04FFFFFF, cmd(cClock), pair(x, y), pair(r, int32_t(options)), pair(3, 0),
                       pair(45, 0)});
    };
    // Directions clockwise from straight down: three o'clock is 270, twelve 180, nine 90.
    const double hour = 270 + 0.75 / 60 * 30, minute = 180 + 0.75 * 6, second = 90;
    // One option hides the hour and minute hands together, the other the second hand; all four
    // combinations are tried to show that neither affects the other.
    const struct {
        uint32_t options;
        bool hands, seconds;
    } cases[] = {{0, true, true},
                 {kOptNoSecs, true, false},
                 {kOptNoHm, false, true},
                 {kOptNoHm | kOptNoSecs, false, false}};
    for (const auto& c : cases) {
        const render::Image im = clock(c.options);
        SCOPED_TRACE("options " + std::to_string(c.options));
        EXPECT_EQ(along(im, x, y, hour, 0.3 * r), c.hands ? white : kBgRgb) << "hour hand";
        EXPECT_EQ(along(im, x, y, minute, 0.6 * r), c.hands ? white : kBgRgb) << "minute hand";
        EXPECT_EQ(along(im, x, y, second, 0.6 * r), c.seconds ? white : kBgRgb) << "second hand";
        EXPECT_EQ(along(im, x, y, 45, 0.5 * r), kBgRgb) << "the face between the hands";
    }
    // The hands are hidden so that they aren't counted. Unlike the gauge's arc, the circle closes
    // on itself, so twelve divisions have twelve marks.
    EXPECT_EQ(marksOnCircle(clock(kOptNoHm | kOptNoSecs), x + 0.5, y + 0.5, 0.86 * r), 12);
    EXPECT_EQ(marksOnCircle(clock(kOptNoHm | kOptNoSecs | kOptNoTicks), x + 0.5, y + 0.5, 0.86 * r),
              0);
    EXPECT_EQ(along(clock(kOptNoBack), x, y, 45, 0.5 * r), kBlack) << "OPT_NOBACK";
}

// A full turn is 0x10000, so each step of 0x4000 moves the marker 90 degrees and value i must line
// up with direction k = i. The other three directions must show the plain knob, which also catches
// a marker drawn in the wrong place or twice.
TEST(Widgets, DialKnobInFgColorWithItsMarkerAtTheValue) {
    const int32_t x = 240, y = 136, r = 60;
    // 0 points straight down and the value turns clockwise: 0x4000 left, 0x8000 up, 0xC000 right.
    const uint32_t values[4] = {0, 0x4000, 0x8000, 0xC000};
    for (int i = 0; i < 4; ++i) {
        Panel p;
        const render::Image im =
            p.show({cmd(cDial), pair(x, y), pair(r, int32_t(kOptFlat)), values[i]});
        SCOPED_TRACE("value " + std::to_string(values[i]));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(along(im, x, y, 90.0 * k, 0.65 * r), k == i ? kColourRgb : kFgRgb) << k;
        EXPECT_EQ(im.at(x, y), kFgRgb) << "the middle of the knob";
        EXPECT_EQ(along(im, x, y, 45, r + 2), kBlack) << "outside";
    }
}

TEST(Widgets, GradientHasItsEndColoursAtItsTwoPointsAndBeyond) {
    // Right, left, down and slanting, so that the sign and the mix of the two axes are both
    // exercised.
    const struct {
        int32_t x0, y0, x1, y1;
    } cases[] = {{100, 50, 300, 50}, {300, 200, 120, 200}, {240, 20, 240, 250}, {50, 30, 400, 240}};
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    auto near = [](Rgb a, Rgb b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance;
    };
    for (const auto& c : cases) {
        Panel p;
        const render::Image im =
            p.show({cmd(cGradient), pair(c.x0, c.y0), 0xFF0000, pair(c.x1, c.y1), 0x0000FF});
        SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " to " +
                     std::to_string(c.x1) + "," + std::to_string(c.y1));
        EXPECT_TRUE(near(im.at(c.x0, c.y0), red, 2)) << "the first point";
        EXPECT_TRUE(near(im.at(c.x1, c.y1), blue, 2)) << "the second point";
        const int32_t dx = c.x1 - c.x0, dy = c.y1 - c.y0;
        // A quarter of the length past each point. For the first case that is x = 50 and 350; for
        // the vertical one y = -37 and 307, off the panel, so the checks below skip what doesn't
        // fit.
        const int32_t bx = c.x0 - dx / 4, by = c.y0 - dy / 4, fx = c.x1 + dx / 4,
                      fy = c.y1 + dy / 4;
        if (bx >= 0 && by >= 0 && bx < 480 && by < 272) {
            EXPECT_EQ(im.at(bx, by), red) << "before the first point";
        }
        if (fx >= 0 && fy >= 0 && fx < 480 && fy < 272) {
            EXPECT_EQ(im.at(fx, fy), blue) << "beyond the second point";
        }
        const Rgb mid = im.at((c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2);
        EXPECT_TRUE(near(mid, Rgb{128, 0, 128}, 4))
            << "halfway: " << int(mid.r) << "," << int(mid.b);
    }
    // The scissor limits it.
    Panel p;
    // The scissor's corner is (100, 100) and its size 50 by 50, so columns 100 to 149 may be drawn
    // on row 120. The probes at 99 and 150 are the first ones outside.
    const render::Image im = p.show({0x1B000000 | 100 << 11 | 100, 0x1C000000 | 50 << 12 | 50,
                                     cmd(cGradient), pair(0, 0), 0xFF0000, pair(479, 0), 0x0000FF});
    EXPECT_EQ(im.at(99, 120), kBlack);
    EXPECT_NE(im.at(100, 120), kBlack);
    EXPECT_EQ(im.at(150, 120), kBlack);
}

TEST(Widgets, GradientABlendsEachEndOverWhatIsThere) {
    Panel p;
    // A white screen under a gradient from half-covering red to opaque blue.
    const render::Image im = p.show({0x02FFFFFF, 0x26000007, cmd(cGradientA), pair(100, 100),
                                     0x80FF0000, pair(300, 100), 0xFF0000FF});
    // The alpha 0x80 covers 128 / 255 of the white, which leaves green and blue at about 127 and
    // red at 255. The pixel at x = 20 lies before the first point and must hold that same blend.
    const Rgb first = im.at(100, 100), second = im.at(300, 100), before = im.at(20, 100);
    EXPECT_NEAR(first.r, 255, 2);
    EXPECT_NEAR(first.g, 127, 2) << "half red over white";
    EXPECT_NEAR(first.b, 127, 2);
    EXPECT_EQ(before, first);
    EXPECT_EQ(second, (Rgb{0, 0, 255}));
    Panel eve2(Chip::EVE_2);
    EXPECT_FALSE(eve2.start({cmd(cGradientA), pair(0, 0), 0, pair(1, 1), 0}))
        << "EVE_2 has no GRADIENTA";
}

TEST(Widgets, SpinnerAnimatesFrameByFrameUntilStop) {
    Panel p;
    // Sent directly instead of through show(), which waits for the coprocessor to go idle; with a
    // spinner running that doesn't happen before STOP.
    p.h.send(
        {cmd(0x00), 0x02000000, 0x26000007, 0x04FFFFFF, cmd(cSpinner), pair(240, 136), pair(0, 1)});
    p.h.model.advance(20'000'000);
    EXPECT_NE(p.h.readPtr(), p.h.wp) << "it runs until STOP";
    std::vector<render::Image> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(p.h.model.picture());
        p.h.model.advance(14'000'000); // about one frame
    }
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_NE(frames[i].rgb, frames[i - 1].rgb) << "frame " << i << " moved on";
    const Box ink = inkOf(frames[0], 0, 0, 480, 272, 8); // the dots, the faintest one too
    ASSERT_FALSE(ink.empty());
    // The target is 240.5 because Box measures between pixel edges, where the middle of pixel 240
    // is half a pixel further on.
    EXPECT_NEAR(ink.cx(), 240.5, 3);
    EXPECT_NEAR(ink.cy(), 136.5, 3);
    p.h.send({cmd(cStop)});
    EXPECT_TRUE(p.h.waitIdle());
    // Lets whatever was swapped last reach the panel before the reference picture is taken; the
    // next 50 ms then cover several frames that must not differ.
    p.h.model.advance(20'000'000);
    const render::Image stopped = p.h.model.picture();
    p.h.model.advance(50'000'000);
    EXPECT_EQ(p.h.model.picture().rgb, stopped.rgb) << "no frame after STOP";
}

TEST(Widgets, SketchDrawsWhereThePanelIsTouchedUntilStop) {
    Panel p;
    const uint32_t ptr = 0x8000, w = 64, h = 32;
    p.h.send({cmd(cSketch), pair(100, 100), pair(int32_t(w), int32_t(h)), ptr, 3}); // L8
    const uint32_t touch = p.h.reg("REG_TOUCH_SCREEN_XY");
    // Relative to the area's corner at (100, 100) this is (10, 10), (20, 10), (20, 15) and then
    // (200, 15), beyond its 64 columns. The points are further apart than a pixel, so the filled
    // pixels checked later prove that touches are joined by lines.
    const std::pair<int, int> stroke[] = {{110, 110}, {120, 110}, {120, 115}, {300, 115}};
    for (auto [x, y] : stroke) {
        p.h.model.poke32(touch, uint32_t(x) << 16 | uint32_t(y));
        p.h.model.advance(2'000'000);
    }
    // The value of an untouched panel. It ends the first stroke, without which the next touch
    // would be a continuation of it.
    p.h.model.poke32(touch, 0x80008000);
    p.h.model.advance(2'000'000);
    p.h.model.poke32(touch, 100 << 16 | 130); // a new touch: a dot, no line to it
    p.h.model.advance(2'000'000);
    p.h.send({cmd(cStop)});
    ASSERT_TRUE(p.h.waitIdle());
    p.h.model.poke32(touch, 105 << 16 | 105);
    p.h.model.advance(2'000'000);
    // L8 takes one byte per pixel, so a row is w bytes long and coordinates are relative to the
    // sketch area, not the screen.
    auto at = [&](int x, int y) { return p.h.model.peek8(ptr + uint32_t(y) * w + uint32_t(x)); };
    for (int x = 10; x <= 20; ++x)
        EXPECT_EQ(at(x, 10), 0xFF) << x;
    for (int y = 10; y <= 15; ++y)
        EXPECT_EQ(at(20, y), 0xFF) << y;
    EXPECT_EQ(at(0, 30), 0xFF) << "the second touch";
    EXPECT_EQ(at(15, 12), 0) << "off the stroke";
    EXPECT_EQ(at(5, 5), 0) << "after STOP nothing is drawn";
    // The last leg of the stroke would cross this column on its way out to x = 200, so the leg
    // isn't drawn up to the edge either.
    EXPECT_EQ(at(63, 15), 0) << "outside the sketch area nothing is drawn";
}

TEST(Widgets, ColoursStayUntilColdStart) {
    Panel p;
    const std::vector<uint32_t> flat =
        withString({cmd(cButton), pair(10, 10), pair(60, 30), pair(27, int32_t(kOptFlat))}, "");
    // show() puts the set-up in front of these commands, so COLDSTART runs after FGCOLOR and
    // before the button, the order the test depends on.
    std::vector<uint32_t> afterColdStart = {cmd(cColdStart)};
    afterColdStart.insert(afterColdStart.end(), flat.begin(), flat.end());
    EXPECT_EQ(p.show(flat).at(15, 25), kFgRgb);
    // The set-up sets FGCOLOR again; COLDSTART after it brings back the colour after reset.
    EXPECT_EQ(Panel().show(afterColdStart).at(15, 25), (Rgb{0x00, 0x38, 0x70}));
}

TEST(Widgets, LoadImageThenABitmapsVertexShowsTheImage) {
    PngParams png;
    png.width = 16;
    png.height = 8;
    // Each channel changes differently from texel to texel, the blue wrapping at 256, so swapped
    // channels or shifted rows would show up as large differences.
    for (uint32_t i = 0; i < 16 * 8; ++i)
        png.rows.insert(png.rows.end(), {uint8_t(i * 2), uint8_t(255 - i), uint8_t(i * 37)});
    for (Chip chip : {Chip::EVE_2, Chip::EVE_3}) {
        Panel p(chip);
        std::vector<uint32_t> words = Panel::setUp();
        for (uint32_t w : {cmd(cLoadImage), 0x1000u, 0u})
            words.push_back(w);
        // The image data has to follow its command in the same stream, so the words are split into
        // bytes, lowest first, and the file is appended to them.
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(w >> (8 * i)));
        const std::vector<uint8_t> image = encodePng(png);
        bytes.insert(bytes.end(), image.begin(), image.end());
        // Pads the stream to whole words, 61 bytes to 64 for instance, so that the next command
        // starts on a word boundary.
        bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
        p.h.sendBytes(bytes);
        // BEGIN BITMAPS, VERTEX2F (100, 50), END in white, which leaves the texels as they are.
        p.h.send({0x04FFFFFF, 0x1F000001, 0x40000000 | (100 * 16) << 15 | (50 * 16), 0x21000000});
        ASSERT_TRUE(p.h.waitIdle());
        // swap() and not show(), which would begin a new list and lose the bitmap and the vertex
        // already in this one.
        const render::Image im = p.swap();
        int worst = 0;
        for (uint32_t i = 0; i < 16 * 8; ++i) {
            // Texel i is at column i % 16 and row i / 16, drawn one to one from (100, 50). The
            // image thus ends before x = 116 and y = 58, where the last probes expect black.
            const Rgb px = im.at(100 + i % 16, 50 + i / 16);
            const uint8_t* s = &png.rows[3 * i];
            worst = std::max(
                {worst, std::abs(px.r - s[0]), std::abs(px.g - s[1]), std::abs(px.b - s[2])});
        }
        EXPECT_LE(worst, 5) << "within RGB565's rounding";
        EXPECT_EQ(im.at(99, 50), kBlack);
        EXPECT_EQ(im.at(116, 50), kBlack);
        EXPECT_EQ(im.at(100, 58), kBlack);
    }
}
