// The graphics engine on small scenes whose pixels are worked out by hand from the pixel rules in
// render.h: pixel centres at +0.5, shapes with their radius, 8-bit blend arithmetic.

#include "render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace evesim::render;

namespace {

// Display-list words, written out from the instruction set.
constexpr uint32_t DISPLAY = 0x00000000, END = 0x21000000;
constexpr uint32_t SAVE_CONTEXT = 0x22000000, RESTORE_CONTEXT = 0x23000000, RETURN = 0x24000000;
constexpr uint32_t BITMAPS = 1, POINTS = 2, LINES = 3, LINE_STRIP = 4, EDGE_STRIP_R = 5,
                   EDGE_STRIP_L = 6, EDGE_STRIP_A = 7, EDGE_STRIP_B = 8, RECTS = 9;
uint32_t op(uint32_t code, uint32_t operand = 0) {
    return code << 24 | (operand & 0xFFFFFF);
}
uint32_t rgb(uint32_t code, uint8_t r, uint8_t g, uint8_t b) {
    return op(code, uint32_t(r) << 16 | uint32_t(g) << 8 | b);
}
uint32_t colorRgb(uint8_t r, uint8_t g, uint8_t b) {
    return rgb(0x04, r, g, b);
}
uint32_t clearColorRgb(uint8_t r, uint8_t g, uint8_t b) {
    return rgb(0x02, r, g, b);
}
uint32_t clear(bool c, bool s, bool t) {
    return op(0x26, c << 2 | s << 1 | t);
}
uint32_t begin(uint32_t primitive) {
    return op(0x1F, primitive);
}
uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}
uint32_t px(int32_t x, int32_t y) { // VERTEX2F at whole pixels, in the default 1/16
    return vertex2f(16 * x, 16 * y);
}
uint32_t vertex2ii(uint32_t x, uint32_t y, uint32_t handle = 0, uint32_t cell = 0) {
    return 0x80000000 | x << 21 | y << 12 | handle << 7 | cell;
}
uint32_t bitmapLayout(uint32_t format, uint32_t stride, uint32_t height) {
    return op(0x07, format << 19 | (stride & 0x3FF) << 9 | (height & 0x1FF));
}
uint32_t bitmapSize(uint32_t w, uint32_t h, bool bilinear = false, bool repeatX = false,
                    bool repeatY = false) {
    return op(0x08,
              bilinear << 20 | repeatX << 19 | repeatY << 18 | (w & 0x1FF) << 9 | (h & 0x1FF));
}
uint32_t blendFunc(uint32_t src, uint32_t dst) {
    return op(0x0B, src << 3 | dst);
}
uint32_t stencilFunc(uint32_t func, uint32_t ref, uint32_t mask) {
    return op(0x0A, func << 16 | ref << 8 | mask);
}
uint32_t stencilOp(uint32_t fail, uint32_t pass) {
    return op(0x0C, fail << 3 | pass);
}
uint32_t colorMask(bool r, bool g, bool b, bool a) {
    return op(0x20, r << 3 | g << 2 | b << 1 | a);
}
uint32_t scissorXY(Generation g, uint32_t x, uint32_t y) {
    return g == Generation::EVE_1 ? op(0x1B, x << 9 | y) : op(0x1B, x << 11 | y);
}
uint32_t scissorSize(Generation g, uint32_t w, uint32_t h) {
    return g == Generation::EVE_1 ? op(0x1C, w << 10 | h) : op(0x1C, w << 12 | h);
}
// Blend factors, test functions, stencil operations, formats.
enum : uint32_t { ZERO = 0, ONE, SRC_ALPHA, DST_ALPHA, ONE_MINUS_SRC_ALPHA, ONE_MINUS_DST_ALPHA };
enum : uint32_t { NEVER = 0, LESS, LEQUAL, GREATER, GEQUAL, EQUAL, NOTEQUAL, ALWAYS };
enum : uint32_t { S_ZERO = 0, KEEP, REPLACE, INCR, DECR, INVERT };

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

