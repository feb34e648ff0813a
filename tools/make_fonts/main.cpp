// make_fonts --sans DejaVuSans.ttf --mono DejaVuSansMono.ttf --output rom_fonts_data.cpp
//
// Renders the sixteen built-in fonts of the simulated controller (16 to 31) and writes them as
// a C++ source: per font its format, line stride, cell width and height, the advance width of
// each of the 128 codes and the glyph cells of codes 32 to 126 (the chip's ROM has room for no
// more on EVE_1). They are look-alikes of the
// chip's own fonts: the same cell heights, formats and kinds of face, drawn from DejaVu.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kL1 = 1, kL4 = 2; // the chip's bitmap format codes
constexpr int kFirstCode = 32, kLastCode = 126, kCodes = 128;

struct FontShape {
    int font;
    int format;
    bool mono;      // fixed 8-pixel cells from the monospaced face
    int height;     // cell height in pixels
    int fixedWidth; // 0: proportional
};

// Cell heights and formats of the chip's fonts 16 to 31.
const FontShape kShapes[] = {
    {16, kL1, true, 8, 8},   {17, kL1, true, 8, 8},   {18, kL1, true, 16, 8},
    {19, kL1, true, 16, 8},  {20, kL1, false, 13, 0}, {21, kL1, false, 17, 0},
    {22, kL1, false, 20, 0}, {23, kL1, false, 22, 0}, {24, kL1, false, 29, 0},
    {25, kL1, false, 38, 0}, {26, kL4, false, 16, 0}, {27, kL4, false, 20, 0},
    {28, kL4, false, 25, 0}, {29, kL4, false, 28, 0}, {30, kL4, false, 36, 0},
    {31, kL4, false, 49, 0},
};

struct Glyph {
    int advance = 0, left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> ink; // w × h, 0..255
};

struct Font {
    int stride = 0, width = 0, height = 0, format = 0;
    uint8_t widths[kCodes] = {};
    std::vector<uint8_t> cells; // codes 32..126
};

int fail(const std::string& message) {
    std::fprintf(stderr, "make_fonts: %s\n", message.c_str());
    return 1;
}

// The largest pixel size whose rounded ascent and descent fit the cell.
int fitSize(FT_Face face, int height, int& ascent) {
    for (int ppem = height; ppem > 4; --ppem) {
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem)))
            continue;
        const int asc = int(std::lround(face->size->metrics.ascender / 64.0));
        const int desc = int(std::lround(-face->size->metrics.descender / 64.0));
        if (asc + desc <= height) {
            ascent = asc + (height - asc - desc) / 2;
            return ppem;
        }
    }
    return 0;
}

bool loadGlyph(FT_Face face, int code, bool bilevel, Glyph& g) {
    const FT_Int32 flags = FT_LOAD_RENDER | (bilevel ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Char(face, FT_ULong(code), flags))
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& b = slot->bitmap;
    g.advance = int(std::lround(slot->advance.x / 64.0));
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.w = int(b.width);
    g.h = int(b.rows);
    g.ink.assign(size_t(g.w) * size_t(g.h), 0);
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* row = b.buffer + y * b.pitch;
        for (int x = 0; x < g.w; ++x) {
            const bool monoPixels = b.pixel_mode == FT_PIXEL_MODE_MONO;
            g.ink[size_t(y * g.w + x)] =
                monoPixels ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
        }
    }
    return true;
}

