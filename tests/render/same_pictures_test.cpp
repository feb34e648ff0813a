// The renderer's fast paths (bitmap rows, blending, clears, the final conversion) must not change a
// byte of what it draws. Each group of scenes below is summed up in a checksum of its pictures and
// tag buffers as the renderer drew them before those paths were made faster; a scene that now
// draws differently changes its group's checksum. The scenes cross every plain bitmap format with
// positions partly off the panel, scales, mirror and rotation, BORDER and REPEAT, unbounded sizes,
// both filters and the pipeline states that leave the default blend.

#include "render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace evesim::render;

namespace {

uint32_t op(uint32_t code, uint32_t operand = 0) {
    return code << 24 | (operand & 0xFFFFFF);
}
uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}

constexpr uint32_t kWidth = 83, kHeight = 47; // odd, so that no row is a whole number of words
constexpr uint32_t kTexels = 0x1000, kPalette = 0x8000;
// A small texture, and one too large to be decoded whole before it is drawn.
struct Texture {
    uint32_t w, h;
};
constexpr Texture kSmall{13, 11}, kLarge{90, 50};

struct Checksum {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const Image& image) {
        for (const std::vector<uint8_t>* part : {&image.rgb, &image.tag})
            for (uint8_t b : *part)
                h = (h ^ b) * 0x100000001b3ull;
    }
    std::string hex() const {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

std::vector<uint8_t> memoryWithTexels() {
    std::vector<uint8_t> memory(0x400000, 0);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < 0x4000; ++i) {
        x = x * 1103515245 + 12345;
        // Runs of zeros and of full bytes among the noise, as text and images have.
        const uint32_t kind = (i / 23) % 4;
        memory[kTexels + i] = kind == 0 ? 0 : kind == 1 ? 0xFF : uint8_t(x >> 16);
    }
    for (uint32_t i = 0; i < 1024; ++i)
        memory[kPalette + i] = uint8_t(i * 37 + 11);
    return memory;
}

uint32_t strideOf(uint32_t format, uint32_t w) {
    switch (format) {
    case 1: // L1
        return (w + 7) / 8;
    case 17: // L2
        return (w + 3) / 4;
    case 2: // L4
        return (w + 1) / 2;
    case 0: // ARGB1555
    case 6: // ARGB4
    case 7: // RGB565
        return 2 * w;
    default:
        return w;
    }
}

struct Transform {
    int32_t a, b, c, d, e, f; // A, B, D, E in 1/256; C, F in 1/256 texel
};
const Transform kTransforms[] = {
    {256, 0, 0, 0, 256, 0},          // identity
    {128, 0, 0, 0, 128, 0},          // twice the size
    {384, 0, 300, 0, 384, -200},     // two thirds, shifted
    {-256, 0, 13 * 256, 0, 256, 0},  // mirrored
    {221, 128, -1000, -128, 221, 0}, // turned
};
struct Size {
    uint32_t w, h;
    bool repeatX, repeatY;
};
const Size kSizes[] = {
    {40, 30, false, false}, {40, 30, true, false}, {40, 30, false, true},
    {40, 30, true, true},   {0, 0, false, false},  {0, 0, true, true},
};

// The pipeline around the bitmap: the default, or a state that leaves the inline blend.
const std::vector<std::vector<uint32_t>> kPipelines = {
    {},
    {op(0x10, 128), op(0x03, 7)},        // COLOR_A, TAG
    {op(0x0B, 1 << 3 | 4)},              // BLEND_FUNC ONE, ONE_MINUS_SRC_ALPHA
    {op(0x20, 0xD), op(0x14, 0)},        // COLOR_MASK without blue, TAG_MASK off
    {op(0x0A, 5 << 16 | 0 << 8 | 0xFF)}, // STENCIL_FUNC EQUAL 0
    {op(0x09, 4 << 8 | 100)},            // ALPHA_FUNC GEQUAL 100
};