struct Scene {
    Generation generation = Generation::EVE_2;
    uint32_t width = 32, height = 32;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x400000, 0);
    std::vector<uint32_t> list;
    uint32_t palette = 0, romFontTable = 0, macro0 = 0;

    Scene& operator<<(uint32_t word) {
        list.push_back(word);
        return *this;
    }
    void put(uint32_t address, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), memory.begin() + address);
    }
    void put32(uint32_t address, uint32_t v) {
        put(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    Image draw() const {
        std::vector<uint32_t> words = list;
        words.push_back(DISPLAY);
        Frame f;
        f.generation = generation;
        f.width = width;
        f.height = height;
        f.displayList = words;
        f.memory = memory;
        f.palette = palette;
        f.romFontTable = romFontTable;
        f.macro[0] = macro0;
        return renderFrame(f);
    }
};

struct Probe {
    uint32_t x, y;
    Rgb expected;
};

std::string show(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

void expectPixels(const Image& image, const std::vector<Probe>& probes, const std::string& label) {
    for (const Probe& p : probes)
        EXPECT_EQ(show(image.at(p.x, p.y)), show(p.expected))
            << label << ": pixel (" << p.x << ", " << p.y << ")";
}

// ---- primitives ---------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    std::vector<uint32_t> words; // after a black clear and white colour
    std::vector<Probe> probes;
    Generation generation = Generation::EVE_2;
};

TEST(Primitives, CoverThePixelsWhoseCentresTheShapeHolds) {
    const std::vector<ShapeCase> cases = {
        // Radius 2.5 about (10, 10): centre (10.5, 10.5) is 0.7 away, (8.5, 10.5) 1.6 away; the
        // centres 3.5 away, (13.5, 10.5) and (10.5, 13.5), are outside.
        {"POINTS",
         {op(0x0D, 40), begin(POINTS), px(10, 10)},
         {{10, 10, kWhite}, {8, 10, kWhite}, {10, 8, kWhite}, {13, 10, kBlack}, {10, 13, kBlack}}},
        // A line of radius 1 along y = 10 covers rows 9 and 10; rows 8 and 11 are 1.5 away.
        {"LINES",
         {begin(LINES), px(4, 10), px(20, 10)},
         {{12, 9, kWhite}, {12, 10, kWhite}, {12, 8, kBlack}, {12, 11, kBlack}, {22, 10, kBlack}}},
        // Radius 2 (LINE_WIDTH 32): rows 8 to 11.
        {"LINES wide",
         {op(0x0E, 32), begin(LINES), px(4, 10), px(20, 10)},
         {{12, 8, kWhite}, {12, 11, kWhite}, {12, 7, kBlack}, {12, 12, kBlack}}},
        {"LINE_STRIP",
         {begin(LINE_STRIP), px(2, 2), px(20, 2), px(20, 20)},
         {{10, 1, kWhite}, {10, 2, kWhite}, {19, 10, kWhite}, {20, 10, kWhite}, {10, 10, kBlack}}},
        // The rectangle (4, 4)-(10, 8) grown by 1: full columns 3 to 10 and rows 3 to 8.
        {"RECTS",
         {begin(RECTS), px(4, 4), px(10, 8)},
         {{3, 5, kWhite},
          {10, 5, kWhite},
          {11, 5, kBlack},
          {2, 5, kBlack},
          {6, 3, kWhite},
          {6, 8, kWhite},
          {6, 2, kBlack},
          {6, 9, kBlack}}},
        // Rounded corners: with radius 4 the corner pixel of the grown box is outside.
        {"RECTS rounded",
         {op(0x0E, 64), begin(RECTS), px(8, 8), px(20, 20)},
         {{4, 12, kWhite},
          {12, 4, kWhite},
          {23, 12, kWhite},
          {24, 12, kBlack},
          {4, 4, kBlack},
          {6, 6, kWhite}}},
        {"EDGE_STRIP_R",
         {begin(EDGE_STRIP_R), px(10, 0), px(10, 20)},
         {{10, 5, kWhite}, {31, 5, kWhite}, {9, 5, kBlack}, {12, 20, kBlack}}},
        {"EDGE_STRIP_L",
         {begin(EDGE_STRIP_L), px(10, 0), px(10, 20)},
         {{9, 5, kWhite}, {0, 5, kWhite}, {10, 5, kBlack}, {5, 20, kBlack}}},
        {"EDGE_STRIP_A",
         {begin(EDGE_STRIP_A), px(0, 10), px(40, 10)},
         {{5, 9, kWhite}, {5, 0, kWhite}, {5, 10, kBlack}}},
        {"EDGE_STRIP_B",
         {begin(EDGE_STRIP_B), px(0, 10), px(40, 10)},
         {{5, 10, kWhite}, {5, 31, kWhite}, {5, 9, kBlack}}},
        // A sloped edge: x = y; the centre (7.5, 7.5) is on it and counts as right of it.
        {"EDGE_STRIP_R sloped",
         {begin(EDGE_STRIP_R), px(0, 0), px(20, 20)},
         {{7, 7, kWhite}, {6, 7, kBlack}, {15, 3, kWhite}, {3, 15, kBlack}}},
        // Vertex precision: VERTEX_FORMAT 0 gives whole pixels, VERTEX2II whole pixels too.
        {"VERTEX_FORMAT",
         {op(0x27, 0), op(0x0D, 40), begin(POINTS), vertex2f(10, 10)},
         {{10, 10, kWhite}, {8, 10, kWhite}, {13, 10, kBlack}}},
        {"VERTEX2II",
         {op(0x0D, 40), begin(POINTS), vertex2ii(10, 10)},
         {{10, 10, kWhite}, {13, 10, kBlack}}},
        // VERTEX_TRANSLATE_X of 5 pixels (1/16) moves the point to x = 15; a negative one back.
        {"VERTEX_TRANSLATE",
         {op(0x2B, 80), op(0x2C, uint32_t(-32) & 0x1FFFF), op(0x0D, 40), begin(POINTS), px(10, 12)},
         {{15, 10, kWhite}, {10, 10, kBlack}, {15, 13, kBlack}}},
        // EVE_1 has no VERTEX_TRANSLATE: the word is ignored.
        {"VERTEX_TRANSLATE on EVE_1",
         {op(0x2B, 80), op(0x0D, 40), begin(POINTS), px(10, 10)},
         {{10, 10, kWhite}, {16, 10, kBlack}},
         Generation::EVE_1},
        // Vertices after END draw nothing until the next BEGIN.
        {"END", {op(0x0D, 40), begin(POINTS), END, px(10, 10)}, {{10, 10, kBlack}}},
    };
    for (const ShapeCase& c : cases) {
        Scene s;
        s.generation = c.generation;
        s << clearColorRgb(0, 0, 0) << clear(1, 1, 1) << colorRgb(255, 255, 255);
        for (uint32_t w : c.words)
            s << w;
        expectPixels(s.draw(), c.probes, c.name);
    }
}

TEST(Primitives, EdgesBetweenInsideAndOutsideAreBlended) {
    Scene s;
    s << clear(1, 1, 1) << op(0x0D, 40) << begin(POINTS) << px(10, 10);
    const Image image = s.draw();
    // (12.5, 10.5) lies 2.55 from the centre: coverage 3.0 - 2.55, between the two.
    const Rgb edge = image.at(12, 10);
    EXPECT_GT(edge.r, 0);
    EXPECT_LT(edge.r, 255);
}

// ---- bitmap formats
// ------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    Generation generation;
    uint32_t format, stride, texels;
    std::vector<uint8_t> bytes;       // the bitmap's row, at 0x1000
    std::vector<Rgb> expected;        // pixels 0, 1, ... of row 0 over black
    std::vector<uint32_t> extra = {}; // words before the vertex (palette, swizzle, ...)
};

