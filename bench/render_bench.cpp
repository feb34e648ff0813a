// Rendering time of one frame of 2,000 display-list instructions (text in the built-in fonts,
// bitmaps of three formats, points) at 480 × 272 and at 800 × 480, on one core. Not a test: it
// reports figures (the median and the slowest of the runs).

#include "figure.h"
#include "render.h"
#include "rom_fonts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace evesim;

namespace {

constexpr uint32_t kFontTable = 0x201EE0, kRomEnd = 0x2FFFFC;

uint32_t vertex2ii(uint32_t x, uint32_t y, uint32_t handle, uint32_t cell) {
    return 0x80000000 | (x & 0x1FF) << 21 | (y & 0x1FF) << 12 | (handle & 31) << 7 | (cell & 127);
}
uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}

// Three bitmaps in RAM_G (L8, RGB565, ARGB4, 32 × 32 each) on handles 0 to 2.
void addBitmaps(std::vector<uint8_t>& memory, std::vector<uint32_t>& dl) {
    const uint32_t formats[3] = {3, 7, 6}, bytes[3] = {1, 2, 2};
    for (uint32_t h = 0; h < 3; ++h) {
        const uint32_t source = 0x10000 * (h + 1);
        for (uint32_t i = 0; i < 32 * 32 * bytes[h]; ++i)
            memory[source + i] = uint8_t(i * 7 + h * 31);
        dl.push_back(0x05000000 | h);
        dl.push_back(0x01000000 | source);
        dl.push_back(0x07000000 | formats[h] << 19 | (32 * bytes[h]) << 9 | 32);
        dl.push_back(0x08000000 | 32 << 9 | 32);
    }
}

std::vector<uint32_t> buildList(std::vector<uint8_t>& memory, uint32_t w, uint32_t h) {
    std::vector<uint32_t> dl = {0x02202040, 0x26000007};
    addBitmaps(memory, dl);
    const char* text = "The quick brown fox jumps over the lazy dog 0123456789";
    uint32_t row = 0;
    while (dl.size() < 2000) {
        const uint32_t y = (row * 23) % (h - 40);
        // A line of text in one of fonts 26 to 29.
        dl.push_back(0x04000000 | (row * 0x1F3F7F & 0xFFFFFF));
        dl.push_back(0x1F000001); // BEGIN BITMAPS
        uint32_t x = (row * 37) % 100;
        for (const char* c = text; *c && x < std::min<uint32_t>(w, 511) - 20; ++c, x += 11)
            dl.push_back(vertex2ii(x, y, 26 + row % 4, uint32_t(*c)));
        // Four bitmaps and ten points.
        for (uint32_t k = 0; k < 4; ++k)
            dl.push_back(vertex2f(int32_t(((row * 53 + k * 97) % (w - 32)) * 16),
                                  int32_t(((row * 29 + k * 41) % (h - 32)) * 16)) &
                         0xFFFFFFFF);
        dl.push_back(0x0D000000 | 5 * 16); // POINT_SIZE 5 px
        dl.push_back(0x1F000002);          // BEGIN POINTS
        for (uint32_t k = 0; k < 10; ++k)
            dl.push_back(vertex2f(int32_t(((row * 71 + k * 43) % w) * 16),
                                  int32_t(((row * 13 + k * 31) % h) * 16)));
        dl.push_back(0x21000000); // END
        ++row;
    }
    dl.resize(2000);
    dl.push_back(0x00000000); // DISPLAY
    return dl;
}

void bench(uint32_t w, uint32_t h, double goalMs) {
    std::vector<uint8_t> memory(0x400000, 0);
    if (!fonts::installRomFonts(memory, kFontTable, kRomEnd, 0)) {
        std::fprintf(stderr, "the built-in fonts do not fit\n");
        return;
    }
    const std::vector<uint32_t> dl = buildList(memory, w, h);
    render::Frame frame;
    frame.generation = render::Generation::EVE_2;
    frame.width = w;
    frame.height = h;
    frame.displayList = dl;
    frame.memory = memory;
    frame.romFontTable = kFontTable;
    render::Renderer renderer;
    renderer.render(frame); // the buffers are allocated once
    const std::string frameName = std::to_string(w) + " x " + std::to_string(h) + ", " +
                                  std::to_string(dl.size()) + " instructions";
    Bench_Timed(frameName, 200, [&] { renderer.render(frame); });
    Bench_Figure((frameName + ", goal").c_str(), goalMs, "ms (less than)");
}

} // namespace

int main() {
    bench(480, 272, 2);
    bench(800, 480, 5);
    return 0;
}
