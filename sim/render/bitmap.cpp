// BITMAPS: the formats, the transform, NEAREST and BILINEAR sampling, BORDER and REPEAT.

#include "render_impl.h"

#include <algorithm>
#include <cstring>

namespace evesim::render {

namespace {

// Draws one bitmap vertex by turning the handle's memory into blended pixels.
// Renderer::Impl::bitmap fills a Sampler from the handle, cuts the rectangle down to the clip and
// picks a path. Unrotated NEAREST bitmaps in the plain formats go through straightRows and rows,
// which read whole texel rows from memory; the rest go texel by texel through sampled. On both
// paths a pipeline in its default state writes the tag and blends straight into the colour buffer,
// while other states hand each pixel to fragment(). Textures decoded earlier are kept in slots
// shared by later calls and checked against the frame serial before reuse.
constexpr Rgba kClear{0, 0, 0, 0};

// Channels widen by repeating their bits, so that the largest value becomes 255.
uint8_t widen5(uint32_t v) {
    // Callers shift a packed word without masking it, so the fields above are still in v and are
    // dropped here. 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7 = 255.
    v &= 31;
    return uint8_t(v << 3 | v >> 2);
}
uint8_t widen6(uint32_t v) {
    v &= 63;
    return uint8_t(v << 2 | v >> 4);
}
uint8_t widen3(uint32_t v) {
    v &= 7;
    // Three bits abc become abcabcab: 5 (101) gives 160 | 20 | 2 = 182.
    return uint8_t(v << 5 | v << 2 | v >> 1);
}
uint8_t widen2(uint32_t v) {
    // 85 is 255 / 3, which equals writing the two bits four times: 2 becomes 170.
    return uint8_t((v & 3) * 85);
}
uint8_t widen4(uint32_t v) {
    return uint8_t((v & 15) * 17);
}

Rgba rgb565(uint32_t v) {
    return {widen5(v >> 11), widen6(v >> 5), widen5(v), 255};
}
Rgba argb4(uint32_t v) {
    return {widen4(v >> 8), widen4(v >> 4), widen4(v), widen4(v >> 12)};
}

// Indexed by one nibble of a TEXTVGA attribute byte: the low nibble for the set bits of a glyph,
// the high nibble for the rest of its cell.
const Rgba kVga[16] = {
    {0, 0, 0, 255},     {0, 0, 170, 255},    {0, 170, 0, 255},    {0, 170, 170, 255},
    {170, 0, 0, 255},   {170, 0, 170, 255},  {170, 85, 0, 255},   {170, 170, 170, 255},
    {85, 85, 85, 255},  {85, 85, 255, 255},  {85, 255, 85, 255},  {85, 255, 255, 255},
    {255, 85, 85, 255}, {255, 85, 255, 255}, {255, 255, 85, 255}, {255, 255, 255, 255},
};

// Bits per texel of a format; 0 for a code that is not a format of this generation.
uint32_t bitsPerTexel(uint32_t format, Generation g) {
    // dl::bitsPerPixel knows no generations, so the formats that come or go with one are filtered
    // here. bitmap() draws nothing on a 0.
    const bool eve1 = g == Generation::EVE_1;
    switch (format) {
    case L2:
    case PALETTED565:
    case PALETTED4444:
    case PALETTED8:
        return eve1 ? 0 : dl::bitsPerPixel(format); // from EVE_2 on
    case PALETTED:
        return eve1 ? dl::bitsPerPixel(format) : 0; // EVE_1 only
    default:
        return dl::bitsPerPixel(format);
    }
}

} // namespace

// What one BITMAPS vertex samples from: the handle's memory as one texel grid.
struct Sampler {
    const Renderer::Impl& r;
    uint32_t format = 0;
    uint64_t base = 0;
    uint32_t stride = 0;
    int32_t w = 0, h = 0; // the layout in texels
    bool repeatX = false, repeatY = false, placeholder = false, swizzle = false;
    // Indices into the channel list built in texel(). The default picks red, green, blue and alpha
    // in their own places.
    uint8_t select[4] = {2, 3, 4, 5};
    uint32_t palette = 0;

