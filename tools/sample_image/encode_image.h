/*
 * Encodes raw pixel rows as complete PNG or JPEG files held in byte vectors. Each encoder takes a
 * parameter struct, sets up its library, feeds it the rows and releases the library's objects
 * before returning. PNG output reaches the vector piece by piece through a write callback, while
 * JPEG output collects in a buffer the library allocates and is copied at the end. A libpng error
 * becomes an exception; a libjpeg error goes to that library's standard handler, which prints a
 * message and exits the process.
 */
#pragma once

// Small PNG and JPEG files made in memory with libpng and libjpeg, for the tests and benchmarks
// that feed LOADIMAGE.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace evesim::test {

struct PngParams {
    uint32_t width = 0, height = 0;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::vector<uint8_t> rows; // packed as the PNG holds them, row after row
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas; // tRNS of a paletted image
    bool interlaced = false;
    int compression = 6;
};

inline std::vector<uint8_t> encodePng(const PngParams& params) {
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports errors by jumping back here, where both structs are freed before the
    // exception is thrown.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    // The address of out travels as libpng's I/O pointer, since a captureless lambda is needed to
    // pass as a C function pointer.
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep data, size_t n) {
            auto* to = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
            to->insert(to->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(p, params.compression);
    png_set_IHDR(p, info, params.width, params.height, params.bitDepth, params.colorType,
                 params.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes the chunks that
    // precede the pixel data.
    if (!params.palette.empty())
        png_set_PLTE(p, info, params.palette.data(), int(params.palette.size()));
    if (!params.alphas.empty())
        png_set_tRNS(p, info, params.alphas.data(), int(params.alphas.size()), nullptr);
    png_write_info(p, info);
    // The stride is derived from the data, so rows must hold height rows of equal length: 24 bytes
    // at height 2 give 12 each, four RGB pixels of 8 bits.
    const size_t rowBytes = params.rows.size() / params.height;
    std::vector<png_bytep> rows(params.height);
    for (uint32_t y = 0; y < params.height; ++y)
        rows[y] = const_cast<png_bytep>(&params.rows[y * rowBytes]);
    png_write_image(p, rows.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

struct JpegParams {
    uint32_t width = 0, height = 0;
    int components = 3;       // 3: RGB in, YCbCr in the file; 1: greyscale
    std::vector<uint8_t> rgb; // `components` bytes per pixel
    int quality = 100;
    bool progressive = false;
    bool fullChroma = true;    // 4:4:4, else the library's 4:2:0
    unsigned restartEvery = 0; // MCUs between restart markers
};

inline std::vector<uint8_t> encodeJpeg(const JpegParams& params) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and leaves freeing it to the caller.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = params.width;
    c.image_height = params.height;
    c.input_components = params.components;
    c.in_color_space = params.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space and overwrite earlier settings, so the input format
    // comes before this call and the adjustments after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, params.quality, TRUE);
    // The default samples luma 2 × 2 against 1 × 1 for chroma; lowering luma to 1 × 1 gives all
    // components full resolution.
    if (params.fullChroma && params.components == 3)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (params.progressive)
        jpeg_simple_progression(&c);
    c.restart_interval = params.restartEvery;
    jpeg_start_compress(&c, TRUE);
    const size_t stride = size_t(params.width) * params.components;
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&params.rgb[c.next_scanline * stride]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // buffer and size are final only once jpeg_finish_compress has run.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

} // namespace evesim::test
