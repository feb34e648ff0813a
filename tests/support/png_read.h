/*
 * Decodes a whole file through libpng into one tightly packed buffer, returned by value with the
 * header fields and a success flag. Failure shows in the flag, so a caller checks ok before it
 * asks for a pixel.
 */
#pragma once

// Reads a PNG back as 8-bit RGB, for the tests of the simulator's pictures.

#include <png.h>

#include <array>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PngPicture {
    uint32_t width = 0, height = 0;
    int colorType = -1, bitDepth = 0;
    std::vector<uint8_t> rgb;
    bool ok = false;
    // Needs ok, x < width and y < height, as nothing is checked here. With width 4, pixel (1, 2)
    // starts at byte 3 * (2 * 4 + 1) = 27.
    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[3 * (size_t(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};

inline PngPicture readPng(const std::string& path) {
    PngPicture picture;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, from the header reads or from any row.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        picture.ok = false;
        return picture;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    picture.colorType = png_get_color_type(png, info);
    picture.bitDepth = png_get_bit_depth(png, info);
    // Nothing is converted: another format leaves ok false and rgb empty, with the header fields
    // still set.
    if (picture.colorType == PNG_COLOR_TYPE_RGB && picture.bitDepth == 8) {
        picture.rgb.resize(size_t(picture.width) * picture.height * 3);
        for (uint32_t y = 0; y < picture.height; ++y)
            png_read_row(png, &picture.rgb[size_t(y) * picture.width * 3], nullptr);
        picture.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return picture;
}
