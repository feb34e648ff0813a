// The coprocessor's text and bitmap set-up commands as the display-list words they write, the
// built-in fonts' metric table in ROM, and the touch tag read from the drawn tag buffer.

#include "chip_map.h"
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace evesim;
using namespace evesim::test;

namespace {

// Display-list words as the commands write them: the opcode is in the top byte, and the 1 in BEGIN
// selects bitmaps.
constexpr uint32_t BEGIN_BITMAPS = 0x1F000001, END = 0x21000000;
// Option bits as the command defines them; textCommand shifts them into the upper half of the font
// word.
constexpr uint32_t OPT_CENTERX = 0x200, OPT_CENTERY = 0x400, OPT_RIGHTX = 0x800, OPT_SIGNED = 0x100,
                   OPT_FORMAT = 0x1000;

ModelConfig configFor(Chip chip) {
    ModelConfig c;
    c.chip = chip;
    return c;
}

// The ROM keeps the address of the metric table in a word whose place depends on the chip, so this
// reads a pointer and not the table itself.
uint32_t fontTableOf(Host& h) {
    return h.read32(h.model.config().chip == Chip::EVE_1 ? 0xFFFFC : 0x2FFFFC);
}

// One 148-byte metric block: 128 widths, one for each character code, then five 32-bit words from
// offset 128 on.
struct Metrics {
    std::vector<uint8_t> widths;
    uint32_t format, stride, width, height, data;
};

// Works on any address, so it serves for blocks in ROM and in RAM_G alike.
Metrics metricsOf(Host& h, uint32_t block) {
    Metrics m;
    m.widths = h.read(block, 128);
    m.format = h.read32(block + 128);
    m.stride = h.read32(block + 132);
    m.width = h.read32(block + 136);
    m.height = h.read32(block + 140);
    m.data = h.read32(block + 144);
    return m;
}

// The table starts with font 16, so font 26 lies 10 * 148 = 1480 bytes in. A smaller number would
// wrap below the table.
Metrics romFont(Host& h, uint32_t font) {
    return metricsOf(h, fontTableOf(h) + (font - 16) * 148);
}

// Runs the commands after a DLSTART and returns the display-list words they wrote.
std::vector<uint32_t> listOf(Host& h, std::vector<uint32_t> words) {
    // DLSTART puts the write position of the list back to 0, so REG_CMD_DL afterwards is the
    // length in bytes of what these commands wrote.
    words.insert(words.begin(), cmd(0x00));
    h.send(words);
    EXPECT_TRUE(h.waitIdle());
    std::vector<uint32_t> list;
    const uint32_t end = h.read32(h.reg("REG_CMD_DL"));
    for (uint32_t a = 0; a < end; a += 4)
        list.push_back(h.read32(h.ramDl() + a));
    return list;
}

// The values for OPT_FORMAT go after the string's words. The casts to uint16_t keep a negative x
// out of the y half: x = -20, y = 3 gives 0x0003FFEC.
std::vector<uint32_t> textCommand(int16_t x, int16_t y, uint32_t font, uint32_t options,
                                  const std::string& s, const std::vector<uint32_t>& values = {}) {
    std::vector<uint32_t> w = {cmd(0x0C), uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16,
                               font | options << 16};
    for (uint32_t word : stringWords(s))
        w.push_back(word);
    w.insert(w.end(), values.begin(), values.end());
    return w;
}

// Nothing is masked, so x and y must lie within 0 to 511, the handle within 0 to 31 and the cell
// within 0 to 127; a larger value would spill into its neighbour. vertex2ii(7, 2, 5, 'b') is
// 0x80E022E2.
uint32_t vertex2ii(uint32_t x, uint32_t y, uint32_t handle, uint32_t cell) {
    return 0x80000000 | x << 21 | y << 12 | handle << 7 | cell;
}

// The characters a list draws, from its VERTEX2II cells and CELL words.
std::string charactersOf(const std::vector<uint32_t>& list) {
    std::string s;
    for (uint32_t w : list) {
        // Top bits 10 mark a VERTEX2II, which carries its own cell. A VERTEX2F starts with 01 and
        // is passed over, as its character was already taken from the CELL word before it.
        if (w >> 30 == 2)
            s += char(w & 0x7F);
        else if (w >> 24 == 0x06)
            s += char(w & 0x7F);
    }
    return s;
}

// Codes must be below 128, the number of widths in a block.
int32_t widthOf(const Metrics& m, const std::string& s) {
    int32_t w = 0;
    for (unsigned char c : s)
        w += m.widths[c];
    return w;
}

} // namespace