TEST(BitmapFormats, DecodeEachTexelLayout) {
    const std::vector<FormatCase> cases = {
        {"L1", Generation::EVE_2, 1, 1, 4, {0b10100000}, {kWhite, kBlack, kWhite, kBlack}},
        {"L2",
         Generation::EVE_2,
         17,
         1,
         4,
         {0b11100100},
         {kWhite, {170, 170, 170}, {85, 85, 85}, kBlack}},
        {"L4", Generation::EVE_2, 2, 1, 2, {0xF8}, {kWhite, {136, 136, 136}}},
        {"L8", Generation::EVE_2, 3, 2, 2, {200, 7}, {{200, 200, 200}, {7, 7, 7}}},
        {"RGB332",
         Generation::EVE_2,
         4,
         2,
         2,
         {0b11100011, 0b01001001},
         {{255, 0, 255}, {73, 73, 85}}},
        {"ARGB2", Generation::EVE_2, 5, 1, 1, {0b11100100}, {{170, 85, 0}}},
        {"ARGB4", Generation::EVE_2, 6, 2, 1, {0x4C, 0xF8}, {{136, 68, 204}}},
        {"RGB565",
         Generation::EVE_2,
         7,
         8,
         4,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 130, 132}}},
        {"ARGB1555", Generation::EVE_2, 0, 4, 2, {0x00, 0xFC, 0xFF, 0x7F}, {{255, 0, 0}, kBlack}},
        // EVE_1's palette: 32-bit ARGB entries in RAM_PAL (here 0x2000).
        {"PALETTED", Generation::EVE_1, 8, 2, 2, {0, 1}, {{16, 32, 48}, kBlack}},
        // The later palettes are at PALETTE_SOURCE (0x3000).
        {"PALETTED565", Generation::EVE_2, 14, 1, 1, {1}, {{0, 255, 0}}, {op(0x2A, 0x3000)}},
        {"PALETTED4444", Generation::EVE_2, 15, 1, 1, {2}, {{0, 255, 0}}, {op(0x2A, 0x3000)}},
        // One byte per lookup, in all four channels: 128 at alpha 128 over black gives 64.
        {"PALETTED8", Generation::EVE_2, 16, 1, 1, {3}, {{64, 64, 64}}, {op(0x2A, 0x3000)}},
        // A format a generation lacks draws nothing.
        {"L2 on EVE_1", Generation::EVE_1, 17, 1, 4, {0xFF}, {kBlack, kBlack}},
        {"PALETTED on EVE_2", Generation::EVE_2, 8, 2, 2, {0, 1}, {kBlack, kBlack}},
        // EVE_3: GLFORMAT takes the format from BITMAP_EXT_FORMAT, and the swizzle applies.
        {"BITMAP_SWIZZLE",
         Generation::EVE_3,
         31,
         2,
         1,
         {0x00, 0xF8},
         {{0, 0, 255}},
         {op(0x2E, 7), op(0x2F, 4 << 9 | 3 << 6 | 2 << 3 | 5)}},
    };
    for (const FormatCase& c : cases) {
        Scene s;
        s.generation = c.generation;
        s.put(0x1000, c.bytes);
        s.palette = 0x2000;
        s.put32(0x2000, 0xFF102030);
        s.put32(0x2004, 0x00FFFFFF);
        s.put(0x3002, {0xE0, 0x07});             // entry 1 of 565: green
        s.put(0x3004, {0xF0, 0xF0});             // entry 2 of 4444: opaque green
        s.put(0x300C, {0x80, 0x00, 0x00, 0x00}); // entry 3 of PALETTED8's first channel
        s << clear(1, 1, 1) << op(0x01, 0x1000) << bitmapLayout(c.format, c.stride, 1)
          << bitmapSize(c.texels, 1);
        for (uint32_t w : c.extra)
            s << w;
        s << begin(BITMAPS) << vertex2ii(0, 0);
        const Image image = s.draw();
        for (size_t x = 0; x < c.expected.size(); ++x)
            EXPECT_EQ(show(image.at(uint32_t(x), 0)), show(c.expected[x]))
                << c.name << " texel " << x;
        EXPECT_EQ(show(image.at(0, 1)), show(kBlack)) << c.name << ": one row only";
    }
}

