#pragma once

// Turns the logo's grey-level source images into the embedded image set: each image packed as
// L4 (two pixels per byte, first pixel in the high nibble, rows back to back), the images
// concatenated in table order and compressed as one zlib stream, written out as a C++ source
// together with the layout table.

#include <cstdint>
#include <string>
#include <vector>

namespace packlogo {

struct GreyImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxval = 0;
    std::vector<uint8_t> pixels; // row-major, one value per pixel
};

// Reads a PGM (plain P2 or binary P5, comments allowed). False with a message on malformed input.
bool parsePgm(const std::string& bytes, GreyImage& image, std::string& error);

// Packs an image as L4. Rejects (false, message) what has no exact L4 form: an odd width (a row
// would end in half a byte), an empty image, a maximum other than 15 (no silent rescaling) and a
// pixel above 15.
bool packL4(const GreyImage& image, std::vector<uint8_t>& out, std::string& error);

struct Placement {
    std::string file;
    uint16_t x = 0;
    uint16_t y = 0;
};

// Manifest lines: "file x y"; blank lines and lines starting with '#' are skipped.
bool parseManifest(const std::string& text, std::vector<Placement>& placements, std::string& error);

struct LayoutEntry {
    uint32_t offset;
    uint16_t width, height, x, y;
};

struct ImageSet {
    std::vector<LayoutEntry> layout;
    std::vector<uint8_t> inflated;   // the images back to back, as the controller gets them
    std::vector<uint8_t> compressed; // zlib stream, not padded
};

// Packs the images in the given order; offsets follow from the sizes.
bool buildImageSet(const std::vector<GreyImage>& images, const std::vector<Placement>& placements,
                   ImageSet& set, std::string& error);

// The stream's length raised to a multiple of 4 (the command ring takes whole words).
uint32_t paddedSize(uint32_t compressedSize);

// The generated source: includes "logo.h" and defines the layout table and the padded stream.
std::string generateSource(const ImageSet& set);

} // namespace packlogo