TEST(RomFonts, TheMetricTableLiesWhereTheRomPointsAndDescribesEveryFont) {
    const uint32_t heights[16] = {8, 8, 16, 16, 13, 17, 20, 22, 29, 38, 16, 20, 25, 28, 36, 49};
    for (Chip chip : {Chip::EVE_1, Chip::EVE_2, Chip::EVE_3}) {
        Host h(configFor(chip));
        h.wake();
        EXPECT_EQ(fontTableOf(h), chip == Chip::EVE_1 ? 0xBB23Cu : 0x201EE0u);
        for (uint32_t font = 16; font < 32; ++font) {
            const Metrics m = romFont(h, font);
            // Fonts 16 to 25 are L1 with eight pixels a byte, 26 to 31 are L4 with two. The stride
            // rounds up to whole bytes: a width of 11 takes 2 bytes in L1 and 6 in L4.
            const bool l1 = font < 26;
            SCOPED_TRACE("font " + std::to_string(font));
            EXPECT_EQ(m.height, heights[font - 16]);
            EXPECT_EQ(m.format, l1 ? 1u : 2u);
            EXPECT_EQ(m.stride, l1 ? (m.width + 7) / 8 : (m.width + 1) / 2);
            EXPECT_GT(m.widths['A'], 0);
            EXPECT_LE(m.widths['W'], m.width);
            // Code 0 ends a string, so it must not move the pen.
            EXPECT_EQ(m.widths[0], 0);
            // The cell of 'W' has ink.
            const std::vector<uint8_t> cell =
                h.read(m.data + 'W' * m.stride * m.height, m.stride * m.height);
            EXPECT_NE(std::count(cell.begin(), cell.end(), 0), long(cell.size()));
        }
        EXPECT_EQ(h.read32(0xC0000), defaultChipId(chip)) << "the fonts keep clear of the id";
    }
}

struct TextCase {
    const char* name;
    Chip chip;
    int16_t x, y;
    uint32_t font, options;
    std::string text;
};

// The expected list is built from the metrics in the model's own ROM, so it checks placement and
// not particular glyph widths.
TEST(TextCommand, WritesOneGlyphVertexPerCharacterPlacedByTheOptions) {
    const std::vector<TextCase> cases = {
        {"plain", Chip::EVE_2, 10, 20, 26, 0, "Hi"},
        {"OPT_CENTER", Chip::EVE_2, 240, 136, 26, OPT_CENTERX | OPT_CENTERY, "Please tap on a dot"},
        {"OPT_CENTERX", Chip::EVE_1, 240, 100, 27, OPT_CENTERX, "Well Done!!"},
        {"OPT_RIGHTX", Chip::EVE_3, 300, 5, 31, OPT_RIGHTX, "Right"},
    };
    for (const TextCase& c : cases) {
        Host h(configFor(c.chip));
        h.wake();
        const Metrics m = romFont(h, c.font);
        const std::vector<uint32_t> list =
            listOf(h, textCommand(c.x, c.y, c.font, c.options, c.text));
        const int32_t w = widthOf(m, c.text);
        // Right alignment wins over centring when both are set. Halving drops the remainder, so a
        // text 75 wide starts 37 left of c.x.
        int32_t x = c.options & OPT_RIGHTX ? c.x - w : c.options & OPT_CENTERX ? c.x - w / 2 : c.x;
        // Font 26 is 16 high, so centring on 136 gives a top edge of 128.
        const int32_t y = c.options & OPT_CENTERY ? c.y - int32_t(m.height) / 2 : c.y;
        std::vector<uint32_t> expected = {BEGIN_BITMAPS};
        // The pen moves on by each character's own width, not by the width of the cell.
        for (unsigned char ch : c.text) {
            expected.push_back(vertex2ii(uint32_t(x), uint32_t(y), c.font, ch));
            x += m.widths[ch];
        }
        expected.push_back(END);
        EXPECT_EQ(list, expected) << c.name;
    }
}