// The text modes look their glyphs up in fonts 16 (TEXT8X8) and 18 (TEXTVGA) of the ROM font
// table; here a table of the fixture's own, with one known glyph.
TEST(BitmapFormats, TextModesDrawGlyphsOfTheRomFonts) {
    Scene s;
    s.romFontTable = 0x8000;
    const uint32_t font16 = 0x8000, font18 = 0x8000 + 2 * 148;
    for (uint32_t block : {font16, font18}) {
        const uint32_t rows = block == font16 ? 8 : 16;
        s.put32(block + 128, 1); // L1
        s.put32(block + 132, 1); // stride
        s.put32(block + 136, 8); // width
        s.put32(block + 140, rows);
        // Code c's cell at the pointer plus c cells: 'A' at 0x9000 and at 0x9100.
        s.put32(block + 144, (block == font16 ? 0x9000 : 0x9100) - 'A' * rows);
    }
    s.put(0x9000, {0xF0, 0x81}); // font 16's 'A': rows 0 and 1
    s.put(0x9100, {0x0F});       // font 18's 'A': row 0
    s.put(0x1000, {'A'});
    s.put(0x1100, {'A', 0x1E}); // yellow on blue
    s << clear(1, 1, 1) << op(0x05, 1) << op(0x01, 0x1000) << bitmapLayout(9, 1, 8)
      << bitmapSize(8, 8) << op(0x05, 2) << op(0x01, 0x1100) << bitmapLayout(10, 2, 16)
      << bitmapSize(8, 16) << begin(BITMAPS) << vertex2ii(0, 0, 1) << vertex2ii(10, 0, 2);
    const Image image = s.draw();
    expectPixels(image,
                 {{0, 0, kWhite},
                  {4, 0, kBlack},
                  {0, 1, kWhite},
                  {1, 1, kBlack},
                  {7, 1, kWhite},
                  {10, 0, {0, 0, 170}},
                  {14, 0, {255, 255, 85}},
                  {14, 1, {0, 0, 170}}},
                 "text modes");
}

TEST(BitmapFormats, BargraphIsOpaqueBelowEachColumnsValue) {
    Scene s;
    s.put(0x1000, {2, 0});
    s << clear(1, 1, 1) << op(0x01, 0x1000) << bitmapLayout(11, 2, 4) << bitmapSize(2, 4)
      << begin(BITMAPS) << vertex2ii(0, 0);
    expectPixels(s.draw(),
                 {{0, 2, kBlack}, {0, 3, kWhite}, {1, 0, kBlack}, {1, 1, kWhite}, {1, 3, kWhite}},
                 "BARGRAPH");
}

// ASTC and flash bitmaps are not decoded: 8 × 8 squares of magenta and black.
TEST(BitmapFormats, UndecodedBitmapsShowThePlaceholder) {
    const Rgb magenta{255, 0, 255};
    for (bool flash : {false, true}) {
        Scene s;
        s.generation = Generation::EVE_3;
        s.width = s.height = 16;
        s << clear(1, 1, 1) << op(0x01, flash ? 0x800000 : 0x1000);
        if (flash)
            s << bitmapLayout(3, 16, 16);
        else
            s << bitmapLayout(31, 64, 4) << op(0x2E, 0x93B0); // ASTC 4x4: 4 blocks a row
        s << bitmapSize(16, 16) << begin(BITMAPS) << vertex2ii(0, 0);
        expectPixels(s.draw(), {{0, 0, magenta}, {7, 7, magenta}, {8, 0, kBlack}, {8, 8, magenta}},
                     flash ? "flash" : "ASTC");
    }
}