// Every bitmap scene of one format, all through one renderer so that its caches are reused.
std::string bitmapScenes(uint32_t format, Texture texture) {
    const std::vector<uint8_t> memory = memoryWithTexels();
    Renderer renderer;
    Checksum sum;
    for (const Transform& t : kTransforms)
        for (const Size& s : kSizes)
            for (bool bilinear : {false, true})
                for (const std::vector<uint32_t>& pipeline : kPipelines) {
                    std::vector<uint32_t> dl = {op(0x02, 0x0A141E), op(0x0F, 77), op(0x26, 7)};
                    dl.insert(dl.end(), {op(0x04, 0xF0C080), op(0x2A, kPalette)});
                    dl.insert(dl.end(), pipeline.begin(), pipeline.end());
                    dl.insert(
                        dl.end(),
                        {op(0x01, kTexels),
                         op(0x07, format << 19 | strideOf(format, texture.w) << 9 | texture.h),
                         op(0x08, uint32_t(bilinear) << 20 | uint32_t(s.repeatX) << 19 |
                                      uint32_t(s.repeatY) << 18 | s.w << 9 | s.h),
                         op(0x15, uint32_t(t.a)), op(0x16, uint32_t(t.b)), op(0x17, uint32_t(t.c)),
                         op(0x18, uint32_t(t.d)), op(0x19, uint32_t(t.e)), op(0x1A, uint32_t(t.f)),
                         op(0x1F, 1), vertex2f(-88, -52), vertex2f(20 * 16 + 3, 10 * 16 + 9),
                         vertex2f(70 * 16, 30 * 16), op(0x21)});
                    dl.push_back(0); // DISPLAY
                    Frame frame;
                    frame.generation = Generation::EVE_2;
                    frame.width = kWidth;
                    frame.height = kHeight;
                    frame.displayList = dl;
                    frame.memory = memory;
                    sum.add(renderer.render(frame));
                }
    return sum.hex();
}

TEST(SamePictures, BitmapsOfEachPlainFormat) {
    const struct {
        const char* name;
        uint32_t format;
        const char *small, *large;
    } cases[] = {
        {"ARGB1555", 0, "26c7ea1d93b76b80", "62c166240e504299"},
        {"L1", 1, "8b864e945258e71d", "1f9968ffe92f6801"},
        {"L2", 17, "650abcc4ec536241", "9640dfb5286dd2ab"},
        {"L4", 2, "44eac255c5a8b21a", "aea228739816ee49"},
        {"L8", 3, "f590ef25ba71d158", "e7d129c492f055f4"},
        {"RGB332", 4, "529b0046de83fc69", "1def04f8d0eccffe"},
        {"ARGB2", 5, "a0584f84a21df846", "fdae838e4fefccf5"},
        {"ARGB4", 6, "36615145a2469cf8", "f09c053947c62fc5"},
        {"RGB565", 7, "7ca74e4b0d5c11fd", "6e38d262cec906ef"},
        {"PALETTED8", 16, "6b6441095aed00dc", "c01afddb740e8d58"},
        {"PALETTED565", 14, "cebced2dc1f547a4", "22e5abaaae0e744e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitmapScenes(c.format, kSmall), c.small) << c.name;
        EXPECT_EQ(bitmapScenes(c.format, kLarge), c.large) << c.name << ", large";
    }
}

// Clears under the scissor and the masks, then shapes over them in the default pipeline and in
// one that tests the stencil the clears left.
TEST(SamePictures, ClearsAndShapes) {
    const std::vector<uint8_t> memory(0x1000, 0);
    const std::vector<std::vector<uint32_t>> scenes = {
        {op(0x02, 0x102030), op(0x26, 7)},
        {op(0x02, 0x102030), op(0x0F, 200), op(0x1B, 5 << 11 | 3), op(0x1C, 61 << 12 | 30),
         op(0x11, 0x5A), op(0x13, 0x0F), op(0x12, 9), op(0x20, 0xA), op(0x26, 7)},
        {op(0x02, 0x405060), op(0x26, 7), op(0x1B, 7 << 11 | 2), op(0x1C, 50 << 12 | 40),
         op(0x11, 3), op(0x02, 0xFFEEDD), op(0x26, 6), op(0x1B, 0), op(0x1C, 2048 << 12 | 2048),
         op(0x0A, 5 << 16 | 3 << 8 | 0xFF), op(0x04, 0x80FF40), op(0x1F, 9), vertex2f(0, 0),
         vertex2f(83 * 16, 47 * 16), op(0x21)},
        {op(0x26, 7), op(0x04, 0xC08040), op(0x10, 180), op(0x0D, 7 * 16 + 5), op(0x1F, 2),
         vertex2f(10 * 16 + 3, 12 * 16 + 7), vertex2f(-20, 40 * 16), vertex2f(80 * 16, 5 * 16),
         op(0x0E, 40), op(0x1F, 3), vertex2f(0, 0), vertex2f(82 * 16, 30 * 16), op(0x1F, 9),
         vertex2f(30 * 16 + 8, 20 * 16 + 4), vertex2f(60 * 16, 44 * 16), op(0x1F, 5),
         vertex2f(40 * 16, 0), vertex2f(20 * 16, 47 * 16), op(0x21)},
    };
    Renderer renderer;
    Checksum sum;
    for (const std::vector<uint32_t>& scene : scenes) {
        std::vector<uint32_t> dl = scene;
        dl.push_back(0); // DISPLAY
        Frame frame;
        frame.generation = Generation::EVE_2;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.displayList = dl;
        frame.memory = memory;
        sum.add(renderer.render(frame));
    }
    EXPECT_EQ(sum.hex(), "c8dff1b3c2a1c9f3");
}

} // namespace
