// LOADIMAGE: JPEG and PNG files made here with libjpeg and libpng, decoded by the coprocessor into
// RAM_G, with the bitmap set-up it appends, what GETPROPS and GETPTR report, and the streams it
// rejects.

#include "encode_image.h"
#include "host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace evesim;
using namespace evesim::test;

namespace {

constexpr uint32_t kOptMono = 1, kOptNoDl = 2, kOptMediaFifo = 0x10, kOptFlash = 0x40;
// Values of the 5-bit format field that setupOf() takes out of the bitmap layout word; texel()
// chooses its decoding by them.
constexpr uint32_t kL8 = 3, kArgb4 = 6, kRgb565 = 7;
constexpr uint32_t kPaletted565 = 14, kPaletted4444 = 15, kPaletted8 = 16;

ModelConfig chipConfig(Chip chip) {
    ModelConfig c;
    c.chip = chip;
    return c;
}

// Channels are 8-bit values held as int, so that differences can go negative and texel() can
// return a value no pixel has.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

// An n-bit channel value as the 8-bit value it stands for.
int widen(uint32_t v, int bits) {
    // Scales so that the largest n-bit value becomes exactly 255: 31 of 5 bits gives 255, 16 gives
    // 131.6 and so 132.
    return int(std::lround(v * 255.0 / ((1u << bits) - 1)));
}

// Fills up with zeros to a multiple of 4, so 5 bytes become 8 and 8 stay 8. The ring is read in
// words, and the command after the data must start on one.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes) {
    bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
    return bytes;
}

// The same low-byte-first order as Host::send(), for a command and its raw data that must go out
// in one burst.
std::vector<uint8_t> wordBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// The first three come from GETPROPS; end is GETPTR's answer, the address just past the decoded
// data.
struct Props {
    uint32_t source = 0, width = 0, height = 0, end = 0;
};

// GETPROPS and GETPTR after what ran before; false when the coprocessor did not get there.
bool props(Host& h, Props& p) {
    // The zeros are places the coprocessor overwrites with its answers, three for the first
    // command and one for the second.
    h.send({cmd(0x25), 0, 0, 0, cmd(0x23), 0});
    if (!h.waitIdle())
        return false;
    // Counts back from the write pointer, which stands just past the six words: 4 is the last
    // word, 12 to 20 the three before the second command. The mask follows the ring round its end:
    // with wp at 8, going back 20 gives 0xFF4.
    auto slot = [&](uint32_t back) { return h.read32(h.ramCmd() + ((h.wp - back) & 0xFFF)); };
    p = {slot(20), slot(16), slot(12), slot(4)};
    return true;
}

// LOADIMAGE after a DLSTART, its data from the ring in pieces the ring can hold.
bool load(Host& h, uint32_t ptr, uint32_t options, const std::vector<uint8_t>& image, Props& p) {
    // DLSTART empties the display list first, so that setupOf() finds nothing there but what this
    // image appended.
    h.send({cmd(0x00), cmd(0x24), ptr, options});
    const std::vector<uint8_t> data = padded(image);
    // Half the ring at a time, each piece waited for before the next, so unread bytes are not
    // overwritten. The pieces are multiples of 4, the last thanks to padded(); otherwise the
    // rounding in sendBytes() would put a gap into the stream.
    for (size_t at = 0; at < data.size(); at += 2048) {
        h.sendBytes(
            {data.begin() + long(at), data.begin() + long(std::min(at + 2048, data.size()))});
        // Idle here means only that the bytes so far were consumed; the image may still be
        // incomplete. A fault in mid-stream ends the load at once.
        if (!h.waitIdle())
            return false;
    }
    return props(h, p);
}

// The bitmap set-up in the display list, high parts included.
struct BitmapSetup {
    // A field whose command is absent from the list stays 0; palette 0 thus means that none was
    // set.
    uint32_t source = 0, palette = 0, format = 0, stride = 0, rows = 0, width = 0, height = 0;
};