// ---- sampling and the bitmap transform
// -------------------------------------------------------------

struct SampleCase {
    const char* name;
    std::vector<uint32_t> words; // between the layout and BEGIN
    uint32_t drawnWidth;
    std::vector<uint8_t> expected; // luminance of pixels 0 ... on row 0
    bool repeat = false, bilinear = false;
    Generation generation = Generation::EVE_2;
};

TEST(BitmapSampling, TransformFilterAndWrap) {
    // A 4 × 2 L8 bitmap: row 0 10, 20, 30, 40; row 1 50, 60, 70, 80.
    const std::vector<SampleCase> cases = {
        {"identity", {}, 6, {10, 20, 30, 40, 0, 0}},
        {"REPEAT", {}, 6, {10, 20, 30, 40, 10, 20}, true},
        // A = 0.5: each texel covers two pixels.
        {"scale 2", {op(0x15, 128)}, 8, {10, 10, 20, 20, 30, 30, 40, 40}},
        // C = 1 texel.
        {"translate", {op(0x17, 256)}, 4, {20, 30, 40, 0}},
        // A = 0, B = 1, D = 1, E = 0: the bitmap transposed; row 0 shows column 0.
        {"transpose", {op(0x15, 0), op(0x16, 256), op(0x18, 256), op(0x19, 0)}, 3, {10, 50, 0}},
        // EVE_3's precision bit: 1.15 fixed point, 16384 is a half.
        {"1.15 on EVE_3",
         {op(0x15, 1 << 17 | 16384)},
         4,
         {10, 10, 20, 20},
         false,
         false,
         Generation::EVE_3},
        // The same word on EVE_2 is 8.8: 64 texels a pixel, so every pixel lands past the bitmap.
        {"no precision bit on EVE_2", {op(0x15, 1 << 17 | 16384)}, 2, {0, 0}},
        // Bilinear at scale 2, weights in 1/256: pixel 1 samples 0.75, a quarter from texel 0 to
        // 1: alpha (10 * 192 + 20 * 64) / 256 = 12.5, rounded 13; pixel 2 at 0.75 of the way: 18.
        // Pixel 0 mixes a quarter of texel 0 (alpha 8, colour 191) with the transparent border:
        // (191 * 8 + 127) / 255 = 6.
        {"BILINEAR", {op(0x15, 128)}, 3, {6, 13, 18}, false, true},
    };
    for (const SampleCase& c : cases) {
        Scene s;
        s.generation = c.generation;
        s.put(0x1000, {10, 20, 30, 40, 50, 60, 70, 80});
        s << clear(1, 1, 1) << op(0x01, 0x1000) << bitmapLayout(3, 4, 2)
          << bitmapSize(c.drawnWidth, 1, c.bilinear, c.repeat, c.repeat);
        for (uint32_t w : c.words)
            s << w;
        s << begin(BITMAPS) << vertex2ii(0, 0);
        const Image image = s.draw();
        for (size_t x = 0; x < c.expected.size(); ++x)
            EXPECT_EQ(int(image.at(uint32_t(x), 0).r), int(c.expected[x]))
                << c.name << " pixel " << x;
    }
}

TEST(BitmapSampling, CellsHandlesAndTheWideFields) {
    Scene s;
    s.width = 640;
    s.height = 4;
    s.put(0x1000, {11, 22}); // cells 0 and 1 of a 1 × 1 L8 bitmap
    // A 600-pixel RGB565 row needs the high parts of stride (1200) and width (600).
    s.put(0x2000 + 2 * 590, {0x00, 0xF8});
    s << clear(1, 1, 1) << op(0x05, 3) << op(0x01, 0x1000) << bitmapLayout(3, 1, 1)
      << bitmapSize(1, 1) << op(0x05, 4) << op(0x01, 0x2000) << bitmapLayout(7, 1200, 1)
      << op(0x28, (1200 >> 10) << 2) << bitmapSize(600, 1) << op(0x29, (600 >> 9) << 2)
      << begin(BITMAPS) << vertex2ii(0, 2, 3, 1) << op(0x05, 3) << op(0x06, 0) << px(1, 2)
      << vertex2ii(0, 0, 4);
    const Image image = s.draw();
    EXPECT_EQ(int(image.at(0, 2).r), 22) << "VERTEX2II's cell";
    EXPECT_EQ(int(image.at(1, 2).r), 11) << "CELL and BITMAP_HANDLE with VERTEX2F";
    EXPECT_EQ(show(image.at(590, 0)), show({255, 0, 0})) << "texel 590 through the _H fields";
}

