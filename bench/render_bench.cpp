// The renderer's cost per frame, on one core, beside what it is measured against in the same run:
// - a frame of 2,000 display-list instructions (text in the built-in fonts, bitmaps, points) at
//   480 × 272 and 800 × 480, and the same scene drawn by pixman (the same cells, bitmaps and
//   discs with the same 8-bit OVER; its glyph masks decoded beforehand, no tag buffer, no tint);
// - a frame that only clears, beside a memset of the colour buffer;
// - a frame of the logo screen as the model's coprocessor builds it, mid-animation.
// Not a test: it prints figures (medians), and a checksum of each picture so that a change to the
// renderer can be shown to leave its pictures as they were.

#include "eve_model.h"
#include "figure.h"
#include "host.h"
#include "logo.h"
#include "render.h"
#include "rom_fonts.h"

#include <pixman.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace evesim;

namespace {

constexpr uint32_t kFontTable = 0x201EE0, kRomEnd = 0x2FFFFC;
constexpr int kRuns = 200;

uint32_t vertex2ii(uint32_t x, uint32_t y, uint32_t handle, uint32_t cell) {
    return 0x80000000 | (x & 0x1FF) << 21 | (y & 0x1FF) << 12 | (handle & 31) << 7 | (cell & 127);
}
uint32_t vertex2f(int32_t x16, int32_t y16) {
    return 0x40000000 | (uint32_t(x16) & 0x7FFF) << 15 | (uint32_t(y16) & 0x7FFF);
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// FNV-1a over the picture and its tag buffer.
uint64_t checksum(const render::Image& image) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const std::vector<uint8_t>* part : {&image.rgb, &image.tag})
        for (uint8_t b : *part)
            h = (h ^ b) * 0x100000001b3ull;
    return h;
}
void printChecksum(const std::string& name, const render::Image& image) {
    std::printf("%s checksum\t%016llx\tFNV-1a of RGB and tags\n", name.c_str(),
                static_cast<unsigned long long>(checksum(image)));
}

// What the scene draws, in the renderer's words and in a form that pixman can draw as well.
struct Glyph {
    uint32_t font, code;
    int32_t x, y;
};
struct Placed {
    int32_t x, y;
};
struct SceneRow {
    uint32_t rgb;
    std::vector<Glyph> glyphs;
    std::vector<Placed> bitmaps, points;
};

constexpr uint32_t kBitmapSize = 32, kClearRgb = 0x202040, kPointRadius = 5;

// Three bitmaps in RAM_G (L8, RGB565, ARGB4, 32 × 32 each) on handles 0 to 2; the last one set,
// ARGB4, is the one the vertices draw.
void addBitmaps(std::vector<uint8_t>& memory, std::vector<uint32_t>& dl) {
    const uint32_t formats[3] = {3, 7, 6}, bytes[3] = {1, 2, 2};
    for (uint32_t h = 0; h < 3; ++h) {
        const uint32_t source = 0x10000 * (h + 1);
        for (uint32_t i = 0; i < kBitmapSize * kBitmapSize * bytes[h]; ++i)
            memory[source + i] = uint8_t(i * 7 + h * 31);
        dl.push_back(0x05000000 | h);
        dl.push_back(0x01000000 | source);
        dl.push_back(0x07000000 | formats[h] << 19 | (kBitmapSize * bytes[h]) << 9 | kBitmapSize);
        dl.push_back(0x08000000 | kBitmapSize << 9 | kBitmapSize);
    }
}
constexpr uint32_t kArgb4Source = 0x30000;