BitmapSetup setupOf(const Host& h) {
    BitmapSetup s;
    // REG_CMD_DL counts bytes, and a display list word has four. The peeks read the model
    // directly, so no SPI traffic or virtual time is spent.
    const uint32_t count = h.model.peek32(*h.model.registerAddress("REG_CMD_DL")) / 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = h.model.peek32(h.ramDl() + 4 * i);
        // The top byte selects the command. The low-part cases assign and the high-part cases OR
        // into the result, so a high part counts only when it follows its low part in the list.
        switch (w >> 24) {
        case 0x01:
            s.source = w & 0x3FFFFF;
            break;
        case 0x2A:
            s.palette = w & 0x3FFFFF;
            break;
        case 0x07:
            s.format = (w >> 19) & 31;
            s.stride = (w >> 9) & 0x3FF;
            s.rows = w & 0x1FF;
            break;
        case 0x28:
            // Two more bits above the 10-bit stride: 1200 is 176 in the low part and 1 here, 1024
            // + 176.
            s.stride |= ((w >> 2) & 3) << 10;
            s.rows |= (w & 3) << 9;
            break;
        case 0x08:
            s.width = (w >> 9) & 0x1FF;
            s.height = w & 0x1FF;
            break;
        case 0x29:
            // Two more bits above the 9-bit width: 600 is 88 in the low part and 1 here, 512 + 88.
            s.width |= ((w >> 2) & 3) << 9;
            s.height |= (w & 3) << 9;
            break;
        }
    }
    return s;
}

uint32_t peek16(const Host& h, uint32_t a) {
    return uint32_t(h.model.peek8(a)) | uint32_t(h.model.peek8(a + 1)) << 8;
}

Rgba fromRgb565(uint32_t v) {
    // The red shift has no mask, so v must be a 16-bit value, as peek16() returns it.
    return {widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5), 255};
}
Rgba fromArgb4(uint32_t v) {
    return {widen((v >> 8) & 15, 4), widen((v >> 4) & 15, 4), widen(v & 15, 4), widen(v >> 12, 4)};
}

// What the texel at (x, y) of the set-up bitmap shows.
Rgba texel(const Host& h, const BitmapSetup& s, uint32_t x, uint32_t y) {
    // The stride is in bytes, whatever the format; the cases below scale x by the size of a texel.
    const uint32_t row = s.source + y * s.stride;
    switch (s.format) {
    case kL8: {
        const int v = h.model.peek8(row + x);
        return {v, v, v, 255};
    }
    case kRgb565:
        return fromRgb565(peek16(h, row + 2 * x));
    case kArgb4:
        return fromArgb4(peek16(h, row + 2 * x));
    case kPaletted565:
        // Two lookups: the byte at the texel is an index, and the palette entry it selects is 2
        // bytes wide. The kPaletted8 entries below are 4 bytes, with alpha on top.
        return fromRgb565(peek16(h, s.palette + 2 * h.model.peek8(row + x)));
    case kPaletted4444:
        return fromArgb4(peek16(h, s.palette + 2 * h.model.peek8(row + x)));
    case kPaletted8: {
        const uint32_t e = h.model.peek32(s.palette + 4 * h.model.peek8(row + x));
        return {int(e >> 16 & 255), int(e >> 8 & 255), int(e & 255), int(e >> 24)};
    }
    }
    // An unknown format gives a colour further from every source pixel than any slack, so
    // expectPixels() fails instead of passing by chance.
    return {-1000, -1000, -1000, -1000};
}