bool render(FT_Face face, const FontShape& shape, Font& font, std::string& error) {
    int ascent = 0;
    if (!fitSize(face, shape.height, ascent)) {
        error = "no size of the face fits font " + std::to_string(shape.font);
        return false;
    }
    const bool bilevel = shape.format == kL1;
    std::vector<Glyph> glyphs(kCodes);
    int width = shape.fixedWidth;
    for (int code = kFirstCode; code <= kLastCode; ++code) {
        if (!loadGlyph(face, code, bilevel, glyphs[size_t(code)])) {
            error = "font " + std::to_string(shape.font) + " has no glyph for code " +
                    std::to_string(code);
            return false;
        }
        if (!shape.fixedWidth)
            width = std::max(width, glyphs[size_t(code)].advance);
    }
    font.format = shape.format;
    font.width = width;
    font.height = shape.height;
    font.stride = bilevel ? (width + 7) / 8 : (width + 1) / 2;
    const size_t cellBytes = size_t(font.stride) * size_t(font.height);
    font.cells.assign(cellBytes * (kLastCode + 1 - kFirstCode), 0);
    for (int code = kFirstCode; code <= kLastCode; ++code) {
        const Glyph& g = glyphs[size_t(code)];
        font.widths[code] = uint8_t(shape.fixedWidth ? shape.fixedWidth : g.advance);
        const int shift = shape.fixedWidth ? (shape.fixedWidth - g.advance) / 2 : 0;
        uint8_t* cell = &font.cells[cellBytes * size_t(code - kFirstCode)];
        for (int y = 0; y < g.h; ++y) {
            const int cy = ascent - g.top + y;
            for (int x = 0; x < g.w; ++x) {
                const int cx = shift + g.left + x;
                if (cy < 0 || cy >= font.height || cx < 0 || cx >= width)
                    continue; // the cell clips what overhangs it
                const uint8_t v = g.ink[size_t(y * g.w + x)];
                uint8_t& byte = cell[size_t(cy * font.stride + (bilevel ? cx / 8 : cx / 2))];
                if (bilevel)
                    byte |= uint8_t((v >= 128) << (7 - cx % 8));
                else
                    byte |= uint8_t(((v * 15 + 127) / 255) << (cx % 2 ? 0 : 4));
            }
        }
    }
    return true;
}

void writeBytes(std::ofstream& out, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        out << unsigned(bytes[i]) << (i % 32 == 31 ? ",\n" : ",");
}

void write(std::ofstream& out, const std::vector<Font>& fonts) {
    out << "// Generated by make_fonts from DejaVu at build time; do not edit.\n"
           "#include \"rom_fonts.h\"\n\nnamespace evesim::fonts {\n\nnamespace {\n\n";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out << "const uint8_t kCells" << kShapes[i].font << "[] = {\n";
        writeBytes(out, fonts[i].cells);
        out << "};\n\n";
    }
    out << "} // namespace\n\nconst RomFont kRomFonts[" << fonts.size() << "] = {\n";
    for (size_t i = 0; i < fonts.size(); ++i) {
        const Font& f = fonts[i];
        out << "    {" << f.format << ", " << f.stride << ", " << f.width << ", " << f.height
            << ",\n     {";
        for (int c = 0; c < kCodes; ++c)
            out << unsigned(f.widths[c]) << (c + 1 < kCodes ? "," : "");
        out << "},\n     kCells" << kShapes[i].font << ", sizeof kCells" << kShapes[i].font
            << "},\n";
    }
    out << "};\n\n} // namespace evesim::fonts\n";
}

} // namespace

int main(int argc, char** argv) {
    std::string sans, mono, output;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--sans"))
            sans = argv[i + 1];
        else if (!std::strcmp(argv[i], "--mono"))
            mono = argv[i + 1];
        else if (!std::strcmp(argv[i], "--output"))
            output = argv[i + 1];
        else
            return fail(std::string("unknown option ") + argv[i]);
    }
    if (argc % 2 != 1 || sans.empty() || mono.empty() || output.empty())
        return fail("usage: make_fonts --sans FILE.ttf --mono FILE.ttf --output FILE.cpp");
    FT_Library library;
    if (FT_Init_FreeType(&library))
        return fail("cannot start FreeType");
    FT_Face sansFace, monoFace;
    if (FT_New_Face(library, sans.c_str(), 0, &sansFace))
        return fail("cannot read the font " + sans);
    if (FT_New_Face(library, mono.c_str(), 0, &monoFace))
        return fail("cannot read the font " + mono);
    std::vector<Font> fonts(std::size(kShapes));
    std::string error;
    for (size_t i = 0; i < fonts.size(); ++i)
        if (!render(kShapes[i].mono ? monoFace : sansFace, kShapes[i], fonts[i], error))
            return fail(error);
    const std::string temporary = output + ".part";
    {
        std::ofstream out(temporary);
        write(out, fonts);
        if (!out.flush())
            return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0)
        return fail("cannot write " + output);
    FT_Done_Face(sansFace);
    FT_Done_Face(monoFace);
    FT_Done_FreeType(library);
    return 0;
}
