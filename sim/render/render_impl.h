#pragma once

// The graphics engine's state while it runs one display list, shared by its source files.

#include "dl_codes.h"
#include "render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace evesim::render {

using enum dl::Format;
using dl::AstcBlock, dl::kAstcBlocks, dl::kAstcFirst, dl::kAstcLast;
using dl::Primitive;
using enum dl::Primitive;
// Between END (or the frame's start) and the next BEGIN.
constexpr Primitive NoPrimitive = Primitive(0);

struct Handle {
    uint32_t source = 0;
    bool flash = false; // EVE_3: the source is a flash address
    uint32_t format = 0;
    uint32_t extFormat = 0;
    uint32_t stride = 0, layoutHeight = 0; // bytes per row, rows per cell
    uint32_t width = 0, height = 0;        // drawn size in pixels
    bool bilinear = false, repeatX = false, repeatY = false;
    uint8_t swizzle[4] = {2, 3, 4, 5}; // RED, GREEN, BLUE, ALPHA
};

struct Context {
    uint8_t color[4] = {255, 255, 255, 255};
    uint8_t clearColor[4] = {0, 0, 0, 0};
    uint8_t clearStencil = 0, clearTag = 0;
    uint8_t tag = 255;
    bool tagMask = true;
    uint8_t colorMask = 0xF; // r 8, g 4, b 2, a 1
    uint8_t alphaFunc = 7, alphaRef = 0;
    uint8_t stencilFunc = 7, stencilRef = 0, stencilMask = 255;
    uint8_t stencilFail = 1, stencilPass = 1; // KEEP
    uint8_t stencilWrite = 255;
    uint8_t blendSrc = dl::SRC_ALPHA, blendDst = dl::ONE_MINUS_SRC_ALPHA;
    uint32_t lineWidth = 16, pointSize = 16;
    int32_t scissorX = 0, scissorY = 0, scissorW = 2048, scissorH = 2048;
    uint32_t handle = 0, cell = 0;
    // Bitmap transform: A, B, D, E in 1/32768, C, F in 1/256 texel.
    int64_t transform[6] = {32768, 0, 0, 0, 32768, 0};
    uint32_t vertexFormat = 4;
    int32_t translateX = 0, translateY = 0;
    uint32_t paletteSource = 0;
};

struct Rgba {
    uint8_t r, g, b, a;
};

struct Clip {
    int32_t x0, y0, x1, y1; // [x0, x1) × [y0, y1)
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline uint8_t mul8(uint32_t a, uint32_t b) {
    return uint8_t((a * b + 127) / 255);
}

struct Sampler;

struct Renderer::Impl {
    Frame frame;
    Image image;
    std::vector<uint8_t> color; // RGBA per pixel
    std::vector<uint8_t> stencil;
    int32_t width = 0, height = 0;
    Context ctx;
    std::array<Context, 4> saved{};
    uint32_t savedCount = 0;
    std::array<Handle, 32> handles{};
    std::array<Handle, kRomFontCount> romHandles{}; // the ROM fonts as the frame starts
    Primitive primitive = NoPrimitive;
    bool havePending = false;
    int32_t pendingX = 0, pendingY = 0;
    // A buffer that only whole-panel clears have written holds one value, kept here until
    // something draws into it: a frame that clears and draws little then fills each buffer once.
    bool colorUniform = true, stencilUniform = true, tagUniform = true;
    uint8_t uniformColor[4] = {0, 0, 0, 0};
    uint8_t uniformStencil = 0, uniformTag = 0;
    void fillColor();
    void fillStencil();
    void fillTag();
    void materialize() {
        if (colorUniform)
            fillColor();
        if (tagUniform)
            fillTag();
    }
    uint8_t* stencilAt(size_t index) {
        if (stencilUniform)
            fillStencil();
        return &stencil[index];
    }

    void run();
    void reset();
    void loadRomHandles();
    void execute(uint32_t word, uint32_t& pc, std::array<uint32_t, 4>& stack, uint32_t& depth,
                 bool& done);
    void state(uint32_t opcode, uint32_t word);
    void bitmapState(uint32_t opcode, uint32_t word);
    void vertex(int32_t x16, int32_t y16, uint32_t handle, uint32_t cell);
    void clear(uint32_t word);
    Clip clip() const;

    uint8_t mem8(uint64_t address) const {
        return address < frame.memory.size() ? frame.memory[address] : 0;
    }
    uint32_t mem32(uint64_t address) const {
        return uint32_t(mem8(address)) | uint32_t(mem8(address + 1)) << 8 |
               uint32_t(mem8(address + 2)) << 16 | uint32_t(mem8(address + 3)) << 24;
    }