// The list of the benchmark frame, and what it draws for the peer: every item drawn by an
// instruction that made it into the first 2,000.
std::vector<uint32_t> buildList(std::vector<uint8_t>& memory, uint32_t w, uint32_t h,
                                std::vector<SceneRow>& scene) {
    constexpr size_t kLength = 2000;
    std::vector<uint32_t> dl = {0x02000000 | kClearRgb, 0x26000007};
    addBitmaps(memory, dl);
    const char* text = "The quick brown fox jumps over the lazy dog 0123456789";
    uint32_t row = 0;
    auto kept = [&] { return dl.size() < kLength; };
    while (dl.size() < kLength) {
        SceneRow r;
        const uint32_t y = (row * 23) % (h - 40);
        // A line of text in one of fonts 26 to 29.
        r.rgb = row * 0x1F3F7F & 0xFFFFFF;
        dl.push_back(0x04000000 | r.rgb);
        dl.push_back(0x1F000001); // BEGIN BITMAPS
        uint32_t x = (row * 37) % 100;
        for (const char* c = text; *c && x < std::min<uint32_t>(w, 511) - 20; ++c, x += 11) {
            if (kept())
                r.glyphs.push_back({26 + row % 4, uint32_t(*c), int32_t(x), int32_t(y)});
            dl.push_back(vertex2ii(x, y, 26 + row % 4, uint32_t(*c)));
        }
        // Four bitmaps and ten points.
        for (uint32_t k = 0; k < 4; ++k) {
            const int32_t bx = int32_t((row * 53 + k * 97) % (w - 32));
            const int32_t by = int32_t((row * 29 + k * 41) % (h - 32));
            if (kept())
                r.bitmaps.push_back({bx, by});
            dl.push_back(vertex2f(bx * 16, by * 16));
        }
        dl.push_back(0x0D000000 | kPointRadius * 16); // POINT_SIZE
        const bool points = dl.size() < kLength;
        dl.push_back(0x1F000002); // BEGIN POINTS
        for (uint32_t k = 0; k < 10; ++k) {
            const int32_t px = int32_t((row * 71 + k * 43) % w);
            const int32_t py = int32_t((row * 13 + k * 31) % h);
            if (points && kept())
                r.points.push_back({px, py});
            dl.push_back(vertex2f(px * 16, py * 16));
        }
        dl.push_back(0x21000000); // END
        scene.push_back(std::move(r));
        ++row;
    }
    dl.resize(kLength);
    dl.push_back(0x00000000); // DISPLAY
    return dl;
}

