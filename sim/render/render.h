#pragma once

// The controller's graphics engine: turns a display list, with the memory it draws from, into
// the picture the panel shows. It knows nothing of the bus or the coprocessor; whoever owns the
// chip's memory hands it a Frame.
//
// Pixel rules (what the tests and the pictures rely on):
// - A pixel is sampled at its centre (x + 0.5, y + 0.5). Vertices are in 1/16 pixel.
// - POINTS are discs of radius POINT_SIZE / 16; LINES and LINE_STRIP are capsules whose radius is
//   LINE_WIDTH / 16; RECTS are the rectangle between the two vertices grown by LINE_WIDTH / 16
//   (rounded corners). A pixel whose centre lies at least half a pixel inside the edge is fully
//   covered; coverage falls linearly to 0 over the pixel across the edge (anti-aliasing).
// - EDGE_STRIP_R/L/A/B fill every pixel whose centre lies right of / left of / above / below the
//   strip, within the strip's extent across that direction; no anti-aliasing.
// - BITMAPS cover the pixels whose centre lies inside BITMAP_SIZE's rectangle at the vertex; the
//   bitmap transform maps the pixel centre (relative to the vertex) to the texel.
// - Colour arithmetic is 8-bit: a product of two channels is (a * b + 127) / 255, a blend is
//   min(255, (src * srcFactor + dst * dstFactor + 127) / 255). Partial coverage scales the
//   fragment's alpha; stencil and tag are written only where the coverage is at least one half.
// - ASTC bitmaps and bitmaps in flash are not decoded: they show an opaque checkerboard of
//   8 × 8 texel squares, magenta (255, 0, 255) and black (texel (0, 0) magenta).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace evesim::render {

enum class Generation : uint8_t { EVE_1, EVE_2, EVE_3 };

struct Frame {
    Generation generation = Generation::EVE_3;
    uint32_t width = 0, height = 0;        // REG_HSIZE, REG_VSIZE
    std::span<const uint32_t> displayList; // the list shown (RAM_DL)
    std::span<const uint8_t> memory;       // the chip's address space from 0; beyond it reads 0
    uint32_t palette = 0;                  // RAM_PAL (EVE_1's PALETTED)
    uint32_t romFontTable = 0;             // the ROM font metric table; 0 when there is none
    uint32_t macro[2] = {0, 0};            // REG_MACRO_0, REG_MACRO_1
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes per pixel, rows from the top
    std::vector<uint8_t> tag; // the tag buffer, one byte per pixel
    Rgb at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[3 * (size_t(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
    uint8_t tagAt(uint32_t x, uint32_t y) const { return tag[size_t(y) * width + x]; }
    // A black picture of the given size with an all-zero tag buffer.
    static Image black(uint32_t width, uint32_t height);
};

// Keeps its working buffers between frames, so that rendering a stream of frames allocates once.
class Renderer {
  public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    // The picture; valid until the next call.
    const Image& render(const Frame& frame);

    struct Impl; // opaque outside the renderer's own sources

  private:
    std::unique_ptr<Impl> d;
};

Image renderFrame(const Frame& frame);

// One block of the ROM font metric table: 128 advance widths, then five 32-bit words.
constexpr uint32_t kFontBlockSize = 148;
constexpr uint32_t kFirstRomFont = 16;
constexpr uint32_t kRomFontCount = 16;

} // namespace evesim::render
