#pragma once

// LOADIMAGE's decoders: a whole JPEG or PNG into the bitmap the coprocessor leaves in RAM_G.
// Pure functions of the bytes, so that they can be tested and timed without a chip around them.

#include "dl_codes.h"
#include "eve_model.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace evesim {

struct DecodedImage {
    uint32_t format = 0;
    uint32_t width = 0, height = 0;
    uint32_t stride = 0;          // bytes per row of `pixels`
    std::vector<uint8_t> palette; // paletted formats: 256 entries, written before the pixels
    std::vector<uint8_t> pixels;
};

// Baseline JPEG: RGB565, or L8 (the luminance) with `mono`. Returns "" or why the coprocessor
// rejects the stream. `limit` is the most bytes the result may take.
std::string decodeJpeg(std::span<const uint8_t> data, bool mono, uint32_t limit, DecodedImage& out);

// PNG (EVE_2 and EVE_3): the format follows the colour type: grey L8, RGB RGB565, grey or RGB
// with alpha ARGB4, indexed PALETTED565 (PALETTED4444 with transparency) on EVE_2 and PALETTED8
// on EVE_3. Bit depths up to 8, not interlaced.
std::string decodePng(std::span<const uint8_t> data, Chip chip, uint32_t limit, DecodedImage& out);

} // namespace evesim