// The scene as pixman draws it: every mask and source made beforehand, so that a frame is the
// fill and the composites alone.
class PixmanScene {
  public:
    PixmanScene(const std::vector<uint8_t>& memory, const std::vector<SceneRow>& scene, int w,
                int h)
        : w_(w), h_(h), pixels_(size_t(w) * h) {
        dst_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, pixels_.data(), w * 4);
        // The ARGB4 bitmap, premultiplied.
        bitmap_.resize(kBitmapSize * kBitmapSize);
        for (uint32_t i = 0; i < kBitmapSize * kBitmapSize; ++i) {
            const uint32_t v = memory[kArgb4Source + 2 * i] | memory[kArgb4Source + 2 * i + 1] << 8;
            const uint32_t a = (v >> 12 & 15) * 17, r = (v >> 8 & 15) * 17, g = (v >> 4 & 15) * 17,
                           b = (v & 15) * 17;
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            bitmap_[i] = a << 24 | pm(r) << 16 | pm(g) << 8 | pm(b);
        }
        bitmapImage_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, kBitmapSize, kBitmapSize,
                                                bitmap_.data(), kBitmapSize * 4);
        // A disc of the point size centred on a pixel corner, with the renderer's coverage.
        const int side = 2 * int(kPointRadius) + 4, pitch = (side + 3) & ~3;
        disc_.assign(size_t(pitch) * side, 0);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float dx = float(x) + 0.5f - float(side / 2),
                            dy = float(y) + 0.5f - float(side / 2);
                const float c = std::clamp(
                    float(kPointRadius) + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
                disc_[size_t(y) * pitch + x] = uint8_t(c * 255 + 0.5f);
            }
        discImage_ = pixman_image_create_bits(PIXMAN_a8, side, side,
                                              reinterpret_cast<uint32_t*>(disc_.data()), pitch);
        for (const SceneRow& row : scene) {
            const pixman_color_t colour = {uint16_t((row.rgb >> 16 & 255) * 257),
                                           uint16_t((row.rgb >> 8 & 255) * 257),
                                           uint16_t((row.rgb & 255) * 257), 0xFFFF};
            pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
            solids_.push_back(solid);
            for (const Glyph& g : row.glyphs)
                ops_.push_back(glyphOp(memory, g, solid));
            for (const Placed& b : row.bitmaps)
                ops_.push_back(
                    {bitmapImage_, nullptr, b.x, b.y, int(kBitmapSize), int(kBitmapSize)});
            for (const Placed& p : row.points)
                ops_.push_back({solid, discImage_, p.x - side / 2, p.y - side / 2, side, side});
        }
    }
    ~PixmanScene() {
        for (pixman_image_t* i : solids_)
            pixman_image_unref(i);
        for (auto& [key, glyph] : glyphs_)
            pixman_image_unref(glyph.image);
        pixman_image_unref(bitmapImage_);
        pixman_image_unref(discImage_);
        pixman_image_unref(dst_);
    }
    PixmanScene(const PixmanScene&) = delete;
    PixmanScene& operator=(const PixmanScene&) = delete;

    void draw() {
        const pixman_color_t clear = {uint16_t((kClearRgb >> 16 & 255) * 257),
                                      uint16_t((kClearRgb >> 8 & 255) * 257),
                                      uint16_t((kClearRgb & 255) * 257), 0xFFFF};
        const pixman_rectangle16_t all = {0, 0, uint16_t(w_), uint16_t(h_)};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst_, &clear, 1, &all);
        for (const Op& op : ops_)
            pixman_image_composite32(PIXMAN_OP_OVER, op.source, op.mask, dst_, 0, 0, 0, 0, op.x,
                                     op.y, op.w, op.h);
    }

  private:
    struct Op {
        pixman_image_t *source, *mask;
        int x, y, w, h;
    };
    struct GlyphMask {
        std::vector<uint8_t> alpha;
        pixman_image_t* image;
        int w, h;
    };

    // The cell of a ROM font (L4) decoded into an 8-bit mask, once per font and code.
    Op glyphOp(const std::vector<uint8_t>& memory, const Glyph& g, pixman_image_t* solid) {
        GlyphMask& m = glyphs_[g.font << 8 | g.code];
        if (!m.image) {
            auto word = [&](uint32_t a) {
                return uint32_t(memory[a]) | uint32_t(memory[a + 1]) << 8 |
                       uint32_t(memory[a + 2]) << 16 | uint32_t(memory[a + 3]) << 24;
            };
            const uint32_t block = kFontTable + (g.font - 16) * render::kFontBlockSize;
            const uint32_t stride = word(block + 132), width = word(block + 136),
                           height = word(block + 140), source = word(block + 144);
            m.w = int(width);
            m.h = int(height);
            const int pitch = (m.w + 3) & ~3;
            m.alpha.assign(size_t(pitch) * m.h, 0);
            const uint32_t cell = source + g.code * stride * height;
            for (int y = 0; y < m.h; ++y)
                for (int x = 0; x < m.w; ++x) {
                    const uint8_t b = memory[cell + uint32_t(y) * stride + uint32_t(x) / 2];
                    m.alpha[size_t(y) * pitch + x] = uint8_t(((x & 1 ? b : b >> 4) & 15) * 17);
                }
            m.image = pixman_image_create_bits(PIXMAN_a8, m.w, m.h,
                                               reinterpret_cast<uint32_t*>(m.alpha.data()), pitch);
        }
        return {solid, m.image, g.x, g.y, m.w, m.h};
    }

    int w_, h_;
    std::vector<uint32_t> pixels_, bitmap_;
    std::vector<uint8_t> disc_;
    pixman_image_t *dst_, *bitmapImage_, *discImage_;
    std::vector<pixman_image_t*> solids_;
    std::map<uint32_t, GlyphMask> glyphs_;
    std::vector<Op> ops_;
};

render::Frame frameOf(const std::vector<uint8_t>& memory, const std::vector<uint32_t>& dl,
                      uint32_t w, uint32_t h) {
    render::Frame frame;
    frame.generation = render::Generation::EVE_2;
    frame.width = w;
    frame.height = h;
    frame.displayList = dl;
    frame.memory = memory;
    frame.romFontTable = kFontTable;
    return frame;
}

