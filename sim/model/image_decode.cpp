// The decoders behind LOADIMAGE. libjpeg and libpng report errors by a long jump, so each decoder
// keeps what owns memory in its outer function and lets an inner one, which owns nothing, do the
// work that may jump.

#include "image_decode.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace evesim {

namespace {

// The nearest value of an n-bit channel.
uint32_t narrow(uint32_t v, uint32_t max) {
    // Adding 127 makes the division round to nearest: v = 128 with max = 31 gives 4095 / 255 = 16,
    // where plain truncation would give 15.
    return (v * max + 127) / 255;
}

// Low byte first, the order le32 reads.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t rgb565(uint32_t r, uint32_t g, uint32_t b) {
    // Red lands in bits 11 to 15, green in 5 to 10, blue in 0 to 4; pure red gives 0xF800.
    return narrow(r, 31) << 11 | narrow(g, 63) << 5 | narrow(b, 31);
}

uint32_t argb4(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return narrow(a, 15) << 12 | narrow(r, 15) << 8 | narrow(g, 15) << 4 | narrow(b, 15);
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: jpegFail casts libjpeg's pointer to it back to the whole
    // JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats the message before jumping, because decodeJpeg reads it after landing in its setjmp
// branch. libjpeg requires that an error_exit handler does not return.
[[noreturn]] void jpegFail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings are about damaged data, which the chip does not decode either.
void jpegMessage(j_common_ptr c, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped here.
    if (level < 0)
        jpegFail(c);
}

// Returns nullptr when decoded, else why the stream is rejected; may jump out through jpegFail.
const char* jpegBody(jpeg_decompress_struct& c, std::span<const uint8_t> data, bool mono,
                     uint32_t limit, std::vector<uint8_t>& row, DecodedImage& out) {
    // libjpeg reads straight from this buffer, so data must stay alive until decoding ends.
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&c, TRUE);
    if (c.progressive_mode)
        return "unsupported JPEG: progressive, only baseline JPEG is decoded";
    if (c.arith_code)
        return "unsupported JPEG: arithmetic coding, only baseline (Huffman) JPEG is decoded";
    if (c.data_precision != 8)
        return "unsupported JPEG: 12-bit samples, only 8-bit baseline JPEG is decoded";
    if (c.num_components != 1 && c.num_components != 3)
        return "unsupported JPEG: only greyscale and YCbCr images are decoded";
    const uint32_t bytes = mono ? 1 : 2;
    // Checked in 64 bits and before the pixels are allocated, since the header alone sets the
    // size: 60000 x 60000 at 2 bytes is 7,200,000,000, too big for 32 bits.
    if (uint64_t(c.image_width) * c.image_height * bytes > limit)
        return "decoded image runs past the end of RAM_G";
    // Has to be set after the header is read, which fills in a default, and before decompression
    // starts.
    c.out_color_space = mono ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&c);
    out.format = mono ? dl::L8 : dl::RGB565;
    out.width = c.output_width;
    out.height = c.output_height;
    out.stride = out.width * bytes;
    out.pixels.assign(size_t(out.stride) * out.height, 0);
    // Holds one line of 3-byte RGB. It belongs to decodeJpeg, so a jump out of the scanline loop
    // skips no destructor.
    row.resize(size_t(out.width) * 3);
    while (c.output_scanline < c.output_height) {
        // Computed before the read, because jpeg_read_scanlines advances output_scanline.
        uint8_t* dst = &out.pixels[size_t(c.output_scanline) * out.stride];
        // Greyscale lines are decoded straight into the result; colour lines go through row and
        // are packed to 16 bits below.
        JSAMPROW rows[1] = {mono ? dst : row.data()};
        jpeg_read_scanlines(&c, rows, 1);
        if (mono)
            continue;
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint8_t* s = &row[3 * size_t(x)];
            put16(dst + 2 * size_t(x), rgb565(s[0], s[1], s[2]));
        }
    }
    jpeg_finish_decompress(&c);
    return nullptr;
}

// ---- PNG ----------------------------------------------------------------------------------------

struct PngInput {
    std::span<const uint8_t> data;
    size_t pos = 0;
    char message[128] = {};
};

void pngRead(png_structp p, png_bytep out, size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(p));
    // png_error does not return: it ends in pngFail's jump, so the copy below runs only when all n
    // bytes are there.
    if (in->pos + n > in->data.size())
        png_error(p, "the stream ends early");
    std::memcpy(out, in->data.data() + in->pos, n);
    in->pos += n;
}

[[noreturn]] void pngFail(png_structp p, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(p));
    // Copied because the jump abandons the frames below; text beyond 127 characters is cut off.
    std::snprintf(in->message, sizeof in->message, "%s", message);
    png_longjmp(p, 1);
}

// libpng warns about ancillary chunks only, which the coprocessor skips as well.
void pngWarn(png_structp, png_const_charp) {}

// The palette as the format's entries: 256 of them, unused ones zero.
void pngPalette(png_structp p, png_infop info, uint32_t format, std::vector<uint8_t>& out) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(p, info, &colours, &count);
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_get_tRNS(p, info, &alpha, &alphas, nullptr);
    // Gives 1024 or 512 bytes in total, which must agree with paletteBytes in pngBody's size
    // check.
    const size_t entry = format == dl::PALETTED8 ? 4 : 2;
    out.assign(256 * entry, 0);
    for (int i = 0; i < count && i < 256; ++i) {
        const png_color& c = colours[i];
        // tRNS may list fewer entries than the palette has; the rest are opaque.
        const uint32_t a = i < alphas ? alpha[i] : 255;
        uint8_t* e = &out[size_t(i) * entry];
        if (format == dl::PALETTED8) {
            e[0] = c.blue, e[1] = c.green, e[2] = c.red, e[3] = uint8_t(a);
        } else if (format == dl::PALETTED4444) {
            put16(e, argb4(a, c.red, c.green, c.blue));
        } else {
            put16(e, rgb565(c.red, c.green, c.blue));
        }
    }
}