TEST(TextCommand, GlyphsOutsideVertex2iiRangeUseVertex2fInSixteenths) {
    for (Chip chip : {Chip::EVE_1, Chip::EVE_2}) {
        Host h(configFor(chip));
        h.wake();
        const Metrics m = romFont(h, 20);
        // EVE_1 is tried with a negative position, EVE_2 with one above 511; VERTEX2II can hold
        // neither.
        const int16_t x = chip == Chip::EVE_1 ? -20 : 600; // both glyphs out of range
        const std::vector<uint32_t> list = listOf(h, textCommand(x, 3, 20, 0, "ab"));
        // Each coordinate is a 15-bit signed field in sixteenths of a pixel: -20 becomes -320,
        // stored as 0x7EC0, and 600 becomes 9600.
        auto vertex2f = [](int32_t px, int32_t py) {
            return 0x40000000 | (uint32_t(px * 16) & 0x7FFF) << 15 | (uint32_t(py * 16) & 0x7FFF);
        };
        // VERTEX2F has no room for handle and cell, so both are set by words of their own before
        // each glyph.
        std::vector<uint32_t> expected = {BEGIN_BITMAPS,
                                          0x05000000 | 20,
                                          0x06000000 | 'a',
                                          vertex2f(x, 3),
                                          0x05000000 | 20,
                                          0x06000000 | 'b',
                                          vertex2f(x + m.widths['a'], 3),
                                          END};
        // EVE_1 has no vertex format to set, so its list stays at the eight words above; the later
        // chips write eleven.
        if (chip != Chip::EVE_1) {
            // The vertex format is the program's: 1/16 is set only inside a saved context.
            expected.insert(expected.begin(), {0x22000000, 0x27000004});
            expected.push_back(0x23000000);
        }
        EXPECT_EQ(list, expected) << "chip " << int(chip);
    }
}

// Both lists must be wholly empty, without even a BEGIN and END pair. The trace line shows that
// the second was skipped for want of metrics.
TEST(TextCommand, AnEmptyStringOrAFontWithoutMetricsDrawsNothing) {
    Host h(configFor(Chip::EVE_2));
    h.wake();
    EXPECT_TRUE(listOf(h, textCommand(10, 10, 26, 0, "")).empty());
    EXPECT_TRUE(listOf(h, textCommand(10, 10, 3, 0, "abc")).empty());
    EXPECT_TRUE(h.traced("font 3, which has no metrics"));
}

struct NumberCase {
    Chip chip;
    uint32_t n, options;
    std::string shown;
};

// The low bits of the options give a minimum digit count, filled up with zeros. The sign is not
// counted: -7 with 3 digits is "-007". Without OPT_SIGNED the same 32 bits are read as unsigned,
// so -1 shows as 4294967295.
TEST(NumberCommand, DrawsTheDecimalDigits) {
    const std::vector<NumberCase> cases = {
        {Chip::EVE_2, uint32_t(-42), OPT_SIGNED, "-42"},
        {Chip::EVE_2, uint32_t(-1), 0, "4294967295"},
        {Chip::EVE_2, 42, 5, "00042"},
        {Chip::EVE_3, uint32_t(-7), OPT_SIGNED | 3, "-007"},
        {Chip::EVE_1, 42, 5, "42"}, // the digit count is a later generation's
        {Chip::EVE_1, 0, 0, "0"},
    };
    for (const NumberCase& c : cases) {
        Host h(configFor(c.chip));
        h.wake();
        // Position 10, 10 and font 26 do not matter here, since charactersOf reads only the cells.
        const std::vector<uint32_t> list =
            listOf(h, {cmd(0x2E), 10 | 10u << 16, 26 | c.options << 16, c.n});
        EXPECT_EQ(charactersOf(list), c.shown);
    }
}

