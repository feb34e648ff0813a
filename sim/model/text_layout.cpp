/*
 * Turns strings, font metrics and bitmap parameters into display-list words without reaching into
 * the model: memory comes in through a reader callback, and words are appended to the caller's
 * vector. A caller reads a metric block, builds its string with formatText or numberText where
 * needed, and passes both to appendTextWords, which measures the whole string before it places a
 * glyph. For bitmaps, bitmapLayout works out the stride and rows that appendBitmapSetup then
 * encodes. No state is kept between calls, and the chip argument selects the instructions that may
 * appear.
 */
#include "text_layout.h"

#include "dl_words.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace evesim {

namespace {

bool fitsVertex2ii(int32_t x, int32_t y) {
    return x >= 0 && x < 512 && y >= 0 && y < 512;
}

} // namespace

FontMetrics readFontMetrics(const ReadByte& read, uint32_t block) {
    FontMetrics f;
    // Builds the word from single bytes, lowest first, so neither the host's byte order nor the
    // block's alignment matters: bytes 0x10, 0, 0, 0 give 16.
    auto word = [&](uint32_t at) {
        return uint32_t(read(at)) | uint32_t(read(at + 1)) << 8 | uint32_t(read(at + 2)) << 16 |
               uint32_t(read(at + 3)) << 24;
    };
    for (uint32_t i = 0; i < 128; ++i)
        f.widths[i] = read(block + i);
    f.format = word(block + 128);
    f.stride = word(block + 132);
    f.width = word(block + 136);
    f.height = word(block + 140);
    f.data = word(block + 144);
    return f;
}

int32_t textWidth(const FontMetrics& font, const std::string& text) {
    int32_t w = 0;
    // The unsigned type matters: with a signed char, codes from 128 up would be negative, pass the
    // test and index before the table.
    for (unsigned char c : text)
        if (c < 128)
            w += font.widths[c];
    return w;
}

void appendTextWords(std::vector<uint32_t>& out, const FontMetrics& metrics, int32_t x, int32_t y,
                     uint32_t font, uint32_t options, const std::string& text, Chip chip) {
    if (text.empty())
        return;
    const int32_t width = textWidth(metrics, text);
    // Right alignment wins if both horizontal options are set. For a 25-pixel string at x = 100,
    // it starts at 75, and centred at 100 - 12 = 88.
    if (options & kOptRightX)
        x -= width;
    else if (options & kOptCenterX)
        x -= width / 2;
    if (options & kOptCenterY)
        y -= int32_t(metrics.height) / 2;
    bool far = false;
    // A dry run over the glyph positions, because the context must be saved before BEGIN, when no
    // glyph has been placed yet. Its advance must stay the same as the drawing loop's.
    for (int32_t at = x; unsigned char c : text) {
        far |= c < 128 && !fitsVertex2ii(at, y);
        at += c < 128 ? metrics.widths[c] : 0;
    }
    // EVE_1 has no vertex format to set, as its VERTEX2F is fixed at 1/16 pixel.
    const bool wrap = far && chip != Chip::EVE_1;
    if (wrap) {
        out.push_back(dl::saveContext());
        out.push_back(dl::vertexFormat(4)); // 1/16 pixel
    }
    out.push_back(dl::begin(dl::BITMAPS));
    for (unsigned char c : text) {
        if (c >= 128)
            continue;
        // Decided for each glyph: with 10-pixel glyphs from x = 500, those at 500 and 510 use the
        // short form, and the one at 520 becomes a VERTEX2F with x = 8320.
        if (fitsVertex2ii(x, y)) {
            out.push_back(dl::vertex2ii(uint32_t(x), uint32_t(y), font, c));
        } else {
            // VERTEX2II carries its own handle and cell, while VERTEX2F takes both from the
            // graphics state, so they have to be set first.
            out.push_back(dl::bitmapHandle(font));
            out.push_back(dl::cell(c));
            out.push_back(dl::vertex2f(x * 16, y * 16));
        }
        x += metrics.widths[c];
    }
    out.push_back(dl::end());
    // Besides the vertex format, this puts back the handle and cell that the far glyphs changed.
    if (wrap)
        out.push_back(dl::restoreContext());
}