    // Needs x and y already brought inside the layout, since a negative value would wrap in the
    // unsigned arithmetic. At 2 bits a texel, x = 5 starts at bit 10 and so lies in byte 1 of the
    // row; the caller shifts the texel out of that byte.
    uint8_t byte(int32_t x, int32_t y, uint32_t bpp) const {
        return r.mem8(base + uint64_t(y) * stride + (uint64_t(x) * bpp >> 3));
    }
    uint32_t half(int32_t x, int32_t y) const {
        const uint64_t a = base + uint64_t(y) * stride + uint64_t(x) * 2;
        return uint32_t(r.mem8(a)) | uint32_t(r.mem8(a + 1)) << 8;
    }
    // Glyphs of a ROM font lie one after another, each stride * layoutHeight bytes long. Only the
    // first byte of a glyph row is read, so this suits fonts 8 pixels wide. x may be the column in
    // the whole text layout, because only its low three bits count, the leftmost pixel being the
    // top bit.
    bool glyphBit(uint32_t font, uint32_t code, uint32_t row, int32_t x) const {
        const Handle& f = r.romHandles[font - kFirstRomFont];
        const uint64_t a = uint64_t(f.source) + uint64_t(code) * f.stride * f.layoutHeight +
                           uint64_t(row) * f.stride;
        return (r.mem8(a) >> (7 - (x & 7))) & 1;
    }
    Rgba decode(int32_t x, int32_t y) const;
    Rgba texel(int32_t x, int32_t y) const {
        // The remainder takes the sign of x in C++, so w is added before the second one: with w =
        // 8, x = -1 gives -1, then 7. bitmap() has already turned away a zero w or h.
        if (repeatX)
            x = ((x % w) + w) % w;
        else if (x < 0 || x >= w)
            return kClear;
        if (repeatY)
            y = ((y % h) + h) % h;
        else if (y < 0 || y >= h)
            return kClear;
        // Squares of 8 by 8 texels in magenta and black stand for texels that are not decoded. The
        // test comes after the wrap and border steps, so the pattern covers just the area the
        // texture would.
        if (placeholder)
            return ((x >> 3) ^ (y >> 3)) & 1 ? Rgba{0, 0, 0, 255} : Rgba{255, 0, 255, 255};
        const Rgba t = decode(x, y);
        if (!swizzle)
            return t;
        // Selectors 0 and 1 give the constants 0 and 255, and 2 to 5 the decoded channels. A
        // larger selector gives 0 instead of reading past the array.
        const uint8_t channels[6] = {0, 255, t.r, t.g, t.b, t.a};
        auto pick = [&](uint8_t s) { return s < 6 ? channels[s] : uint8_t(0); };
        return {pick(select[0]), pick(select[1]), pick(select[2]), pick(select[3])};
    }
};

// Expects coordinates inside the layout, as texel() leaves them. Luminance formats return white
// with the level as alpha, so the drawing colour supplies the hue and the level scales only its
// opacity.
Rgba Sampler::decode(int32_t x, int32_t y) const {
    switch (format) {
    case ARGB1555: {
        const uint32_t v = half(x, y);
        return {widen5(v >> 10), widen5(v >> 5), widen5(v), uint8_t(v & 0x8000 ? 255 : 0)};
    }
    case L1:
        return {255, 255, 255, uint8_t(((byte(x, y, 1) >> (7 - (x & 7))) & 1) * 255)};
    case L2:
        // The leftmost texel sits in the top two bits: x = 1 shifts by 4, and widen2 masks off the
        // texel to its left.
        return {255, 255, 255, widen2(byte(x, y, 2) >> (6 - 2 * (x & 3)))};
    case L4:
        return {255, 255, 255, widen4(byte(x, y, 4) >> (x & 1 ? 0 : 4))};
    case L8:
        return {255, 255, 255, byte(x, y, 8)};
    case RGB332: {
        const uint32_t v = byte(x, y, 8);
        return {widen3(v >> 5), widen3(v >> 2), widen2(v), 255};
    }
    case ARGB2: {
        const uint32_t v = byte(x, y, 8);
        return {widen2(v >> 4), widen2(v >> 2), widen2(v), widen2(v >> 6)};
    }
    case ARGB4:
        return argb4(half(x, y));
    case RGB565:
        return rgb565(half(x, y));
    case PALETTED: {
        // Entries are 4 bytes each, with alpha in the top byte, then red, green and blue.
        const uint32_t p = r.mem32(uint64_t(r.frame.palette) + 4u * byte(x, y, 8));
        return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
    }
    case PALETTED565:
    case PALETTED4444: {
        const uint64_t a = uint64_t(palette) + 2u * byte(x, y, 8);
        const uint32_t v = uint32_t(r.mem8(a)) | uint32_t(r.mem8(a + 1)) << 8;
        return format == PALETTED565 ? rgb565(v) : argb4(v);
    }
    case PALETTED8: {
        // One channel per lookup: a program draws the four channels in four passes.
        const uint8_t v = r.mem8(uint64_t(palette) + 4u * byte(x, y, 8));
        return {v, v, v, v};
    }
    case TEXT8X8: {
        // Coordinates count font pixels, not characters. x = 19, y = 10 reads the code in column 2
        // of text row 1, then row 2 and pixel 3 of that glyph.
        const uint32_t code = r.mem8(base + uint64_t(y >> 3) * stride + uint32_t(x >> 3));
        return {255, 255, 255, uint8_t(glyphBit(16, code, y & 7, x) ? 255 : 0)};
    }
    case TEXTVGA: {
        // Each cell is a code byte and an attribute byte, covering 8 by 16 pixels. Attribute 0x1E
        // paints set glyph bits with colour 14 and the others with colour 1, both opaque.
        const uint64_t a = base + uint64_t(y >> 4) * stride + 2u * uint32_t(x >> 3);
        const uint8_t code = r.mem8(a), attribute = r.mem8(a + 1);
        return kVga[glyphBit(18, code, y & 15, x) ? attribute & 15 : attribute >> 4];
    }
    case BARGRAPH:
        // One byte per column holds a height. A byte of 100 leaves rows 0 to 100 clear and makes
        // row 101 and those below it white. The stride plays no part in the address.
        return r.mem8(base + uint32_t(x)) < uint32_t(y) ? Rgba{255, 255, 255, 255} : kClear;
    default:
        return kClear;
    }
}

namespace {

// The right shift rounds down, also below zero, so adding 15 first rounds up: -17 gives -2 >> 4 =
// -1, and 1 gives 1.
int32_t ceilDiv16(int64_t v) {
    return int32_t((v + 15) >> 4);
}

// Takes the texels in the order upper left, upper right, lower left, lower right, with fractions
// from 0 to 255. The four weights add up to 65536, so the shift by 16 brings back a channel value
// and 32768 rounds it. With fx = 64 and fy = 0 the upper pair weighs 49152 and 16384, three to
// one.
Rgba mix(const Rgba t[4], uint32_t fx, uint32_t fy) {
    const uint32_t w[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
    auto channel = [&](auto get) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += get(t[k]) * w[k];
        return uint8_t((sum + 32768) >> 16);
    };
    return {channel([](Rgba c) { return uint32_t(c.r); }),
            channel([](Rgba c) { return uint32_t(c.g); }),
            channel([](Rgba c) { return uint32_t(c.b); }),
            channel([](Rgba c) { return uint32_t(c.a); })};
}

} // namespace

// The vertex position is in 1/16 pixel. The handle's layout sets how memory is read and its width
// and height set how many pixels may be covered; the two are independent, and the border or repeat
// rule settles what a pixel outside the layout gets.
void Renderer::Impl::bitmap(int32_t x16, int32_t y16, uint32_t index, uint32_t cell) {
    const Handle& hd = handles[index & 31];
    const Generation g = frame.generation;
    Sampler s{*this};
    // On the earlier generations GLFORMAT stays as it is, has no bits per texel and so draws
    // nothing.
    s.format = g == Generation::EVE_3 && hd.format == GLFORMAT ? hd.extFormat : hd.format;
    s.swizzle = g == Generation::EVE_3 && hd.format == GLFORMAT;
    std::copy(hd.swizzle, hd.swizzle + 4, s.select);
    s.stride = hd.stride;
    // Cells follow one another without gaps: with a stride of 40 and 10 rows, cell 3 starts 1200
    // bytes after the source.
    s.base = uint64_t(hd.source) + uint64_t(cell) * hd.stride * hd.layoutHeight;
    s.h = int32_t(hd.layoutHeight);
    s.repeatX = hd.repeatX;
    s.repeatY = hd.repeatY;
    s.palette = ctx.paletteSource;
    const bool astc = g == Generation::EVE_3 && s.format >= kAstcFirst && s.format <= kAstcLast;
    if (astc) {
        const AstcBlock b = kAstcBlocks[s.format - kAstcFirst];
        // A block takes 16 bytes, so a stride of 160 holds 10 blocks, or 80 texels across when
        // blocks are 8 wide.
        s.w = int32_t(hd.stride / 16 * b.w);
        s.h = int32_t(hd.layoutHeight * b.h); // the layout counts rows of blocks
        s.placeholder = true;
    } else {
        const uint32_t bpp = bitsPerTexel(s.format, g);
        if (bpp == 0)
            return;
        // The text formats come out in font pixels this way: a TEXTVGA stride of 160 at 2 bits
        // gives 640, which is 80 cells of 8.
        s.w = int32_t(hd.stride * 8 / bpp);
        s.placeholder = hd.flash;
    }
    // Sampling divides by w and h when a side repeats, so an empty layout has to stop here.
    if (s.w == 0 || s.h == 0)
        return;

    const Clip c = clip();
    // A pixel belongs to the bitmap when its centre, at 16 * x + 8, lies in the half-open
    // rectangle. A left edge at 8 still takes pixel 0, one at 9 starts with pixel 1. Bitmaps that
    // meet at an edge therefore share no pixel and leave no gap.
    Clip box{std::max(c.x0, ceilDiv16(int64_t(x16) - 8)),
             std::max(c.y0, ceilDiv16(int64_t(y16) - 8)),
             std::min(c.x1, ceilDiv16(int64_t(x16) + int64_t(hd.width) * 16 - 8)),
             std::min(c.y1, ceilDiv16(int64_t(y16) + int64_t(hd.height) * 16 - 8))};
    if (box.empty())
        return;
    // With transform entries 1 and 3 at zero, a row of pixels stays on one row of texels, which is
    // what straightRows relies on. It returns false before drawing anything when it lacks the
    // format, so sampled() can then take the whole box.
    if (!hd.bilinear && ctx.transform[1] == 0 && ctx.transform[3] == 0 && !s.placeholder &&
        !s.swizzle && straightRows(s, box, x16, y16))
        return;
    sampled(s, box, x16, y16, hd.bilinear);
}

namespace {

// Plain division rounds towards zero, which would move a bound the wrong way for negative values:
// -7 / 2 gives -3, and this gives -4.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return q - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The steps k in [0, n) at which start + k * step lies in [lo, hi), widened by one step on each
// side: a superset is enough, since every step inside is still sampled.
void narrowTo(int64_t start, int64_t step, int64_t lo, int64_t hi, int32_t& k0, int32_t& k1) {
    // Without a step the whole row reads the same coordinate, so it is kept entire or emptied.
    if (step == 0) {
        if (start < lo || start >= hi)
            k1 = k0;
        return;
    }
    int64_t first = floorDiv(step > 0 ? lo - start : hi - start, step) - 1;
    int64_t last = floorDiv(step > 0 ? hi - start : lo - start, step) + 1; // inclusive
    // The limits are applied while the values are still 64-bit, so that the casts below cannot cut
    // off a far-away step.
    first = std::max<int64_t>(first, k0);
    last = std::min<int64_t>(last, int64_t(k1) - 1);
    if (first > last) {
        k1 = k0;
        return;
    }
    k0 = int32_t(first);
    k1 = int32_t(last + 1);
}

} // namespace

// Any transform, any format: texel by texel through the sampler. In the default pipeline a
// fragment whose texels all lie outside a BORDER texture only writes the tag, so each row samples
// only where the texture can land.
void Renderer::Impl::sampled(const Sampler& s, Clip box, int32_t x16, int32_t y16, bool bilinear) {
    const int64_t* m = ctx.transform;
    const Rgba tint{ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
    const bool plain = plainPipeline(), tagOn = ctx.tagMask;
    // Where a sample can meet a texel, in 1/2^19 texel: bilinear reaches half a texel further.
    const int64_t margin = bilinear ? 1 << 18 : 0;
    const int64_t uHi = (int64_t(s.w) << 19) + margin, vHi = (int64_t(s.h) << 19) + margin;
    // Texel coordinates in 1/2^19 texel: the transform's 1/32768 times the 1/16 pixel offset.
    for (int32_t y = box.y0; y < box.y1; ++y) {
        // Distances run from the vertex to the pixel's centre. At the scale of 32768, one pixel
        // moves u by 32768 * 16 = 2^19, exactly one texel, and the first centre falls at half a
        // texel.
        const int64_t px = int64_t(box.x0) * 16 + 8 - x16, py = int64_t(y) * 16 + 8 - y16;
        // Entries 2 and 5 count 1/256 texel, and 2048 of the 1/2^19 units make one of those.
        int64_t u = m[0] * px + m[1] * py + m[2] * 2048;
        int64_t v = m[3] * px + m[4] * py + m[5] * 2048;
        const size_t row = size_t(y) * size_t(width);
        int32_t k0 = 0, k1 = box.x1 - box.x0;
        if (plain) {
            // The tag covers the full width of the box, border pixels included, so it is written
            // while k1 still holds that width, before the narrowing.
            if (tagOn)
                std::memset(&image.tag[row + size_t(box.x0)], ctx.tag, size_t(k1));
            if (!s.repeatX)
                narrowTo(u, m[0] * 16, -margin, uHi, k0, k1);
            if (!s.repeatY)
                narrowTo(v, m[3] * 16, -margin, vHi, k0, k1);
            // u and v were worked out for the left edge of the box and have to skip the steps that
            // were cut off. Outside the default pipeline k0 stays 0, and fragment() receives the
            // clear pixels too.
            u += m[0] * 16 * k0;
            v += m[3] * 16 * k0;
        }
        for (int32_t x = box.x0 + k0; x < box.x0 + k1; ++x, u += m[0] * 16, v += m[3] * 16) {
            Rgba t;
            if (!bilinear) {
                // The shift rounds down, so a coordinate just left of the texture becomes -1 and
                // counts as outside, where truncation would give texel 0.
                t = s.texel(int32_t(u >> 19), int32_t(v >> 19));
            } else {
                // Texel centres lie at halves, so half a texel is taken off to find the upper left
                // of the four neighbours. u at 3.75 texels becomes 3.25: texels 3 and 4, with a
                // fraction of 64 out of 256. Each neighbour goes through texel() by itself, so
                // edges fade into the border or wrap round.
                const int64_t su = u - (1 << 18), sv = v - (1 << 18);
                const int32_t tx = int32_t(su >> 19), ty = int32_t(sv >> 19);
                const Rgba four[4] = {s.texel(tx, ty), s.texel(tx + 1, ty), s.texel(tx, ty + 1),
                                      s.texel(tx + 1, ty + 1)};
                t = mix(four, uint32_t(su >> 11) & 255, uint32_t(sv >> 11) & 255);
            }
            const Rgba f{mul8(tint.r, t.r), mul8(tint.g, t.g), mul8(tint.b, t.b),
                         mul8(tint.a, t.a)};
            if (plain)
                over(&color[4 * (row + size_t(x))], f);
            else
                fragment(row + size_t(x), f, 255);
        }
    }
}

// The colour's product with every channel value, kept while the colour stays the same.
const std::array<uint8_t, 1024>& Renderer::Impl::tintTable() {
    // The table holds 256 products for each channel in turn, green starting at 256. tintValid is
    // separate because every 32-bit key, zero included, can be a real colour. The returned
    // reference is to the shared table, which the next change of colour overwrites.
    uint32_t key;
    std::memcpy(&key, ctx.color, 4);
    if (!tintValid || key != tintKey) {
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t k = 0; k < 4; ++k)
                tint[256 * k + v] = mul8(ctx.color[k], v);
        tintKey = key;
        tintValid = true;
    }
    return tint;
}

// A small texture drawn at scale 1 is decoded under a colour once a frame, so that the vertices
// that draw it again (the same icon) only blend. Null for a texture too large for it or not
// wholly in memory.
template <class DecodeRow>
const uint32_t* Renderer::Impl::decodedTexture(const Sampler& s, uint32_t colourKey,
                                               DecodeRow decodeRow) {
    const int32_t w = s.w, h = s.h;
    // The product is taken in 64 bits so that large layouts cannot overflow past the limit.
    if (int64_t(w) * h > kDecodedTexels || s.base + uint64_t(h) * s.stride > frame.memory.size())
        return nullptr;
    const uint64_t hash = (s.base * 0x9E3779B97F4A7C15ull ^ colourKey * 0xC2B2AE3D27D4EB4Full ^
                           uint64_t(s.format) << 40) >>
                          56;
    DecodedTexture& slot = decodedTextures[size_t(hash) % decodedTextures.size()];
    // The hash only chooses a slot. Every field is compared, so two textures that collide merely
    // displace each other. A slot from an earlier frame is decoded again, as memory may have
    // changed since.
    if (slot.serial != frameSerial || slot.base != s.base || slot.format != s.format ||
        slot.stride != s.stride || slot.w != w || slot.h != h || slot.colour != colourKey) {
        // The old vector is moved into the new value, so its allocation is reused. A pointer
        // returned earlier for this slot is no longer good after this.
        slot = {frameSerial, s.base, s.format, s.stride, w, h, colourKey, std::move(slot.words)};
        slot.words.resize(size_t(w) * size_t(h));
        if (!decodeRow(slot.words.data())) {
            // Keeps a later call from taking the half-made slot for a match, which works as long
            // as no frame has the serial 0.
            slot.serial = 0; // nothing kept
            return nullptr;
        }
    }
    return slot.words.data();
}

// A colour texture under the colour, from its texels as kept between frames: the product of
// each channel with the colour's, four texels at a time.
template <class Decode>
const uint32_t* Renderer::Impl::tintedTexture(const Sampler& s, Decode decode) {
    // Two stores work together: keptTexels holds the texels without colour across frames, and
    // decodedTexture holds their product with this colour for the current frame. If the first
    // refuses the texture, so does the second, and rows() falls back on tintTable().
    uint32_t colourKey;
    std::memcpy(&colourKey, ctx.color, 4);
    return decodedTexture(s, colourKey, [&](uint32_t* out) {
        const KeptTexture* kept = keptTexels<0>(s, decode);
        if (!kept)
            return false;
        const size_t n = size_t(s.w) * size_t(s.h);
        const uint8_t* from = kept->texels.data();
        // Multiplying by 255 in every channel changes nothing, so the texels are copied as they
        // are.
        if (colourKey == 0xFFFFFFFF) {
            std::memcpy(out, from, 4 * n);
            return true;
        }
        const vec::Lanes colour = {ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3],
                                   ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3],
                                   ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3],
                                   ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            vec::Bytes t;
            std::memcpy(&t, from + 4 * i, 16);
            // Divides each product by 255 to the nearest whole without a division: 128 * 200 + 127
            // = 25727, then (25727 + 1 + 100) >> 8 = 100. The largest sum, 65407, still fits in 16
            // unsigned bits. The loop for the last texels uses mul8, so the two have to round
            // alike.
            const vec::Lanes x = __builtin_convertvector(t, vec::Lanes) * colour + 127;
            const vec::Bytes product = __builtin_convertvector((x + 1 + (x >> 8)) >> 8, vec::Bytes);
            std::memcpy(out + i, &product, 16);
        }
        for (; i < n; ++i) {
            uint8_t c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = mul8(ctx.color[k], from[4 * i + size_t(k)]);
            std::memcpy(out + i, c, 4);
        }
        return true;
    });
}