TEST(TextCommand, OptFormatOnEve3FillsInTheValues) {
    Host h(configFor(Chip::EVE_3));
    h.wake();
    // The string that %s prints: its value in the list below is this address in RAM_G, not the
    // characters.
    h.write(0x1000, {'h', 'i', 0});
    // Nine conversions take a value each; %% takes none. The lone % at the end draws nothing and
    // leaves the last value, 9, unused. %5i pads 12 on the left to "   12", and %-3d pads 5 on the
    // right to "5  ".
    const std::string format = "%d|%5i|%u|%x|%X|%o|%c|%s|%%|%-3d|%";
    const std::vector<uint32_t> values = {uint32_t(-7), 12,  uint32_t(-1), 255, 255,
                                          15,           'A', 0x1000,       5,   9};
    EXPECT_EQ(charactersOf(listOf(h, textCommand(0, 0, 16, OPT_FORMAT, format, values))),
              "-7|   12|4294967295|ff|FF|17|A|hi|%|5  |");

    Host older(configFor(Chip::EVE_2)); // EVE_2 reads no values: the string is drawn as it is
    older.wake();
    EXPECT_EQ(charactersOf(listOf(older, textCommand(0, 0, 16, OPT_FORMAT, "%d%%"))), "%d%%");
}

TEST(FontCommands, SetFontSetFont2AndRomFontGiveHandlesTheirMetrics) {
    Host h(configFor(Chip::EVE_2));
    h.wake();
    // A font of the program's own in RAM_G: every code 6 wide, L1, 8 × 8, cells from 0x2000.
    std::vector<uint8_t> block(148, 6);
    // In the order metricsOf reads them: format, stride, width, height and data address.
    const uint32_t words[5] = {1, 1, 8, 8, 0x2000};
    // Stores each word lowest byte first, as read32 expects: 0x2000 becomes 00 20 00 00 at offsets
    // 144 to 147.
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k)
            block[128 + 4 * i + k] = uint8_t(words[i] >> (8 * k));
    h.write(0x1000, block);

    std::vector<uint32_t> list = listOf(h, {cmd(0x3B), 5, 0x1000, 32});
    // SETFONT2 sets handle 5 up so that cell n is code n: 32 cells of 8 bytes before the data.
    EXPECT_EQ(list, (std::vector<uint32_t>{0x05000005, 0x01000000 | (0x2000 - 32 * 8),
                                           0x07000000 | 1 << 19 | 1 << 9 | 8, 0x28000000,
                                           0x08000000 | 8 << 9 | 8, 0x29000000}));
    // Proves that the handle now has metrics too: 'b' stands at 1 + 6 = 7, moved on by the block's
    // width and not by the 8-pixel cell.
    EXPECT_EQ(listOf(h, textCommand(1, 2, 5, 0, "ab")),
              (std::vector<uint32_t>{BEGIN_BITMAPS, vertex2ii(1, 2, 5, 'a'),
                                     vertex2ii(7, 2, 5, 'b'), END}));

    // SETFONT only registers the metrics: no words of its own.
    EXPECT_TRUE(listOf(h, {cmd(0x2B), 7, 0x1000}).empty());
    // Index 0 is the BEGIN word, so the glyph is at index 1.
    EXPECT_EQ(listOf(h, textCommand(0, 0, 7, 0, "x"))[1], vertex2ii(0, 0, 7, 'x'));

    // ROMFONT gives handle 3 font 28's bitmap and metrics.
    const Metrics m = romFont(h, 28);
    // The bitmap source is m.data itself, because the ROM font's cells start at code 0; there is
    // no first character to subtract as with SETFONT2.
    list = listOf(h, {cmd(0x3F), 3, 28});
    EXPECT_EQ(list, (std::vector<uint32_t>{0x05000003, 0x01000000 | m.data,
                                           0x07000000 | m.format << 19 | m.stride << 9 | m.height,
                                           0x28000000, 0x08000000 | m.width << 9 | m.height,
                                           0x29000000}));
    const std::vector<uint32_t> text = listOf(h, textCommand(0, 0, 3, 0, "AV"));
    // The second glyph shows that the widths came along with the bitmap: 'V' starts where font
    // 28's 'A' ends.
    EXPECT_EQ(text[2], vertex2ii(m.widths['A'], 0, 3, 'V'));
}