// Every pixel within `slack` of what the source stands for, channel by channel.
void expectPixels(const Host& h, const BitmapSetup& s, uint32_t width,
                  const std::vector<Rgba>& source, int slack, const std::string& what) {
    // Counts the bad pixels and describes the first one, so a wrong picture gives one message and
    // not one for each pixel.
    size_t bad = 0;
    std::string first;
    for (size_t i = 0; i < source.size(); ++i) {
        const uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
        const Rgba got = texel(h, s, x, y), want = source[i];
        // The worst channel decides, so an error in one can't be averaged away by the others.
        const int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g),
                                std::abs(got.b - want.b), std::abs(got.a - want.a)});
        if (d > slack && bad++ == 0)
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                    std::to_string(got.b) + "," + std::to_string(got.a) + ", the source " +
                    std::to_string(want.r) + "," + std::to_string(want.g) + "," +
                    std::to_string(want.b) + "," + std::to_string(want.a);
    }
    EXPECT_EQ(bad, 0u) << what << ": first " << first;
}

// A repeatable hash: the same position and k give the same byte on each run, so the file and the
// expected pixels can't drift apart. A different k gives another pattern, which keeps the channels
// distinct. The unsigned products wrap by definition.
uint8_t noise(uint32_t x, uint32_t y, uint32_t k) {
    uint32_t v = x * 73856093u ^ y * 19349663u ^ k * 83492791u;
    v ^= v >> 13;
    v *= 0x5BD1E995u;
    return uint8_t(v >> 24);
}

// ---- PNG sources: the file and what each pixel stands for ---------------------------------------

struct PngSource {
    // The builders fill both members side by side from the same values, so pixels describes the
    // file without decoding it.
    PngParams params;
    std::vector<Rgba> pixels;
};

// Sets only the header fields; rows and pixels stay empty for the caller to fill.
PngSource pngOf(uint32_t w, uint32_t h, int type, int depth) {
    PngSource s;
    s.params.width = w;
    s.params.height = h;
    s.params.colorType = type;
    s.params.bitDepth = depth;
    return s;
}

// Samples of `bits` bits, packed from the most significant end of each byte.
void pack(std::vector<uint8_t>& rows, size_t bitIndex, uint32_t v, int bits) {
    // ORs into the byte, so rows must start zeroed and v must fit in its bits. A 2-bit sample at
    // bit 2 is shifted by 8 - 2 - 2 = 4, into bits 5 and 4. Depths of 1, 2, 4 and 8 never straddle
    // two bytes.
    rows[bitIndex / 8] |= uint8_t(v << (8 - bits - bitIndex % 8));
}

PngSource greyPng(uint32_t w, uint32_t h, int depth) {
    PngSource s = pngOf(w, h, PNG_COLOR_TYPE_GRAY, depth);
    // Each row starts on a byte of its own: 13 samples of 2 bits are 26 bits and take 4 bytes, the
    // last 6 bits left zero.
    const size_t rowBytes = (w * depth + 7) / 8;
    s.params.rows.assign(rowBytes * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Keeps the top bits of the noise byte, so the value fits the depth: 2 bits give 0 to
            // 3, which widen() spreads to 0, 85, 170 and 255.
            const uint32_t v = noise(x, y, 1) >> (8 - depth);
            pack(s.params.rows, y * rowBytes * 8 + x * depth, v, depth);
            const int g = widen(v, depth);
            s.pixels.push_back({g, g, g, 255});
        }
    return s;
}

// RGB, RGBA (alpha) or grey with alpha (grey and alpha).
PngSource colourPng(uint32_t w, uint32_t h, int type) {
    PngSource s = pngOf(w, h, type, 8);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Rgba p{noise(x, y, 2), noise(x, y, 3), noise(x, y, 4), noise(x, y, 5)};
            if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                // The file carries one grey byte, so the expected pixel must show it in all three
                // channels.
                p.g = p.b = p.r;
                s.params.rows.insert(s.params.rows.end(), {uint8_t(p.r), uint8_t(p.a)});
            } else {
                // The file bytes are appended before the expected alpha is settled: RGB drops the
                // noise alpha and expects 255, RGBA stores it and expects it back.
                s.params.rows.insert(s.params.rows.end(),
                                     {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b)});
                if (type == PNG_COLOR_TYPE_RGBA)
                    s.params.rows.push_back(uint8_t(p.a));
                else
                    p.a = 255;
            }
            s.pixels.push_back(p);
        }
    return s;
}