// Bitmaps that start left of the panel: the first pixel shows the texel that lands on it.
TEST(BitmapSampling, PartlyLeftOfThePanel) {
    Scene s;
    s.put(0x1000, {0b00010000});             // L1: texel 3
    s.put(0x1100, {0x00, 0xF0, 0x00, 0x0F}); // L4: texels 2 and 7
    s << clear(1, 1, 1) << op(0x05, 1) << op(0x01, 0x1000) << bitmapLayout(1, 1, 1)
      << bitmapSize(8, 1) << op(0x05, 2) << op(0x01, 0x1100) << bitmapLayout(2, 4, 1)
      << bitmapSize(8, 1) << begin(BITMAPS) << op(0x05, 1) << px(-3, 0) << op(0x05, 2) << px(-2, 2);
    expectPixels(s.draw(),
                 {{0, 0, kWhite},
                  {1, 0, kBlack},
                  {0, 2, kWhite},
                  {1, 2, kBlack},
                  {5, 2, kWhite},
                  {6, 2, kBlack}},
                 "left of the panel");
}

// A renderer keeps what it decoded between frames: a texture whose bytes change at the same
// address, or a point of another size, must be drawn as a fresh renderer draws it.
TEST(BitmapSampling, ARendererRedrawsWhatChangedSinceTheLastFrame) {
    struct Case {
        const char* name;
        uint32_t format, stride;
    };
    for (const Case& c :
         {Case{"L1", 1, 1}, Case{"L4", 2, 4}, Case{"L8", 3, 8}, Case{"ARGB4", 6, 16}}) {
        Scene s;
        s.width = s.height = 16;
        for (uint32_t i = 0; i < 8 * c.stride; ++i)
            s.memory[0x1000 + i] = uint8_t(i * 29 + 3);
        s << clear(1, 1, 1) << op(0x0D, 3 * 16) << op(0x01, 0x1000)
          << bitmapLayout(c.format, c.stride, 8) << bitmapSize(8, 8) << begin(BITMAPS)
          << vertex2ii(1, 2) << begin(POINTS) << vertex2f(12 * 16, 12 * 16);
        std::vector<uint32_t> words = s.list;
        words.push_back(DISPLAY);
        Frame f;
        f.generation = Generation::EVE_2;
        f.width = f.height = 16;
        f.displayList = words;
        f.memory = s.memory;
        Renderer renderer;
        renderer.render(f);
        for (uint32_t i = 0; i < 8 * c.stride; ++i)
            s.memory[0x1000 + i] = uint8_t(255 - i * 13);
        words[1] = s.list[1] = op(0x0D, 2 * 16 + 5);
        const Image again = renderer.render(f), fresh = s.draw();
        EXPECT_EQ(again.rgb, fresh.rgb) << c.name;
        EXPECT_EQ(again.tag, fresh.tag) << c.name;
    }
}

TEST(BitmapSampling, Eve1SourceHasTwentyAddressBits) {
    for (Generation g : {Generation::EVE_1, Generation::EVE_2}) {
        Scene s;
        s.generation = g;
        s.put(0x23456, {100});
        s.put(0x123456, {200});
        s << clear(1, 1, 1) << op(0x01, 0x123456) << bitmapLayout(3, 1, 1) << bitmapSize(1, 1)
          << begin(BITMAPS) << vertex2ii(0, 0);
        EXPECT_EQ(int(s.draw().at(0, 0).r), g == Generation::EVE_1 ? 100 : 200);
    }
}

// ---- colour, blending, masks and the alpha test
// -----------------------------------------------------

struct BlendCase {
    const char* name;
    std::vector<uint32_t> words; // before the rectangle; the source is (200, 50, 0) at alpha 128
    Rgb expected;                // over a clear of (100, 100, 100), alpha 51
};

TEST(Blending, FactorsMasksAndAlphaTest) {
    const std::vector<BlendCase> cases = {
        // (200 * 128 + 100 * 127 + 127) / 255 = 150; 75; 50.
        {"SRC_ALPHA, ONE_MINUS_SRC_ALPHA", {}, {150, 75, 50}},
        {"ONE, ONE saturates", {blendFunc(ONE, ONE)}, {255, 150, 100}},
        {"ZERO, ONE", {blendFunc(ZERO, ONE)}, {100, 100, 100}},
        {"ONE, ZERO", {blendFunc(ONE, ZERO)}, {200, 50, 0}},
        // Destination alpha 51: 200 * 51 / 255 = 40.
        {"DST_ALPHA, ZERO", {blendFunc(DST_ALPHA, ZERO)}, {40, 10, 0}},
        // 1 - 51/255 = 204/255: 160 + 100 saturates; (50 * 204 + 100 * 255 + 127) / 255 = 140.
        {"ONE_MINUS_DST_ALPHA, ONE", {blendFunc(ONE_MINUS_DST_ALPHA, ONE)}, {255, 140, 100}},
        // (200 * 127 + 100 * 128 + 127) / 255 = 150: the factors swapped.
        {"ONE_MINUS_SRC_ALPHA, SRC_ALPHA",
         {blendFunc(ONE_MINUS_SRC_ALPHA, SRC_ALPHA)},
         {150, 75, 50}},
        {"COLOR_MASK green off", {blendFunc(ONE, ZERO), colorMask(1, 0, 1, 1)}, {200, 100, 0}},
        {"ALPHA_FUNC GREATER 128 fails", {op(0x09, GREATER << 8 | 128)}, {100, 100, 100}},
        {"ALPHA_FUNC GEQUAL 128 passes", {op(0x09, GEQUAL << 8 | 128)}, {150, 75, 50}},
    };
    for (const BlendCase& c : cases) {
        Scene s;
        s << clearColorRgb(100, 100, 100) << op(0x0F, 51) << clear(1, 1, 1) << colorRgb(200, 50, 0)
          << op(0x10, 128);
        for (uint32_t w : c.words)
            s << w;
        s << begin(RECTS) << px(4, 4) << px(20, 20);
        EXPECT_EQ(show(s.draw().at(10, 10)), show(c.expected)) << c.name;
    }
}