TEST(SetBitmapCommand, WritesSourceLayoutAndSizeWithTheirHighParts) {
    // The stride 1200 does not fit in 10 bits: 176 stays in the layout word and 1 goes into the
    // high word. The width 600 splits at 9 bits into 88 and 1. The height 300 fits, so its high
    // part is 0.
    Host h(configFor(Chip::EVE_2));
    h.wake();
    // RGB565, 600 × 300: stride 1200.
    EXPECT_EQ(listOf(h, {cmd(0x43), 0x1000, 7 | 600u << 16, 300}),
              (std::vector<uint32_t>{0x01001000, 0x07000000 | 7 << 19 | (1200 & 0x3FF) << 9 | 300,
                                     0x28000000 | 1 << 2, 0x08000000 | (600 & 0x1FF) << 9 | 300,
                                     0x29000000 | 1 << 2}));
    // The 5-bit format field cannot hold 0x93B0, so the layout carries 31 and the extra 0x2E word
    // gives the real format.
    Host astc(configFor(Chip::EVE_3));
    astc.wake();
    // ASTC 4x4, 10 × 10: three blocks of 16 bytes a row, three rows of blocks.
    EXPECT_EQ(listOf(astc, {cmd(0x43), 0x1000, 0x93B0 | 10u << 16, 10}),
              (std::vector<uint32_t>{0x01001000, 0x07000000 | 31 << 19 | 48 << 9 | 3, 0x28000000,
                                     0x2E0093B0, 0x08000000 | 10 << 9 | 10, 0x29000000}));
}

// While the simulated user touches the panel, REG_TOUCH_TAG is the tag buffer's value under the
// finger: here the left half of the panel is drawn with tag 5, the rest cleared to 0.
TEST(TouchTag, ComesFromTheDrawnTagBufferAtTheTouchPoint) {
    Host h(configFor(Chip::EVE_2));
    h.wake();
    // A transform that lands the taps on the panel: x = raw / 2, y = raw / 4.
    const char* names[6] = {"REG_TOUCH_TRANSFORM_A", "REG_TOUCH_TRANSFORM_B",
                            "REG_TOUCH_TRANSFORM_C", "REG_TOUCH_TRANSFORM_D",
                            "REG_TOUCH_TRANSFORM_E", "REG_TOUCH_TRANSFORM_F"};
    // The coefficients are 16.16 fixed point: 0x8000 is one half and 0x4000 one quarter, so a raw
    // x of 600 lands at 300.
    const uint32_t transform[6] = {0x8000, 0, 0, 0, 0x4000, 0};
    for (int i = 0; i < 6; ++i)
        h.write32(h.reg(names[i]), transform[i]);
    // The rectangle is drawn with tag 5 from 0, 0 to 239, 271, in sixteenths. It has to come
    // before the calibrate command, which is what makes the simulated user tap.
    h.send({cmd(0x00), 0x26000007, 0x03000005, 0x1F000009, 0x40000000,
            0x40000000 | (239 * 16) << 15 | (271 * 16), 0x21000000, cmd(0x15), 0});
    int inside = 0, outside = 0;
    // Runs until the coprocessor has consumed the calibrate command; the limit of 200 steps ends
    // the loop if it does not finish.
    for (int step = 0; step < 200 && h.readPtr() != h.wp; ++step) {
        h.model.advance(10'000'000);
        if (h.read32(h.reg("REG_TOUCH_RAW_XY")) == 0xFFFFFFFF) {
            EXPECT_EQ(h.read32(h.reg("REG_TOUCH_TAG")), 0u) << "no touch, no tag";
            continue;
        }
        // x is in the upper half: 0x00780040 is the point 120, 64.
        const uint32_t xy = h.read32(h.reg("REG_TOUCH_SCREEN_XY"));
        const uint32_t x = xy >> 16, y = xy & 0xFFFF;
        EXPECT_EQ(h.read32(h.reg("REG_TOUCH_TAG_XY")), xy);
        const bool left = x < 240 && y < 272;
        EXPECT_EQ(h.read32(h.reg("REG_TOUCH_TAG")), left ? 5u : 0u) << x << ", " << y;
        ++(left ? inside : outside);
    }
    // Both sides must have been touched, or one of the two tag values would have gone unchecked.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}