template <int Bits, class Decode>
const Renderer::Impl::KeptTexture* Renderer::Impl::keptTexels(const Sampler& s, Decode decode) {
    const int32_t w = s.w, h = s.h;
    const size_t size = size_t(h) * s.stride;
    if (int64_t(w) * h > kDecodedTexels || s.base + size > frame.memory.size())
        return nullptr;
    const uint8_t* bytes = frame.memory.data() + s.base;
    // Two slots for each hash, the one used longer ago taken over.
    const uint64_t hash = (s.base * 0x9E3779B97F4A7C15ull ^ uint64_t(s.format) << 40) >> 40;
    // Dividing by two before doubling makes the index even, so both slots of the pair lie inside
    // the array.
    KeptTexture* pair = &keptTextures[size_t(hash) % (keptTextures.size() / 2) * 2];
    for (int k = 0; k < 2; ++k) {
        KeptTexture& slot = pair[k];
        // The first use in a frame compares the saved bytes with memory; later uses in that frame
        // trust the serial and skip this. That rests on texture memory staying the same while a
        // frame is drawn. A slot with `used` at 0 was never filled and has no bytes to compare.
        if (slot.base == s.base && slot.format == s.format && slot.stride == s.stride &&
            slot.w == w && slot.h == h && slot.used &&
            (slot.serial == frameSerial || std::memcmp(slot.bytes.data(), bytes, size) == 0)) {
            slot.serial = frameSerial;
            slot.used = ++keptUses;
            return &slot;
        }
    }
    // A slot never filled has the lowest count and goes first. Pointers into the slot taken over
    // lose their meaning, so callers finish with one texture before asking for another.
    KeptTexture& slot = pair[pair[0].used <= pair[1].used ? 0 : 1];
    slot.used = ++keptUses;
    slot.serial = frameSerial;
    slot.base = s.base;
    slot.format = s.format;
    slot.stride = s.stride;
    slot.w = w;
    slot.h = h;
    slot.bytes.assign(bytes, bytes + size);
    if constexpr (Bits == 0) {
        slot.pitch = 4 * w;
        slot.texels.resize(size_t(slot.pitch) * size_t(h));
        for (int32_t ty = 0; ty < h; ++ty)
            for (int32_t x = 0; x < w; ++x) {
                const Rgba c = decode(bytes + size_t(ty) * s.stride, x);
                std::memcpy(&slot.texels[size_t(ty) * size_t(slot.pitch) + 4 * size_t(x)], &c, 4);
            }
    } else {
        // Rounds down to a multiple of 4 after adding 7, which leaves at least four spare bytes: a
        // width of 10 gets a pitch of 16.
        slot.pitch = (w + 7) & ~3; // room for the three bytes read past a row
        slot.texels.assign(size_t(slot.pitch) * size_t(h), 0);
        slot.runs.assign(2 * size_t(h), 0);
        constexpr uint32_t top = (1u << Bits) - 1;
        for (int32_t ty = 0; ty < h; ++ty) {
            uint8_t* out = slot.texels.data() + size_t(ty) * size_t(slot.pitch);
            int32_t first = w, end = 0;
            for (int32_t x = 0; x < w; ++x) {
                // Spreads the level over 0 to 255: level 9 of 4 bits becomes 9 * 255 / 15 = 153.
                out[x] = uint8_t(decode(bytes + size_t(ty) * s.stride, x) * 255 / top);
                if (out[x]) {
                    first = std::min(first, x);
                    end = x + 1;
                }
            }
            // The run is half-open: texels 0 0 5 0 7 0 give 2 and 5, zeros in between included. A
            // blank row keeps w and 0, which maskRows sees as empty.
            slot.runs[2 * size_t(ty)] = first;
            slot.runs[2 * size_t(ty) + 1] = end;
        }
    }
    return &slot;
}