TEST(Blending, BitmapTexelsAreTintedByTheColour) {
    Scene s;
    s.put(0x1000, {0xFF, 0x7F}); // L8: full and half
    s << clear(1, 1, 1) << colorRgb(200, 100, 50) << op(0x01, 0x1000) << bitmapLayout(3, 2, 1)
      << bitmapSize(2, 1) << begin(BITMAPS) << vertex2ii(0, 0);
    // Alpha 127 over black: (200 * 127 + 127) / 255 = 100.
    expectPixels(s.draw(), {{0, 0, {200, 100, 50}}, {1, 0, {100, 50, 25}}}, "tint");
}

// ---- scissor
// ----------------------------------------------------------------------------------------

TEST(Scissor, ClipsClearsAndShapesInEachGenerationsEncoding) {
    for (Generation g : {Generation::EVE_1, Generation::EVE_2, Generation::EVE_3}) {
        Scene s;
        s.generation = g;
        s << clear(1, 1, 1) << scissorXY(g, 5, 6) << scissorSize(g, 10, 4)
          << clearColorRgb(0, 0, 255) << clear(1, 0, 0) << begin(RECTS) << px(0, 0) << px(31, 31);
        expectPixels(s.draw(),
                     {{5, 6, kWhite},
                      {14, 9, kWhite},
                      {15, 9, kBlack},
                      {14, 10, kBlack},
                      {4, 6, kBlack},
                      {5, 5, kBlack}},
                     std::string("generation ") + std::to_string(int(g)));
    }
    // EVE_2's fields are wider: x = 600 does not fit EVE_1's nine bits.
    Scene wide;
    wide.width = 640;
    wide.height = 8;
    wide << clear(1, 1, 1) << scissorXY(Generation::EVE_2, 600, 0)
         << scissorSize(Generation::EVE_2, 40, 8) << begin(RECTS) << px(0, 0) << px(639, 7);
    const Image image = wide.draw();
    EXPECT_EQ(show(image.at(620, 4)), show(kWhite));
    EXPECT_EQ(show(image.at(599, 4)), show(kBlack));
}

// ---- stencil
// --------------------------------------------------------------------------------------

struct StencilCase {
    const char* name;
    uint8_t initial;             // CLEAR_STENCIL
    std::vector<uint32_t> words; // state for the marking rectangle
    uint8_t expected;            // the stencil inside it afterwards
};

TEST(Stencil, OperationsTestsAndTheWriteMask) {
    const std::vector<StencilCase> cases = {
        {"INCR", 0, {stencilOp(KEEP, INCR)}, 1},
        {"INCR saturates", 255, {stencilOp(KEEP, INCR)}, 255},
        {"DECR", 5, {stencilOp(KEEP, DECR)}, 4},
        {"DECR saturates", 0, {stencilOp(KEEP, DECR)}, 0},
        {"REPLACE", 0, {stencilFunc(ALWAYS, 7, 255), stencilOp(KEEP, REPLACE)}, 7},
        {"INVERT", 0x0F, {stencilOp(KEEP, INVERT)}, 0xF0},
        {"ZERO", 9, {stencilOp(KEEP, S_ZERO)}, 0},
        {"STENCIL_MASK keeps bits", 0, {op(0x13, 0xF0), stencilOp(KEEP, INVERT)}, 0xF0},
        // The test fails everywhere: the fail operation applies instead.
        {"fail operation", 0, {stencilFunc(NEVER, 3, 255), stencilOp(REPLACE, INCR)}, 3},
        // ref & mask against stencil & mask: 2 < 6 passes and increments.
        {"LESS", 6, {stencilFunc(LESS, 2, 255), stencilOp(S_ZERO, INCR)}, 7},
        {"GREATER fails", 6, {stencilFunc(GREATER, 2, 255), stencilOp(S_ZERO, INCR)}, 0},
    };
    for (const StencilCase& c : cases) {
        Scene s;
        s << op(0x11, c.initial) << clear(1, 1, 1) << colorMask(0, 0, 0, 0);
        for (uint32_t w : c.words)
            s << w;
        s << begin(RECTS) << px(4, 4) << px(10, 10) << op(0x13, 255) << colorMask(1, 1, 1, 1)
          << stencilOp(KEEP, KEEP) << stencilFunc(EQUAL, c.expected, 255) << px(0, 0) << px(31, 31);
        const Image image = s.draw();
        EXPECT_EQ(show(image.at(7, 7)), show(kWhite)) << c.name << ": stencil inside";
        // Outside the marking rectangle the stencil kept its initial value.
        EXPECT_EQ(show(image.at(20, 20)), show(c.initial == c.expected ? kWhite : kBlack))
            << c.name << ": stencil outside";
    }
}