// Transparency matters only for indexed images. A tRNS chunk on a grey or RGB image does not
// change its format.
uint32_t pngFormat(int type, bool transparent, Chip chip) {
    switch (type) {
    case PNG_COLOR_TYPE_GRAY:
        return dl::L8;
    case PNG_COLOR_TYPE_RGB:
        return dl::RGB565;
    case PNG_COLOR_TYPE_PALETTE:
        return chip == Chip::EVE_3 ? dl::PALETTED8
               : transparent       ? dl::PALETTED4444
                                   : dl::PALETTED565;
    default: // grey or RGB with alpha
        return dl::ARGB4;
    }
}

// One-byte formats are the rows as read; they are taken over rather than copied.
void pngPixels(std::vector<uint8_t>& raw, uint32_t channels, DecodedImage& out) {
    const size_t n = size_t(out.width) * out.height;
    // Relies on the paletted formats having the codes from PALETTED565 upwards, as pngBody does.
    // The swap needs rows of exactly one byte per pixel, which its expansion and packing steps
    // ensure.
    if (out.format == dl::L8 || out.format >= dl::PALETTED565) {
        out.pixels.swap(raw);
        return;
    }
    out.pixels.assign(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &raw[i * channels];
        // Four channels arrive as red, green, blue, alpha; two as grey and alpha, with the grey
        // repeated for each colour.
        uint32_t v = 0;
        if (channels == 3)
            v = rgb565(s[0], s[1], s[2]);
        else if (channels == 4)
            v = argb4(s[3], s[0], s[1], s[2]);
        else
            v = argb4(s[1], s[0], s[0], s[0]);
        put16(&out.pixels[2 * i], v);
    }
}

// As jpegBody; `raw` and `rows` are the outer function's, so that a jump leaks nothing.
const char* pngBody(png_structp p, png_infop info, Chip chip, uint32_t limit,
                    std::vector<uint8_t>& raw, std::vector<png_bytep>& rows, DecodedImage& out) {
    png_read_info(p, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(p, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE)
        return "unsupported PNG: interlaced, only non-interlaced PNG is decoded";
    if (depth > 8)
        return "unsupported PNG: 16-bit samples, bit depths up to 8 are decoded";
    // Scales the samples to the full range, so a 1-bit white becomes 255.
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(p);
    // Only spreads the indices to one per byte; scaling them would make them point at other
    // palette entries.
    if (type == PNG_COLOR_TYPE_PALETTE && depth < 8)
        png_set_packing(p);
    // Must follow the transformations above, so that the row size and channel count read below
    // describe the converted rows.
    png_read_update_info(p, info);
    const bool transparent = png_get_valid(p, info, PNG_INFO_tRNS) != 0;
    out.format = pngFormat(type, transparent, chip);
    out.width = width;
    out.height = height;
    const bool paletted = out.format >= dl::PALETTED565;
    const uint32_t bytes = out.format == dl::L8 || paletted ? 1 : 2;
    const uint64_t paletteBytes = !paletted ? 0 : out.format == dl::PALETTED8 ? 1024 : 512;
    // The palette shares the room with the pixels: a 100 x 100 PALETTED8 image needs 10000 + 1024
    // bytes.
    if (uint64_t(width) * height * bytes + paletteBytes > limit)
        return "decoded image runs past the end of RAM_G";
    out.stride = width * bytes;
    const size_t rowBytes = png_get_rowbytes(p, info);
    const uint32_t channels = png_get_channels(p, info);
    raw.assign(rowBytes * height, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = &raw[y * rowBytes];
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    if (paletted)
        pngPalette(p, info, out.format, out.palette);
    pngPixels(raw, channels, out);
    return nullptr;
}

} // namespace

// Sets up what must outlive a jump and leaves the decoding to jpegBody. On a non-empty result, out
// may be partly filled and must not be used.
std::string decodeJpeg(std::span<const uint8_t> data, bool mono, uint32_t limit,
                       DecodedImage& out) {
    JpegError error{};
    jpeg_decompress_struct c{};
    // jpeg_std_error fills in the whole manager, so the two handlers are replaced after it.
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegMessage;
    jpeg_create_decompress(&c);
    // Declared before setjmp, so that a jump lands where they still exist and are destroyed
    // normally.
    std::vector<uint8_t> row;
    std::string result;
    if (setjmp(error.jump) == 0) {
        const char* why = jpegBody(c, data, mono, limit, row, out);
        result = why ? why : "";
    } else {
        result = std::string("corrupted JPEG: ") + error.message;
    }
    // Reached after success, rejection and a jump alike, so libjpeg's memory is released on each
    // path.
    jpeg_destroy_decompress(&c);
    return result;
}

std::string decodePng(std::span<const uint8_t> data, Chip chip, uint32_t limit, DecodedImage& out) {
    PngInput in;
    in.data = data;
    // libpng keeps the address of in, for errors here and for reading below, so it has to outlive
    // p.
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, pngFail, pngWarn);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    if (!info) {
        // info is also null when p could not be created; libpng's destroy call accepts that.
        png_destroy_read_struct(&p, nullptr, nullptr);
        return "PNG decoder could not start";
    }
    png_set_read_fn(p, &in, pngRead);
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
    std::string result;
    if (setjmp(png_jmpbuf(p)) == 0) {
        const char* why = pngBody(p, info, chip, limit, raw, rows, out);
        result = why ? why : "";
    } else {
        result = std::string("corrupted PNG: ") + in.message;
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return result;
}

} // namespace evesim