// A luminance bitmap at scale 1 in the default pipeline: every row takes the tag, and only its
// run of non-zero texels is blended. False when the texture cannot be kept.
template <int Bits, class Decode>
bool Renderer::Impl::maskRows(const Sampler& s, Clip box, int32_t x16, int32_t y16, Decode decode) {
    const KeptTexture* mask = keptTexels<Bits>(s, decode);
    if (!mask)
        return false;
    const int64_t* m = ctx.transform;
    const int32_t n = box.x1 - box.x0, h = s.h;
    const bool tagOn = ctx.tagMask;
    const uint8_t tagValue = ctx.tag, alpha = ctx.color[3];
    // Alpha stays 0 in the packed colour because coverRow receives it as a separate argument.
    const Rgba c{ctx.color[0], ctx.color[1], ctx.color[2], 0};
    uint32_t rgb;
    std::memcpy(&rgb, &c, 4);
    const int64_t pixels = int64_t(width) * height;
    // No shear: every row starts at the same texel.
    const int32_t tx0 = int32_t((m[0] * (int64_t(box.x0) * 16 + 8 - x16) + m[2] * 2048) >> 19);
    // At one texel per pixel, the pixel k steps into the box reads texel tx0 + k, so the box can
    // be given as a range of texels. Only the horizontal scale has to be 1; rows may be stretched,
    // squeezed or mirrored through v.
    const int32_t lo = std::max(0, tx0), hi = std::min(s.w, tx0 + n);
    // The texel row in 1/2^19 texel, a step of the transform's E a pixel.
    int64_t v = m[4] * (int64_t(box.y0) * 16 + 8 - y16) + m[5] * 2048;
    for (int32_t y = box.y0; y < box.y1; ++y, v += m[4] * 16) {
        int32_t ty = int32_t(v >> 19);
        if (s.repeatY)
            ty = ((ty % h) + h) % h;
        const size_t row = size_t(y) * size_t(width) + size_t(box.x0);
        // Comes before the tests that skip a row, because rows beyond the texture and blank rows
        // take the tag as well.
        if (tagOn)
            setBytes(&image.tag[row], tagValue, size_t(n));
        if (ty < 0 || ty >= h)
            continue;
        const int32_t a = std::max(lo, mask->runs[2 * size_t(ty)]);
        const int32_t b = std::min(hi, mask->runs[2 * size_t(ty) + 1]);
        if (a >= b)
            continue;
        // Turns the texel back into a pixel: with tx0 = -3, a run that starts at texel 2 starts 5
        // pixels into the box.
        const int64_t at = int64_t(row) + (a - tx0);
        coverRow(&color[4 * size_t(at)],
                 mask->texels.data() + size_t(ty) * size_t(mask->pitch) + size_t(a), b - a, rgb,
                 alpha, pixels - at);
    }
    return true;
}