// The benchmark frame and pixman's, taken in turns so that both see the same machine.
void benchScene(uint32_t w, uint32_t h) {
    std::vector<uint8_t> memory(0x400000, 0);
    if (!fonts::installRomFonts(memory, kFontTable, kRomEnd, 0)) {
        std::fprintf(stderr, "bench_render: the built-in fonts do not fit\n");
        return;
    }
    std::vector<SceneRow> scene;
    const std::vector<uint32_t> dl = buildList(memory, w, h, scene);
    const render::Frame frame = frameOf(memory, dl, w, h);
    render::Renderer renderer;
    PixmanScene peer(memory, scene, int(w), int(h));
    renderer.render(frame); // the buffers are allocated once
    peer.draw();
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        renderer.render(frame);
        ours.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        peer.draw();
        theirs.push_back(msSince(t0));
    }
    const std::string name = "render " + std::to_string(w) + "x" + std::to_string(h);
    Bench_Figure(name.c_str(), median(ours), "ms", 3);
    Bench_Figure((name + " pixman").c_str(), median(theirs), "ms", 3);
    Bench_Figure((name + " / pixman").c_str(), median(ours) / median(theirs), "ratio", 2);
    printChecksum(name, renderer.render(frame));
}

// A frame that only clears (colour, stencil and tag), against a memset of its colour buffer.
void benchClear(uint32_t w, uint32_t h) {
    const std::vector<uint8_t> memory(0x1000, 0);
    const std::vector<uint32_t> dl = {0x02000000 | kClearRgb, 0x26000007, 0x00000000};
    render::Frame frame = frameOf(memory, dl, w, h);
    frame.romFontTable = 0;
    render::Renderer renderer;
    renderer.render(frame);
    std::vector<uint8_t> buffer(size_t(w) * h * 4);
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        renderer.render(frame);
        ours.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        std::memset(buffer.data(), i & 255, buffer.size());
        asm volatile("" : : "r"(buffer.data()) : "memory"); // the stores are not optimised away
        theirs.push_back(msSince(t0));
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Bench_Figure(("render clear " + size).c_str(), median(ours), "ms", 3);
    Bench_Figure(("memset " + size).c_str(), median(theirs), "ms", 3);
    Bench_Figure(("render clear " + size + " / memset").c_str(), median(ours) / median(theirs),
                 "ratio", 1);
    printChecksum("render clear " + size, renderer.render(frame));
}

// A frame of the logo screen halfway through its animation, the wordmark turning: the display
// list and RAM_G as the model's coprocessor leaves them after the screen's commands.
struct LogoFrame {
    std::vector<uint8_t> memory;
    std::vector<uint32_t> dl;
};