PngSource palettePng(uint32_t w, uint32_t h, int depth, bool transparent) {
    PngSource s = pngOf(w, h, PNG_COLOR_TYPE_PALETTE, depth);
    // The palette is filled to the limit of the depth, and indices are taken modulo this count, so
    // each index in the rows has an entry.
    const uint32_t colours = 1u << depth;
    for (uint32_t i = 0; i < colours; ++i) {
        s.params.palette.push_back({noise(i, 0, 6), noise(i, 0, 7), noise(i, 0, 8)});
        if (transparent)
            s.params.alphas.push_back(noise(i, 0, 9));
    }
    const size_t rowBytes = (w * depth + 7) / 8;
    s.params.rows.assign(rowBytes * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = noise(x, y, 10) % colours;
            pack(s.params.rows, y * rowBytes * 8 + x * depth, i, depth);
            const png_color& c = s.params.palette[i];
            // Without a list of alphas the entries are opaque; with one, alphas runs parallel to
            // palette.
            s.pixels.push_back({c.red, c.green, c.blue, transparent ? s.params.alphas[i] : 255});
        }
    return s;
}

// ---- JPEG sources: flat 8 x 8 blocks, which a JPEG of quality 100 keeps almost exactly --------

JpegParams blocksJpeg(uint32_t w, uint32_t h, int components) {
    JpegParams j;
    j.width = w;
    j.height = h;
    j.components = components;
    // Dividing by 8 gives all pixels of a block the same colour. Sizes that are not multiples of 8
    // leave partial blocks at the right and bottom edges.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k)
                j.rgb.push_back(noise(x / 8, y / 8, 11 + uint32_t(k)));
    return j;
}

std::vector<Rgba> jpegPixels(const JpegParams& j, bool luminance) {
    std::vector<Rgba> out;
    for (size_t i = 0; i < size_t(j.width) * j.height; ++i) {
        // Samples are interleaved with a stride of components, so a greyscale image has one byte
        // per pixel in rgb despite the name.
        const uint8_t* p = &j.rgb[i * size_t(j.components)];
        if (j.components == 1) {
            out.push_back({p[0], p[0], p[0], 255});
        } else if (luminance) {
            // The JPEG luminance weights: a pure red of 255 gives 76.2 and so 76. This is the Y
            // component the file stores, which is why OPT_MONO needs no RGB565 slack.
            const int y = int(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
            out.push_back({y, y, y, 255});
        } else {
            out.push_back({p[0], p[1], p[2], 255});
        }
    }
    return out;
}

constexpr int kJpegSlack = 3;   // quality 100 on flat blocks, colour conversion both ways
// A 5-bit step is 255 / 31, about 8.2, and half of it 4.1. The conversion has to round to the
// nearest step: cutting the low bits would turn 7 into 0, off by 7.
constexpr int kRgb565Slack = 5; // half a step of a 5-bit channel, rounded up
// A 4-bit step is 255 / 15 = 17, and half of it 8.5.
constexpr int kArgb4Slack = 9;  // half a step of a 4-bit channel, rounded up

class LoadImageOnEachChip : public ::testing::TestWithParam<Chip> {};
INSTANTIATE_TEST_SUITE_P(Model, LoadImageOnEachChip,
                         ::testing::Values(Chip::EVE_1, Chip::EVE_2, Chip::EVE_3),
                         [](const auto& info) {
                             // Relies on the Chip enumerators counting up from 0 at EVE_1: 0 gives
                             // EVE_1, 2 gives EVE_3.
                             return std::string("EVE_") + char('1' + int(info.param));
                         });

} // namespace