// The common case of text and images: no rotation or shear, NEAREST, one of the plain formats.
// Each row reads one texel row straight from memory; a pipeline in its default state gathers the
// row's fragments and blends them in one pass. `Bits` > 0: a luminance format of that many bits,
// whose decode gives the level (white at an alpha). `Bits` = 0: a colour format, whose decode
// gives the texel.
template <int Bits, class Decode>
void Renderer::Impl::rows(const Sampler& s, Clip box, int32_t x16, int32_t y16, Decode decode) {
    const int64_t* m = ctx.transform;
    const bool plain = plainPipeline();
    const bool tagOn = ctx.tagMask, unitScale = m[0] == 32768 && !s.repeatX;
    if constexpr (Bits > 0)
        if (plain && unitScale && maskRows<Bits>(s, box, x16, y16, decode))
            return;
    const uint8_t tagValue = ctx.tag;
    const int32_t w = s.w, h = s.h, n = box.x1 - box.x0;
    const int64_t du = m[0] * 16;
    // A colour texture kept under the colour, or else the colour's products with every channel
    // value, which only colour formats look up.
    const uint32_t* decoded = nullptr;
    if constexpr (Bits == 0)
        decoded = plain && unitScale ? tintedTexture(s, decode) : nullptr;
    // When the products are not needed, t is merely bound to the shared table, which may belong to
    // another colour. Neither the kept texture nor the luminance levels read it.
    const std::array<uint8_t, 1024>& t = Bits == 0 && !decoded ? tintTable() : tint;
    const uint8_t r = ctx.color[0], g = ctx.color[1], b = ctx.color[2];
    // The fragment of each level of a luminance format under the colour's alpha.
    uint32_t levels[Bits ? 1 << Bits : 1];
    if constexpr (Bits > 0)
        for (uint32_t level = 0; level < (1u << Bits); ++level) {
            // Levels are widened before the product: level 8 of 4 bits is 136, then multiplied by
            // the colour's alpha. The result is packed once here, so each texel costs only a
            // lookup.
            const Rgba c{r, g, b, mul8(ctx.color[3], level * 255 / ((1u << Bits) - 1))};
            std::memcpy(&levels[level], &c, 4);
        }
    auto texel = [&](const uint8_t* p, int32_t x) {
        if constexpr (Bits > 0) {
            Rgba c;
            std::memcpy(&c, &levels[decode(p, x)], 4);
            return c;
        } else {
            const Rgba c = decode(p, x);
            return Rgba{t[c.r], t[256 + c.g], t[512 + c.b], t[768 + c.a]};
        }
    };
    auto word = [&](const uint8_t* p, int32_t x) {
        if constexpr (Bits > 0) {
            return levels[decode(p, x)];
        } else {
            const Rgba c = texel(p, x);
            uint32_t v;
            std::memcpy(&v, &c, 4);
            return v;
        }
    };
    const size_t pixels = size_t(width) * size_t(height);
    for (int32_t y = box.y0; y < box.y1; ++y) {
        const int64_t px = int64_t(box.x0) * 16 + 8 - x16, py = int64_t(y) * 16 + 8 - y16;
        int64_t u = m[0] * px + m[2] * 2048;
        int32_t ty = int32_t((m[4] * py + m[5] * 2048) >> 19);
        if (s.repeatY)
            ty = ((ty % h) + h) % h;
        const uint64_t address = s.base + uint64_t(ty) * s.stride;
        // For a row above the texture the address has wrapped and means nothing, so it is used
        // only after ty has passed. A row that does not fit in memory is treated like one outside
        // the texture.
        const bool rowInside = ty >= 0 && ty < h && address + s.stride <= frame.memory.size();
        const uint8_t* texels = rowInside ? frame.memory.data() + address : nullptr;
        const size_t row = size_t(y) * size_t(width) + size_t(box.x0);
        uint8_t* d = &color[4 * row];
        if (plain) {
            if (tagOn)
                setBytes(&image.tag[row], tagValue, size_t(n));
            if (!texels)
                continue;
            if (unitScale) {
                const int32_t tx0 = int32_t(u >> 19);
                // Keeps the pixels whose texel exists: with tx0 = -3, w = 10 and n = 20 they are 3
                // to 12. No test is then needed inside the loops.
                const int32_t ka = std::max(0, -tx0), kb = std::min(n, w - tx0);
                if (ka >= kb)
                    continue;
                const int32_t first = tx0 + ka, room = int32_t(pixels - row) - ka;
                auto single = [&](int32_t k) { return word(texels, first + k); };
                if (decoded) {
                    // The kept words are packed w to a row, whatever the stride in memory.
                    const uint32_t* words = decoded + size_t(ty) * size_t(w) + size_t(first);
                    overRow(
                        d + 4 * ka, kb - ka, room,
                        [&](int32_t k) {
                            vec::Words v;
                            std::memcpy(&v, words + k, 16);
                            return v;
                        },
                        [&](int32_t k) { return words[k]; });
                    continue;
                }
                if constexpr (Bits == 4) {
                    // A table entry covers both texels of one byte, so this needs a run that
                    // starts on an even texel. Two bytes then give four fragments; an odd start
                    // takes the general loop below.
                    if ((first & 1) == 0) {
                        const std::array<uint64_t, 256>& two = l4Pairs(levels);
                        const uint8_t* bytes = texels + first / 2;
                        overRow(
                            d + 4 * ka, kb - ka, room,
                            [&](int32_t k) {
                                const uint64_t lo = two[bytes[k / 2]], hi = two[bytes[k / 2 + 1]];
                                return vec::Words{uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi),
                                                  uint32_t(hi >> 32)};
                            },
                            single);
                        continue;
                    }
                }
                overRow(d + 4 * ka, kb - ka, room, single);
                continue;
            }
            // A scaled or repeated row finds its texel anew for each pixel, and a pixel outside
            // the texture contributes an empty fragment.
            overRow(d, n, int32_t(pixels - row), [&](int32_t k) {
                int32_t tx = int32_t((u + du * k) >> 19);
                if (s.repeatX)
                    tx = ((tx % w) + w) % w;
                return tx >= 0 && tx < w ? word(texels, tx) : 0u;
            });
            continue;
        }
        for (int32_t k = 0; k < n; ++k, u += du) {
            int32_t tx = int32_t(u >> 19);
            if (s.repeatX)
                tx = ((tx % w) + w) % w;
            // Every pixel reaches fragment(), clear ones too, since outside the default pipeline a
            // transparent fragment can still have effects there.
            const Rgba c = texels && tx >= 0 && tx < w ? texel(texels, tx) : kClear;
            fragment(row + size_t(k), c, 255);
        }
    }
}