bool logoFrame(LogoFrame& out) {
    using test::cmd;
    constexpr uint32_t kWidth = 480, kHeight = 272, kDesignWidth = 800, kDesignHeight = 242;
    constexpr int32_t kFrameTime = 60 * 550; // of 65536 for the whole animation
    test::Host host;
    host.wake();
    host.panel();
    // The image set inflated straight into RAM_G, as CMD_INFLATE would.
    std::vector<uint8_t> images(1 << 20);
    uLongf size = images.size();
    if (uncompress(images.data(), &size, Logo_ImageSet, Logo_ImageSetSize) != Z_OK)
        return false;
    host.model.poke(0, images.data(), size);

    const int32_t scale = kWidth * 65536 / kDesignWidth;
    auto scaled = [&](int32_t v) { return int32_t((int64_t(v) * scale) >> 12); };
    const int32_t top = (int32_t(16 * kHeight) - scaled(kDesignHeight)) >> 1;
    const int32_t designTop = int32_t(3276800 / kWidth) * top;
    auto slide = [](int32_t start, int32_t n) {
        return n < 0       ? start
               : n > 65535 ? 0
                           : start + int32_t((-int64_t(start) * Logo_Ease(uint32_t(n))) >> 16);
    };
    std::vector<uint32_t> c = {cmd(0x00), 0x02FFFFFF, 0x26000007,      0x0500000F,      0x1F000001,
                               cmd(0x26), cmd(0x28),  uint32_t(scale), uint32_t(scale), cmd(0x2A)};
    auto setup = [&](const LogoImage& image) {
        const uint32_t w = uint32_t((scaled(image.width) >> 4) + 1);
        const uint32_t h = uint32_t((scaled(image.height) >> 4) + 1);
        const uint32_t stride = image.width / 2u;
        c.push_back(0x01000000 | image.offset);
        c.push_back(0x07000000 | 2u << 19 | (stride & 0x3FF) << 9 | (image.height & 0x1FF));
        c.push_back(0x08000000 | 1u << 20 | (w & 0x1FF) << 9 | (h & 0x1FF)); // BILINEAR
        c.push_back(0x28000000 | (stride >> 10 & 3) << 2 | (image.height >> 9 & 3));
        c.push_back(0x29000000 | (w >> 9 & 3) << 2 | (h >> 9 & 3));
    };
    auto draw = [&](const LogoImage& image, int32_t dx) {
        setup(image);
        c.push_back(vertex2f(scaled(image.x) + dx, top + scaled(image.y)));
    };
    const uint32_t ink = 0x04231F20, accent = 0x04ED1C24, blue = 0x043871C1;
    c.push_back(ink);
    for (unsigned i = 0; i < 10; ++i) {
        if (i == 9)
            c.push_back(accent);
        draw(Logo_ImageTable[i], slide(scaled(-130), 3 * kFrameTime - 19659 - 6553 * int32_t(i)));
    }
    c.push_back(blue);
    c.push_back(0x22000000); // SAVE_CONTEXT
    setup(Logo_ImageTable[10]);
    c.push_back(0x08100000); // unbounded, so that the turn is not cut
    const int32_t r = 2 * kFrameTime - 13106;
    const int32_t angle = r < 0       ? -16384
                          : r > 65535 ? 0
                                      : -16384 - (-int32_t(Logo_Ease(uint32_t(r))) >> 2);
    c.insert(c.end(), {cmd(0x26), cmd(0x28), uint32_t(scale), uint32_t(scale), cmd(0x27),
                       0x00BE0000, uint32_t(designTop + 0x006B0000), cmd(0x29), uint32_t(angle),
                       cmd(0x27), 0, 0xFFC40000, cmd(0x2A), vertex2f(0, 0), 0x23000000});
    draw(Logo_ImageTable[11], slide(scaled(210), 3 * (kFrameTime - 26214)));
    c.push_back(ink);
    c.push_back(0x10000000); // COLOR_A 0: the tagline has not begun to fade in
    draw(Logo_ImageTable[12], 0);
    c.insert(c.end(), {0x00000000, cmd(0x01)});
    host.send(c);
    if (!host.waitIdle())
        return false;
    host.model.advance(30'000'000); // the swap at the next frame
    out.memory.resize(host.ramDl() + 8192);
    host.model.peek(0, out.memory.data(), out.memory.size());
    out.dl.resize(2048);
    std::memcpy(out.dl.data(), out.memory.data() + host.ramDl(), 8192);
    return true;
}

void benchLogo() {
    LogoFrame logo;
    if (!logoFrame(logo)) {
        std::fprintf(stderr, "bench_render: the logo frame could not be built\n");
        return;
    }
    render::Frame frame = frameOf(logo.memory, logo.dl, 480, 272);
    frame.generation = render::Generation::EVE_3;
    frame.romFontTable = 0;
    render::Renderer renderer;
    renderer.render(frame);
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        renderer.render(frame);
        ms.push_back(msSince(t0));
    }
    Bench_Figure("render logo frame", median(ms), "ms", 3);
    printChecksum("render logo frame", renderer.render(frame));
}

} // namespace

// With an argument (scene, clear or logo), only that part runs: a profiler then sees it alone.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "scene" && only != "clear" && only != "logo") {
        std::fprintf(stderr, "usage: bench_render [scene|clear|logo]\n");
        return 2;
    }
    auto runs = [&](const char* part) { return only.empty() || only == part; };
    if (runs("scene")) {
        benchScene(480, 272);
        benchScene(800, 480);
    }
    if (runs("clear")) {
        benchClear(480, 272);
        benchClear(800, 480);
    }
    if (runs("logo"))
        benchLogo();
    return 0;
}