    // The per-pixel pipeline: alpha test, stencil test and operation, blend, colour mask, tag.
    // `src` is the fragment's colour before its coverage scales the alpha.
    void fragment(size_t index, Rgba src, uint8_t coverage);
    // The pipeline in its default state (no tests, the default blend, all channels): what
    // most drawing meets, blended inline.
    bool plainPipeline() const {
        return ctx.alphaFunc == 7 && ctx.stencilFunc == 7 && ctx.stencilPass == 1 &&
               ctx.blendSrc == dl::SRC_ALPHA && ctx.blendDst == dl::ONE_MINUS_SRC_ALPHA &&
               ctx.colorMask == 0xF;
    }
    void stencilOp(uint8_t& s, uint8_t op) const;

    // raster.cpp: coverage shapes.
    void span(int32_t y, int32_t x0, int32_t x1, Rgba src);
    void point(int32_t x16, int32_t y16);
    void line(int32_t ax, int32_t ay, int32_t bx, int32_t by);
    void rect(int32_t ax, int32_t ay, int32_t bx, int32_t by);
    void edge(int32_t ax, int32_t ay, int32_t bx, int32_t by);
    Clip reach(float x0, float y0, float x1, float y1, float radius) const;
    template <class Distance> void shape(Clip box, float radius, Distance distance);