TEST(Stencil, ColourIsWrittenOnlyWhereTheTestPasses) {
    Scene s;
    s << clear(1, 1, 1) << stencilOp(KEEP, REPLACE) << stencilFunc(ALWAYS, 1, 255)
      << colorMask(0, 0, 0, 0) << op(0x0D, 64) << begin(POINTS) << px(16, 16)
      << colorMask(1, 1, 1, 1) << stencilFunc(NOTEQUAL, 1, 255) << stencilOp(KEEP, KEEP)
      << begin(RECTS) << px(0, 0) << px(31, 31);
    expectPixels(s.draw(), {{16, 16, kBlack}, {1, 1, kWhite}, {16, 11, kWhite}}, "hole");
}

// ---- tags
// -----------------------------------------------------------------------------------------

TEST(Tags, TheTagBufferFollowsTagTagMaskAndClear) {
    Scene s;
    s << op(0x12, 7) << clear(1, 1, 1)                        // tag 7 everywhere
      << op(0x03, 42) << begin(RECTS) << px(2, 2) << px(6, 6) // tag 42
      << op(0x14, 0) << op(0x03, 9) << px(10, 2) << px(14, 6) // TAG_MASK 0: not written
      << op(0x14, 1) << op(0x03, 9) << colorMask(0, 0, 0, 0) << px(2, 10) << px(6, 14);
    const Image image = s.draw();
    EXPECT_EQ(image.tagAt(4, 4), 42);
    EXPECT_EQ(image.tagAt(12, 4), 7);
    EXPECT_EQ(image.tagAt(4, 12), 9) << "the colour mask does not hold the tag back";
    EXPECT_EQ(image.tagAt(20, 20), 7);
    EXPECT_EQ(show(image.at(4, 12)), show(kBlack));

    Scene plain; // the default tag is 255, and CLEAR without its tag bit keeps the buffer
    plain << op(0x12, 3) << clear(0, 0, 1) << clear(1, 1, 0) << begin(RECTS) << px(2, 2)
          << px(6, 6);
    const Image second = plain.draw();
    EXPECT_EQ(second.tagAt(4, 4), 255);
    EXPECT_EQ(second.tagAt(20, 20), 3);
}

// ---- control flow and the context stack
// -----------------------------------------------------------

TEST(ControlFlow, CallJumpReturnMacroContextAndDisplay) {
    Scene s;
    s.macro0 = colorRgb(0, 255, 0);
    s.list = {clear(1, 1, 1),
              op(0x1D, 20), // CALL 20
              op(0x1E, 6),  // JUMP 6
              colorRgb(255, 255, 255),
              begin(RECTS),
              DISPLAY,
              op(0x25, 0), // MACRO 0: green
              SAVE_CONTEXT,
              colorRgb(0, 0, 255),
              RESTORE_CONTEXT,
              begin(RECTS),
              px(10, 10),
              px(14, 14),
              DISPLAY,
              colorRgb(255, 255, 255), // never reached
              begin(RECTS),
              px(20, 20),
              px(24, 24)};
    s.list.resize(20, DISPLAY);
    for (uint32_t w : {colorRgb(255, 0, 0), begin(RECTS), px(2, 2), px(6, 6), RETURN})
        s.list.push_back(w); // 20: the called list
    const Image image = s.draw();
    EXPECT_EQ(show(image.at(4, 4)), show({255, 0, 0})) << "drawn by the called list";
    EXPECT_EQ(show(image.at(12, 12)), show({0, 255, 0})) << "MACRO's colour, restored context";
    EXPECT_EQ(show(image.at(22, 22)), show(kBlack)) << "nothing after DISPLAY";
}

TEST(ControlFlow, AListThatNeverEndsStillGivesAPicture) {
    Scene s;
    s << clearColorRgb(0, 0, 255) << clear(1, 1, 1) << op(0x1E, 2); // JUMP onto itself
    EXPECT_EQ(show(s.draw().at(0, 0)), show({0, 0, 255}));
}

} // namespace