// Runs each image on each chip and checks three independent answers against the source: the
// display list, what GETPROPS and GETPTR report, and the pixels in RAM_G. A greyscale file without
// OPT_MONO still becomes RGB565.
TEST_P(LoadImageOnEachChip, JpegBecomesRgb565OrWithOptMonoItsLuminanceInL8) {
    JpegParams colour = blocksJpeg(40, 24, 3);
    JpegParams withRestarts = colour;
    withRestarts.restartEvery = 1; // restart markers inside the scan: the end is still found
    const struct {
        const char* name;
        JpegParams params;
        uint32_t options, format;
        bool luminance;
        int slack;
    } cases[] = {
        {"colour", colour, 0, kRgb565, false, kRgb565Slack + kJpegSlack},
        {"colour with restart markers", withRestarts, 0, kRgb565, false, kRgb565Slack + kJpegSlack},
        {"colour, OPT_MONO", colour, kOptMono, kL8, true, kJpegSlack},
        {"greyscale", blocksJpeg(24, 16, 1), 0, kRgb565, false, kRgb565Slack + kJpegSlack},
    };
    for (const auto& c : cases) {
        // A new board for each case, so ring position, display list and any fault of one case
        // can't reach the next.
        Host h(chipConfig(GetParam()));
        h.wake();
        Props p;
        ASSERT_TRUE(load(h, 0x2000, c.options, encodeJpeg(c.params), p)) << c.name;
        const BitmapSetup s = setupOf(h);
        EXPECT_EQ(s.format, c.format) << c.name;
        const uint32_t bytes = c.format == kL8 ? 1 : 2;
        // Rows follow each other without padding: 40 pixels of RGB565 give a stride of 80 bytes.
        EXPECT_EQ(s.stride, c.params.width * bytes) << c.name;
        EXPECT_EQ(p.source, 0x2000u) << c.name;
        EXPECT_EQ(p.width, c.params.width) << c.name;
        EXPECT_EQ(p.height, c.params.height) << c.name;
        // Just past the last row: for 40 x 24 at 2 bytes a pixel, 0x2000 + 1920 = 0x2780.
        EXPECT_EQ(p.end, 0x2000u + c.params.width * c.params.height * bytes) << c.name;
        expectPixels(h, s, c.params.width, jpegPixels(c.params, c.luminance), c.slack, c.name);
    }
}

TEST(LoadImage, PngFormatFollowsItsColourType) {
    PngSource large = colourPng(64, 48, PNG_COLOR_TYPE_RGB);
    // The pixel bytes alone are 64 x 48 x 3 = 9216, so load() needs at least five pieces of 2048
    // and the decoder has to carry its state across them.
    large.params.compression = 0; // stored: three times the ring, fed in pieces
    const struct {
        const char* name;
        Chip chip;
        PngSource source;
        uint32_t format;
        int slack;
    } cases[] = {
        {"grey", Chip::EVE_2, greyPng(17, 5, 8), kL8, 0},
        {"grey of 2 bits", Chip::EVE_3, greyPng(13, 4, 2), kL8, 0},
        {"RGB", Chip::EVE_2, colourPng(9, 7, PNG_COLOR_TYPE_RGB), kRgb565, kRgb565Slack},
        {"RGB longer than the ring", Chip::EVE_3, large, kRgb565, kRgb565Slack},
        {"RGBA", Chip::EVE_3, colourPng(9, 7, PNG_COLOR_TYPE_RGBA), kArgb4, kArgb4Slack},
        {"grey with alpha", Chip::EVE_2, colourPng(6, 3, PNG_COLOR_TYPE_GRAY_ALPHA), kArgb4,
         kArgb4Slack},
        {"indexed", Chip::EVE_2, palettePng(11, 6, 8, false), kPaletted565, kRgb565Slack},
        {"indexed of 4 bits, transparent", Chip::EVE_2, palettePng(11, 6, 4, true), kPaletted4444,
         kArgb4Slack},
        {"indexed on EVE_3", Chip::EVE_3, palettePng(11, 6, 8, true), kPaletted8, 0},
    };
    for (const auto& c : cases) {
        Host h(chipConfig(c.chip));
        h.wake();
        Props p;
        ASSERT_TRUE(load(h, 0x4000, 0, encodePng(c.source.params), p)) << c.name;
        const BitmapSetup s = setupOf(h);
        const uint32_t w = c.source.params.width, ht = c.source.params.height;
        EXPECT_EQ(s.format, c.format) << c.name;
        // Compared with the display list and not with 0x4000, because an indexed image also has a
        // palette to place and its pixels need not start at the load address.
        EXPECT_EQ(p.source, s.source) << c.name;
        EXPECT_EQ(p.width, w) << c.name;
        EXPECT_EQ(p.height, ht) << c.name;
        EXPECT_EQ(p.end, s.source + s.stride * ht) << c.name;
        // With a palette, both it and the pixels must lie at or above the load address. Without
        // one, palette is 0 and the source stands in for it, or the minimum would be 0 and fail.
        EXPECT_GE(std::min(s.source, s.palette ? s.palette : s.source), 0x4000u) << c.name;
        expectPixels(h, s, w, c.source.pixels, c.slack, c.name);
    }
}