    // bitmap.cpp
    void bitmap(int32_t x16, int32_t y16, uint32_t handle, uint32_t cell);
    void sampled(const Sampler& s, Clip box, int32_t x16, int32_t y16, bool bilinear);
    bool straightRows(const Sampler& s, Clip box, int32_t x16, int32_t y16);
    template <int Bits, class Decode>
    void rows(const Sampler& s, Clip box, int32_t x16, int32_t y16, Decode decode);
    const std::array<uint8_t, 1024>& tintTable();
    template <class Decode> const uint32_t* tintedTexture(const Sampler& s, Decode decode);
    template <class DecodeRow>
    const uint32_t* decodedTexture(const Sampler& s, uint32_t colourKey, DecodeRow decodeRow);
    std::array<uint8_t, 1024> tint{};
    // Textures decoded under a colour this frame (rows()): each slot holds one, by a hash of it.
    static constexpr int64_t kDecodedTexels = 4096;
    struct DecodedTexture {
        uint64_t serial = 0, base = 0;
        uint32_t format = 0, stride = 0;
        int32_t w = 0, h = 0;
        uint32_t colour = 0;
        std::vector<uint32_t> words;
    };
    std::array<DecodedTexture, 256> decodedTextures{};
    uint64_t frameSerial = 0; // counts the frames, so that a slot of an earlier one is stale
    // A small texture decoded, kept from frame to frame while its bytes stay the same: a colour
    // one as its texels (R, G, B, A), a luminance one as coverage bytes with the run of non-zero
    // ones in each row (the texels outside it leave their pixels as they are, so only the run is
    // blended).
    struct KeptTexture {
        uint64_t serial = 0, base = 0, used = 0; // used: 0 for a slot never filled
        uint32_t format = 0, stride = 0;
        int32_t w = 0, h = 0, pitch = 0;
        std::vector<uint8_t> bytes;  // the texture as it was decoded
        std::vector<uint8_t> texels; // `pitch` bytes a row; coverage is zero past the width
        std::vector<int32_t> runs;   // coverage: per row, the first non-zero and one past the last
    };
    std::array<KeptTexture, 1024> keptTextures{};
    uint64_t keptUses = 0;
    // The coverage of a point of one size at one position within a pixel, over the box it can
    // touch, with its runs of non-zero coverage and of coverage of at least one half per row.
    struct Disc {
        bool valid = false;
        uint32_t size = 0, fx = 0, fy = 0;
        int32_t x0 = 0, y0 = 0, w = 0, h = 0, pitch = 0; // the box, from the vertex's pixel
        std::vector<uint8_t> coverage;
        std::vector<int32_t> runs; // per row: first, end (non-zero); first, end (solid)
    };
    std::array<Disc, 64> discs{};
    const Disc& disc(int32_t x16, int32_t y16);
    template <int Bits, class Decode>
    const KeptTexture* keptTexels(const Sampler& s, Decode decode);
    template <int Bits, class Decode>
    bool maskRows(const Sampler& s, Clip box, int32_t x16, int32_t y16, Decode decode);
    // The fragments of the two L4 texels of each byte under the colour, kept while it stays.
    const std::array<uint64_t, 256>& l4Pairs(const uint32_t (&levels)[16]);
    std::array<uint64_t, 256> pairs{};
    uint32_t pairsKey = 0;
    bool pairsValid = false;
    uint32_t tintKey = 0;
    bool tintValid = false;
};

// The four channels of a pixel in the 16-bit lanes of one word, and back.
inline uint64_t lanes(uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    return (x | x << 8) & 0x00FF00FF00FF00FFull;
}
inline uint32_t packed(uint64_t x) {
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return uint32_t(x | x >> 16);
}

// The default blend (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) onto one pixel, all four channels at once:
// each lane is src * a + dst * (255 - a), divided by 255 with rounding.
inline void over(uint8_t* d, Rgba t) {
    if (t.a == 0)
        return;
    if (t.a == 255) {
        d[0] = t.r, d[1] = t.g, d[2] = t.b, d[3] = 255;
        return;
    }
    uint32_t dst, src;
    std::memcpy(&dst, d, 4);
    std::memcpy(&src, &t, 4);
    uint64_t v = lanes(src) * t.a + lanes(dst) * (255u - t.a) + 0x0080008000800080ull;
    v = ((v + ((v >> 8) & 0x00FF00FF00FF00FFull)) >> 8) & 0x00FF00FF00FF00FFull;
    const uint32_t out = packed(v);
    std::memcpy(d, &out, 4);
}

// The default blend of a row of fragments (the alpha already scaled by the coverage) onto
// `n` pixels: the same arithmetic as over(), four pixels at a time in 16-bit lanes (the
// compiler's vectors: SSE2 on amd64, NEON on arm64, plain words where the target has neither).
// A fragment of alpha 0 leaves its pixel as it is, one of alpha 255 replaces it, as in over().
namespace vec {
typedef uint8_t Bytes __attribute__((vector_size(16)));
typedef uint16_t Lanes __attribute__((vector_size(32)));
typedef uint32_t Words __attribute__((vector_size(16)));
} // namespace vec

// memset() for the short runs of tags a glyph's row writes, without the call.
inline void setBytes(uint8_t* p, uint8_t value, size_t n) {
    if (n < 8 || n > 64) {
        std::memset(p, value, n);
        return;
    }
    const uint64_t w = value * 0x0101010101010101ull;
    if (n <= 16) { // a glyph's row: two stores that may overlap
        std::memcpy(p, &w, 8);
        std::memcpy(p + n - 8, &w, 8);
        return;
    }
    for (size_t i = 0; i + 8 <= n; i += 8)
        std::memcpy(p + i, &w, 8);
    std::memcpy(p + n - 8, &w, 8);
}

// Four fragments blended onto the four pixels at `d`; a clear one leaves its pixel as it is,
// an opaque one replaces it, by the arithmetic alone.
inline void blend4(uint8_t* d, vec::Words sw) {
    vec::Words aw = sw >> 24; // the alpha byte of each pixel
    aw |= aw << 8;
    aw |= aw << 16;
    vec::Bytes d8;
    std::memcpy(&d8, d, 16);
    const vec::Lanes a = __builtin_convertvector(vec::Bytes(aw), vec::Lanes);
    const vec::Lanes sv = __builtin_convertvector(vec::Bytes(sw), vec::Lanes);
    const vec::Lanes dv = __builtin_convertvector(d8, vec::Lanes);
    vec::Lanes v = sv * a + dv * (255 - a) + 128;
    v = (v + (v >> 8)) >> 8;
    const vec::Bytes out = __builtin_convertvector(v, vec::Bytes);
    std::memcpy(d, &out, 16);
}

// Four fragments blended onto the four pixels at `d`, which four clear ones leave untouched.
inline void over4(uint8_t* d, vec::Words sw) {
    const vec::Words aw = sw >> 24;
    uint64_t alpha[2];
    std::memcpy(alpha, &aw, 16);
    if ((alpha[0] | alpha[1]) == 0)
        return;
    blend4(d, sw);
}

// One colour (`rgb`: R, G, B in memory order, alpha byte 0; `alpha` its alpha) through a row of
// `n` coverage bytes onto the pixels at `d`: the fragment of each is the colour at
// alpha * coverage. Up to three bytes past the row are read (and ignored), and `room` pixels
// from `d` may be written.
__attribute__((always_inline)) inline void coverRow(uint8_t* d, const uint8_t* coverage, int32_t n,
                                                    uint32_t rgb, uint8_t alpha, int64_t room) {
    int32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        typedef uint8_t Quad __attribute__((vector_size(4)));
        const vec::Words lane = {0, 1, 2, 3};
        for (; k < n && k + 4 <= room; k += 4) {
            Quad q;
            std::memcpy(&q, coverage + k, 4);
            vec::Words a = __builtin_convertvector(q, vec::Words);
            if (n - k < 4)
                a &= vec::Words(lane < uint32_t(n - k)); // the lanes past the row stay clear
            if (alpha != 255) {
                const vec::Words x = a * alpha + 127;
                a = (x + 1 + (x >> 8)) >> 8;
            }
            blend4(d + 4 * k, a << 24 | rgb);
        }
    }
    for (; k < n; ++k) {
        Rgba t;
        std::memcpy(&t, &rgb, 4);
        t.a = alpha == 255 ? coverage[k] : mul8(alpha, coverage[k]);
        over(d + 4 * k, t);
    }
}