const std::array<uint64_t, 256>& Renderer::Impl::l4Pairs(const uint32_t (&levels)[16]) {
    // The top level carries the colour with its full alpha, and the other fifteen follow from it,
    // so it alone can serve as the key.
    if (!pairsValid || pairsKey != levels[15]) {
        for (uint32_t v = 0; v < 256; ++v)
            pairs[v] = uint64_t(levels[v >> 4]) | uint64_t(levels[v & 15]) << 32;
        pairsKey = levels[15];
        pairsValid = true;
    }
    return pairs;
}

// Picks the decoder at compile time for each format. A luminance decoder returns the raw level,
// which must stay below 2 to the power of Bits because rows() uses it as an index. True means the
// box is dealt with, even if no texel landed in it.
bool Renderer::Impl::straightRows(const Sampler& s, Clip box, int32_t x16, int32_t y16) {
    auto half = [](const uint8_t* p, int32_t x) { return uint32_t(p[2 * x]) | p[2 * x + 1] << 8; };
    switch (s.format) {
    case L1:
        rows<1>(s, box, x16, y16,
                [](const uint8_t* p, int32_t x) { return (p[x >> 3] >> (7 - (x & 7))) & 1; });
        return true;
    case L2:
        rows<2>(s, box, x16, y16,
                [](const uint8_t* p, int32_t x) { return (p[x >> 2] >> (6 - 2 * (x & 3))) & 3; });
        return true;
    case L4:
        rows<4>(s, box, x16, y16,
                [](const uint8_t* p, int32_t x) { return (p[x >> 1] >> (x & 1 ? 0 : 4)) & 15; });
        return true;
    case L8:
        rows<8>(s, box, x16, y16, [](const uint8_t* p, int32_t x) { return p[x]; });
        return true;
    case RGB565:
        rows<0>(s, box, x16, y16, [&](const uint8_t* p, int32_t x) { return rgb565(half(p, x)); });
        return true;
    case ARGB4:
        rows<0>(s, box, x16, y16, [&](const uint8_t* p, int32_t x) { return argb4(half(p, x)); });
        return true;
    default:
        return false; // the sampler handles the rest
    }
}

} // namespace evesim::render