TEST(LoadImage, AppendsTheBitmapSetUpUnlessOptNoDl) {
    {
        // Wide enough for the high parts of the stride (1200) and the width (600).
        Host h(chipConfig(Chip::EVE_2));
        h.wake();
        Props p;
        ASSERT_TRUE(load(h, 0x1000, 0, encodePng(colourPng(600, 2, PNG_COLOR_TYPE_RGB).params), p));
        // Source, layout, layout high part, size, size high part. In 0x07396002 the format is 7,
        // the low stride 176 and the rows 2; 0x28000004 adds 1024 to the stride.
        const std::vector<uint32_t> words = {0x01001000, 0x07396002, 0x28000004, 0x0800B002,
                                             0x29000004};
        // The register counts bytes, so this also shows that nothing follows the expected words:
        // five of them make 20.
        EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 4 * words.size());
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(h.model.peek32(h.ramDl() + 4 * uint32_t(i)), words[i]) << i;
    }
    {
        Host h(chipConfig(Chip::EVE_1)); // no high parts on the first generation
        h.wake();
        Props p;
        ASSERT_TRUE(load(h, 0x800, 0, encodeJpeg(blocksJpeg(20, 10, 3)), p));
        // 0x0738500A holds format 7, a stride of 40 bytes and 10 rows; 0x0800280A a width of 20
        // and a height of 10. The sizes fit the low parts, so nothing is lost without the high
        // ones.
        const std::vector<uint32_t> words = {0x01000800, 0x0738500A, 0x0800280A};
        EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 4 * words.size());
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(h.model.peek32(h.ramDl() + 4 * uint32_t(i)), words[i]) << i;
    }
    {
        Host h(chipConfig(Chip::EVE_3));
        h.wake();
        Props p;
        const PngSource source = colourPng(9, 7, PNG_COLOR_TYPE_RGB);
        ASSERT_TRUE(load(h, 0x3000, kOptNoDl, encodePng(source.params), p));
        EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 0u) << "OPT_NODL appends nothing";
        EXPECT_EQ(p.end, 0x3000u + 9 * 7 * 2);
        // The list is empty here, so setupOf() would find no format or stride; the set-up is
        // written by hand, 9 pixels of 2 bytes giving 18.
        BitmapSetup plain;
        plain.source = 0x3000;
        plain.format = kRgb565;
        plain.stride = 18;
        expectPixels(h, plain, 9, source.pixels, kRgb565Slack, "decoded all the same");
    }
}