// `single(k)` gives the fragment of pixel k as a word (the bytes R, G, B, A in memory order),
// `group(k)` those of pixels k to k + 3 at once. The last group of a row that ends short of four
// is padded with clear fragments, which leave their pixels as they are, when `room` (the pixels
// from `d` to the end of the buffer) allows.
template <class Group, class Single>
inline void overRow(uint8_t* d, int32_t n, int32_t room, Group group, Single single) {
    int32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 4 <= n; k += 4)
            over4(d + 4 * k, group(k));
        if (k < n && k + 4 <= room) {
            const vec::Words sw = {single(k), k + 1 < n ? single(k + 1) : 0u,
                                   k + 2 < n ? single(k + 2) : 0u, 0u};
            over4(d + 4 * k, sw);
            return;
        }
    }
    for (; k < n; ++k) {
        const uint32_t w = single(k);
        Rgba t;
        std::memcpy(&t, &w, 4);
        over(d + 4 * k, t);
    }
}

template <class Single> inline void overRow(uint8_t* d, int32_t n, int32_t room, Single single) {
    overRow(
        d, n, room,
        [&](int32_t k) {
            return vec::Words{single(k), single(k + 1), single(k + 2), single(k + 3)};
        },
        single);
}

inline bool passes(uint8_t func, uint8_t a, uint8_t b) {
    switch (func) {
    case 0:
        return false;
    case 1:
        return a < b;
    case 2:
        return a <= b;
    case 3:
        return a > b;
    case 4:
        return a >= b;
    case 5:
        return a == b;
    case 6:
        return a != b;
    default:
        return true;
    }
}

inline uint32_t blendFactor(uint8_t f, uint32_t sa, uint32_t da) {
    switch (f) {
    case dl::ZERO:
        return 0;
    case dl::ONE:
        return 255;
    case dl::SRC_ALPHA:
        return sa;
    case dl::DST_ALPHA:
        return da;
    case dl::ONE_MINUS_SRC_ALPHA:
        return 255 - sa;
    case dl::ONE_MINUS_DST_ALPHA:
        return 255 - da;
    default:
        return 0;
    }
}

inline void Renderer::Impl::fragment(size_t index, Rgba src, uint8_t coverage) {
    const uint8_t a = coverage == 255 ? src.a : mul8(src.a, coverage);
    if (ctx.alphaFunc != 7 && !passes(ctx.alphaFunc, a, ctx.alphaRef))
        return;
    const bool solid = coverage >= 128;
    if (ctx.stencilFunc != 7) {
        uint8_t& s = *stencilAt(index);
        if (!passes(ctx.stencilFunc, ctx.stencilRef & ctx.stencilMask, s & ctx.stencilMask)) {
            if (solid)
                stencilOp(s, ctx.stencilFail);
            return;
        }
    }
    if (solid) {
        if (ctx.stencilPass != 1)
            stencilOp(*stencilAt(index), ctx.stencilPass);
        if (ctx.tagMask)
            image.tag[index] = ctx.tag;
    }
    uint8_t* d = &color[4 * index];
    if (ctx.blendSrc == dl::SRC_ALPHA && ctx.blendDst == dl::ONE_MINUS_SRC_ALPHA &&
        ctx.colorMask == 0xF) {
        if (a == 0)
            return;
        if (a == 255) {
            d[0] = src.r, d[1] = src.g, d[2] = src.b, d[3] = 255;
            return;
        }
    }
    const uint32_t fs = blendFactor(ctx.blendSrc, a, d[3]);
    const uint32_t fd = blendFactor(ctx.blendDst, a, d[3]);
    const uint8_t s[4] = {src.r, src.g, src.b, a};
    uint8_t out[4];
    for (int k = 0; k < 4; ++k)
        out[k] = uint8_t(std::min<uint32_t>(255, (s[k] * fs + d[k] * fd + 127) / 255));
    for (int k = 0; k < 4; ++k)
        if (ctx.colorMask & (8 >> k))
            d[k] = out[k];
}

} // namespace evesim::render