std::string formatText(const std::string& format, const std::vector<uint32_t>& values,
                       const ReadByte& read) {
    std::string out;
    size_t next = 0;
    // Directives beyond the last value read 0 rather than running off the vector.
    auto value = [&]() { return next < values.size() ? values[next++] : 0u; };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // Only an adjacent pair is a literal percent sign. In "%5%" the second sign is reached as
        // an unknown conversion, which uses up a value and prints nothing.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // The flags, width and precision as printf takes them.
        size_t j = i + 1;
        while (j < format.size() && std::string_view("-+ 0#").find(format[j]) != std::string::npos)
            ++j;
        while (j < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.'))
            ++j;
        // Taken before the conversion is looked at, so that an unknown letter still uses up its
        // value.
        const uint32_t v = value();
        if (j >= format.size()) {
            i = j;
            continue; // a trailing '%' takes its value and prints nothing
        }
        const char conversion = format[j];
        // Holds everything from '%' up to the conversion letter, which is added below from a fixed
        // set, so snprintf never sees another conversion or a length modifier. "%05d" gives "%05"
        // plus "d"; in "%ld" the 'l' counts as the conversion, and the 'd' is then copied as plain
        // text.
        const std::string directive = format.substr(i, j - i);
        char buffer[512];
        // An unknown conversion leaves this empty string. Longer results are cut by snprintf, so a
        // width of 600 yields 511 characters.
        buffer[0] = 0;
        if (conversion == 'd' || conversion == 'i') {
            std::snprintf(buffer, sizeof buffer, (directive + "d").c_str(), int32_t(v));
        } else if (std::string_view("uxXo").find(conversion) != std::string::npos) {
            std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), v);
        } else if (conversion == 'c') {
            std::snprintf(buffer, sizeof buffer, (directive + "c").c_str(), int(v & 0xFF));
        } else if (conversion == 's') {
            std::string s;
            // The limit of 256 characters ends the loop even when memory holds no terminating
            // zero.
            for (uint32_t a = v; s.size() < 256; ++a) {
                const uint8_t b = read(a);
                if (b == 0)
                    break;
                s += char(b);
            }
            std::snprintf(buffer, sizeof buffer, (directive + "s").c_str(), s.c_str());
        }
        out += buffer;
        i = j;
    }
    return out;
}

std::string numberText(uint32_t n, uint32_t options, Chip chip) {
    const bool negative = (options & kOptSigned) && int32_t(n) < 0;
    // Negating in unsigned arithmetic avoids signed overflow: 0x80000000 gives the digits
    // 2147483648.
    std::string digits = std::to_string(negative ? uint32_t(0) - n : n);
    const size_t minimum = chip == Chip::EVE_1 ? 0 : options & 31;
    // The sign is not counted: -5 with a minimum of 3 becomes "-005".
    if (digits.size() < minimum)
        digits.insert(0, minimum - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

void appendBitmapSetup(std::vector<uint32_t>& out, uint32_t source, uint32_t format,
                       uint32_t stride, uint32_t layoutHeight, uint32_t width, uint32_t height,
                       Chip chip) {
    // BITMAP_LAYOUT has only five bits for the format, so a larger code goes into
    // BITMAP_EXT_FORMAT, with GLFORMAT in its place here.
    const bool extended = chip == Chip::EVE_3 && format > 31;
    out.push_back(dl::bitmapSource(source & (chip == Chip::EVE_1 ? 0xFFFFF : 0x3FFFFF)));
    out.push_back(dl::bitmapLayout(extended ? dl::GLFORMAT : format, stride, layoutHeight));
    // BITMAP_LAYOUT has ten bits for the stride and nine for the height. A stride of 1280
    // therefore needs the high part as well.
    if (chip != Chip::EVE_1)
        out.push_back(dl::bitmapLayoutH(stride, layoutHeight));
    if (extended)
        out.push_back(dl::bitmapExtFormat(format));
    out.push_back(dl::bitmapSize(dl::kNearest, dl::kBorder, dl::kBorder, width, height));
    if (chip != Chip::EVE_1)
        out.push_back(dl::bitmapSizeH(width, height));
}

void bitmapLayout(uint32_t format, uint32_t width, uint32_t height, uint32_t& stride,
                  uint32_t& rows) {
    if (format >= dl::kAstcFirst && format <= dl::kAstcLast) {
        const dl::AstcBlock b = dl::kAstcBlocks[format - dl::kAstcFirst];
        // Partial blocks count as whole ones: 100 pixels in blocks 8 wide take 107 / 8 = 13
        // blocks, or 208 bytes.
        stride = (width + b.w - 1) / b.w * 16;
        rows = (height + b.h - 1) / b.h;
        return;
    }
    const uint32_t bits = dl::bitsPerPixel(format);
    // Rounds up to whole bytes: 10 pixels at one bit each need 17 / 8 = 2 bytes.
    stride = (width * (bits ? bits : 8) + 7) / 8; // a byte a pixel for a code that is no format
    rows = height;
}

} // namespace evesim