TEST(LoadImage, StreamsTheChipRejectsFaultTheCoprocessor) {
    // Noise in each sample instead of flat blocks fills the scan with coded data, so that cutting
    // it in half below really loses part of the picture.
    JpegParams noisy = blocksJpeg(32, 16, 3);
    for (size_t i = 0; i < noisy.rgb.size(); ++i)
        noisy.rgb[i] = noise(uint32_t(i), 0, 12);
    const std::vector<uint8_t> jpeg = encodeJpeg(noisy);
    JpegParams progressive = blocksJpeg(32, 16, 3);
    progressive.progressive = true;
    // The scan cut in the middle, then the end-of-image marker.
    std::vector<uint8_t> cut = jpeg;
    // Starts behind the two bytes of the start-of-image marker and stops at FF DA, the start of
    // the scan, so the tables before it survive the cut.
    size_t scan = 2;
    while (scan + 1 < cut.size() && !(cut[scan] == 0xFF && cut[scan + 1] == 0xDA))
        ++scan;
    // Keeps the headers and half of the rest: with the scan at 600 of 1000 bytes, 800 remain.
    cut.resize(scan + (cut.size() - scan) / 2);
    cut.insert(cut.end(), {0xFF, 0xD9});
    std::vector<uint8_t> badCrc = encodePng(colourPng(8, 8, PNG_COLOR_TYPE_RGB).params);
    // Skips the 8-byte PNG signature and finds the type field of the first data chunk.
    for (size_t i = 8; i + 4 < badCrc.size(); ++i)
        if (std::equal(badCrc.begin() + long(i), badCrc.begin() + long(i) + 4, "IDAT")) {
            // The chunk data starts 4 bytes after the type, so this changes its second byte. The
            // chunk's CRC covers the data and no longer matches.
            badCrc[i + 5] ^= 0x55;
            break;
        }
    PngParams interlaced = colourPng(8, 8, PNG_COLOR_TYPE_RGB).params;
    interlaced.interlaced = true;
    PngParams deep = pngOf(4, 2, PNG_COLOR_TYPE_GRAY, 16).params;
    // 4 x 2 pixels of 2 bytes each make 16; pngOf() left the rows empty.
    deep.rows.assign(16, 0x80);
    // The 32 x 16 picture takes 1024 bytes of RGB565. The last case loads it 1020 bytes before the
    // end of RAM_G, so it overruns by a single word.
    const struct {
        const char* name;
        Chip chip;
        std::vector<uint8_t> image;
        uint32_t ptr;
        const char* fault;
    } cases[] = {
        {"neither PNG nor JPEG",
         Chip::EVE_3,
         {1, 2, 3, 4, 5, 6, 7, 8},
         0,
         "CMD_LOADIMAGE: image has invalid header"},
        {"PNG on EVE_1", Chip::EVE_1, encodePng(colourPng(8, 8, PNG_COLOR_TYPE_RGB).params), 0,
         "image has invalid header: a PNG, and this chip decodes only JPEG"},
        {"progressive JPEG", Chip::EVE_3, encodeJpeg(progressive), 0,
         "CMD_LOADIMAGE: unsupported JPEG: progressive"},
        {"JPEG cut short", Chip::EVE_2, cut, 0, "CMD_LOADIMAGE: corrupted JPEG"},
        {"PNG with a damaged chunk", Chip::EVE_2, badCrc, 0, "CMD_LOADIMAGE: corrupted PNG"},
        {"interlaced PNG", Chip::EVE_3, encodePng(interlaced), 0, "unsupported PNG: interlaced"},
        {"16-bit PNG", Chip::EVE_2, encodePng(deep), 0, "unsupported PNG: 16-bit"},
        {"past the end of RAM_G", Chip::EVE_3, jpeg, 0x100000 - 32 * 16 * 2 + 4,
         "CMD_LOADIMAGE: decoded image runs past the end of RAM_G"},
    };
    for (const auto& c : cases) {
        Host h(chipConfig(c.chip));
        h.wake();
        Props p;
        EXPECT_FALSE(load(h, c.ptr, 0, c.image, p)) << c.name;
        // load() returns false for a time-out too; the pointer at 0xFFF shows that it was a fault.
        EXPECT_EQ(h.readPtr(), 0xFFFu) << c.name;
        // Checked apart from the reason, since some of the expected texts below leave out the
        // command's name.
        EXPECT_TRUE(h.traced(std::string("FAULT coprocessor: ") + "CMD_LOADIMAGE")) << c.name;
        EXPECT_TRUE(h.traced(c.fault)) << c.name << ": " << c.fault;
    }
}

