#pragma once

// A JPEG made in memory with libjpeg, for the benchmark of LOADIMAGE's decoding.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace evesim::test {

struct JpegParams {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes per pixel
    int quality = 100;
    bool fullChroma = true; // 4:4:4, else the library's 4:2:0
};

inline std::vector<uint8_t> encodeJpeg(const JpegParams& params) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = params.width;
    c.image_height = params.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, params.quality, TRUE);
    if (params.fullChroma)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    const size_t stride = size_t(params.width) * 3;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&params.rgb[c.next_scanline * stride]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

} // namespace evesim::test