TEST(LoadImage, DataFromTheMediaFifoOrTheFlashWhereTheChipHasThem) {
    const PngSource source = colourPng(16, 8, PNG_COLOR_TYPE_RGB);
    const std::vector<uint8_t> png = padded(encodePng(source.params));
    const JpegParams blocks = blocksJpeg(16, 8, 3);
    const std::vector<uint8_t> jpeg = padded(encodeJpeg(blocks));
    const std::vector<Rgba> jpegSource = jpegPixels(blocks, false);
    // The cases hold pixels by reference and the lambdas capture by reference, so source, png,
    // jpeg and jpegSource must outlive the table.
    const struct {
        const char* name;
        Chip chip;
        std::function<void(Host&)> feed;
        const std::vector<Rgba>& pixels;
        int slack;
    } cases[] = {
        {"OPT_MEDIAFIFO", Chip::EVE_2,
         [&](Host& h) {
             // The first command sets up a FIFO of 0x8000 bytes at 0x20000. The file is written
             // there directly, and the write pointer moves only afterwards, so it never announces
             // bytes that are not there yet. The ring then carries the command alone.
             h.send({cmd(0x39), 0x20000, 0x8000});
             h.write(0x20000, png);
             h.write32(h.reg("REG_MEDIAFIFO_WRITE"), uint32_t(png.size()));
             h.send({cmd(0x24), 0x1000, kOptMediaFifo});
         },
         source.pixels, kRgb565Slack},
        {"OPT_FLASH", Chip::EVE_3,
         [&](Host& h) {
             std::vector<uint8_t> block = png;
             // Rounds up to a multiple of 256 and fills with 0xFF: 300 bytes would become 512.
             block.resize((block.size() + 255) & ~size_t(255), 0xFF);
             std::vector<uint8_t> words = wordBytes({cmd(0x45), 0x1000, uint32_t(block.size())});
             words.insert(words.end(), block.begin(), block.end());
             // Command, address, length and block go out as one burst, so together they must fit
             // the 4 KiB ring.
             h.sendBytes(words);
             // The first 0x1000 is the flash address the block was written to, the second the
             // destination in RAM_G.
             h.send({cmd(0x4E), 0x1000, cmd(0x24), 0x1000, kOptFlash});
         },
         source.pixels, kRgb565Slack},
        {"EVE_1 has neither: from the ring", Chip::EVE_1,
         [&](Host& h) {
             // Both option bits are set, yet the file follows in the ring: the case passes only if
             // this chip disregards them and reads on from there.
             std::vector<uint8_t> words = wordBytes({cmd(0x24), 0x1000, kOptMediaFifo | kOptFlash});
             words.insert(words.end(), jpeg.begin(), jpeg.end());
             h.sendBytes(words);
         },
         jpegSource, kRgb565Slack + kJpegSlack},
    };
    for (const auto& c : cases) {
        Host h(chipConfig(c.chip));
        h.wake();
        c.feed(h);
        Props p;
        // The feeds return without waiting; the wait in props() covers the transfer and the
        // decoding, and a fault in either ends the case here.
        ASSERT_TRUE(props(h, p)) << c.name;
        EXPECT_EQ(p.source, 0x1000u) << c.name;
        EXPECT_EQ(p.width, 16u) << c.name;
        EXPECT_EQ(p.height, 8u) << c.name;
        // No DLSTART was sent, so the set-up is read from the start of the new board's list.
        expectPixels(h, setupOf(h), 16, c.pixels, c.slack, c.name);
    }
}
