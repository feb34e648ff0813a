// Points, lines, rectangles and edge strips.

#include "render_impl.h"

#include <algorithm>
#include <cmath>

namespace evesim::render {

namespace {

float px(int32_t v16) {
    return float(v16) / 16.0f;
}

// The first pixel whose centre is at or past `edge`.
int32_t firstCentreAtOrAfter(float edge) {
    // A centre exactly on the edge counts: 2.5 gives pixel 2, 2.6 gives pixel 3. Used for both the
    // start and the exclusive end of a range, it lets ranges that share an edge meet without a gap
    // or an overlap.
    return int32_t(std::ceil(edge - 0.5f));
}

} // namespace

// The new value is worked out on all eight bits, then merged under the write mask: s = 0x0F
// inverted gives 0xF0, and with stencilWrite 0xC0 the result is 0xCF.
void Renderer::Impl::stencilOp(uint8_t& s, uint8_t op) const {
    uint8_t v = s;
    switch (op) {
    case 0:
        v = 0;
        break;
    case 2:
        v = ctx.stencilRef;
        break;
    case 3:
        v = v == 255 ? 255 : uint8_t(v + 1);
        break;
    case 4:
        v = v == 0 ? 0 : uint8_t(v - 1);
        break;
    case 5:
        v = uint8_t(~v);
        break;
    default:
        return; // KEEP
    }
    s = uint8_t((s & ~ctx.stencilWrite) | (v & ctx.stencilWrite));
}

// Draws pixels x0 up to but not including x1 at full coverage. Nothing is clipped here, so the
// caller passes a row and columns already inside the panel; x1 <= x0 draws nothing.
void Renderer::Impl::span(int32_t y, int32_t x0, int32_t x1, Rgba src) {
    const size_t row = size_t(y) * size_t(width);
    for (int32_t x = x0; x < x1; ++x)
        fragment(row + size_t(x), src, 255);
}

// The box of pixels that a shape of this extent and radius can touch, within the scissor.
Clip Renderer::Impl::reach(float x0, float y0, float x1, float y1, float radius) const {
    // The clip is taken first and then narrowed, so the result stays inside the panel and may be
    // empty. The extra pixel of margin holds the half pixel of anti-aliasing past the radius.
    Clip c = clip();
    c.x0 = std::max(c.x0, int32_t(std::floor(x0 - radius - 1)));
    c.y0 = std::max(c.y0, int32_t(std::floor(y0 - radius - 1)));
    c.x1 = std::min(c.x1, int32_t(std::ceil(x1 + radius + 1)));
    c.y1 = std::min(c.y1, int32_t(std::ceil(y1 + radius + 1)));
    return c;
}

// Draws every pixel of `box` whose centre lies within `radius` + 1/2 of the shape;
// `distance2` gives the square of a pixel centre's distance from the shape (0 inside it).
template <class Distance2> void Renderer::Impl::shape(Clip box, float radius, Distance2 distance2) {
    const Rgba src{ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
    // Comparing squares leaves the square root to the pixels of the rim. With radius 2, inner is
    // 1.5 and outer 2.5: a centre at distance 2 gets coverage 0.5, stored as 128.
    const float inner = std::max(0.0f, radius - 0.5f), outer = radius + 0.5f;
    // Below a radius of 1/2 no pixel is full: a squared distance cannot reach -1, so a centre
    // right on a line of radius 0.25 gets 0.75 rather than 1.
    const float inner2 = radius >= 0.5f ? inner * inner : -1.0f, outer2 = outer * outer;
    const bool plain = plainPipeline(), tagOn = ctx.tagMask;
    auto draw = [&](size_t i, uint8_t coverage) {
        if (!plain) {
            fragment(i, src, coverage);
            return;
        }
        if (tagOn && coverage >= 128)
            image.tag[i] = ctx.tag;
        over(&color[4 * i], {src.r, src.g, src.b, coverage == 255 ? src.a : mul8(src.a, coverage)});
    };
    for (int32_t y = box.y0; y < box.y1; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int32_t x = box.x0; x < box.x1; ++x) {
            const float d2 = distance2(float(x) + 0.5f, float(y) + 0.5f);
            if (d2 >= outer2)
                continue;
            if (d2 <= inner2) {
                draw(row + size_t(x), 255);
                continue;
            }
            const float coverage = std::min(1.0f, outer - std::sqrt(d2));
            draw(row + size_t(x), uint8_t(coverage * 255 + 0.5f));
        }
    }
}

// A pixel centre's offset from the vertex is exact in float, so the coverage of a point depends
// only on its size and on where the vertex lies within its pixel: each is worked out once, as
// shape() works it out.
const Renderer::Impl::Disc& Renderer::Impl::disc(int32_t x16, int32_t y16) {
    // The low four bits are the position within the pixel, for negative coordinates too: -3 gives
    // 13, and point() adds the whole part, -3 >> 4 = -1, so that -1 + 13/16 = -3/16.
    const uint32_t size = ctx.pointSize, fx = uint32_t(x16) & 15, fy = uint32_t(y16) & 15;
    // A slot holds one disc and is overwritten when another key lands on it, so the returned
    // reference is good until a later call to disc(). Colour is not part of the key, since what is
    // kept is coverage.
    Disc& d = discs[(size * 7 + fx * 3 + fy * 5) % discs.size()];
    if (d.valid && d.size == size && d.fx == fx && d.fy == fy)
        return d;
    const float cx = float(fx) / 16.0f, cy = float(fy) / 16.0f, radius = float(size) / 16.0f;
    const float inner = std::max(0.0f, radius - 0.5f), outer = radius + 0.5f;
    const float inner2 = radius >= 0.5f ? inner * inner : -1.0f, outer2 = outer * outer;
    d.valid = true;
    d.size = size;
    d.fx = fx;
    d.fy = fy;
    d.x0 = int32_t(std::floor(cx - radius - 1));
    d.y0 = int32_t(std::floor(cy - radius - 1));
    d.w = int32_t(std::ceil(cx + radius + 1)) - d.x0;
    d.h = int32_t(std::ceil(cy + radius + 1)) - d.y0;
    d.pitch = (d.w + 7) & ~3; // room for the three bytes read past a row
    d.coverage.assign(size_t(d.pitch) * size_t(d.h), 0);
    d.runs.assign(4 * size_t(d.h), 0);
    for (int32_t j = 0; j < d.h; ++j) {
        uint8_t* out = &d.coverage[size_t(j) * size_t(d.pitch)];
        int32_t* run = &d.runs[4 * size_t(j)];
        // Per row, run[0] to run[1] spans the nonzero coverage and run[2] to run[3] the coverage
        // of at least half, ends exclusive. A start of d.w with an end of 0 is an empty run. With
        // size 16 and the vertex in mid-pixel, the row above the middle holds 0, 22, 128, 22, 0:
        // runs 1 to 4 and 2 to 3.
        run[0] = run[2] = d.w;
        const float dy = float(d.y0 + j) + 0.5f - cy;
        for (int32_t i = 0; i < d.w; ++i) {
            const float dx = float(d.x0 + i) + 0.5f - cx;
            const float d2 = dx * dx + dy * dy;
            if (d2 >= outer2)
                continue;
            out[i] =
                d2 <= inner2 ? 255 : uint8_t(std::min(1.0f, outer - std::sqrt(d2)) * 255 + 0.5f);
            if (out[i]) {
                run[0] = std::min(run[0], i);
                run[1] = i + 1;
            }
            if (out[i] >= 128) {
                run[2] = std::min(run[2], i);
                run[3] = i + 1;
            }
        }
    }
    return d;
}

void Renderer::Impl::point(int32_t x16, int32_t y16) {
    const float cx = px(x16), cy = px(y16);
    const float radius = float(ctx.pointSize) / 16.0f;
    // In the default pipeline a fragment of no coverage changes nothing, so only the runs of
    // a point's coverage are drawn.
    if (plainPipeline() && ctx.pointSize <= 16 * 64) {
        const Disc& d = disc(x16, y16);
        const int32_t ox = (x16 >> 4) + d.x0, oy = (y16 >> 4) + d.y0;
        const Clip c = clip();
        const int32_t y0 = std::max(c.y0, oy), y1 = std::min(c.y1, oy + d.h);
        const Rgba colour{ctx.color[0], ctx.color[1], ctx.color[2], 0};
        uint32_t rgb;
        std::memcpy(&rgb, &colour, 4);
        const int64_t pixels = int64_t(width) * height;
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t* run = &d.runs[4 * size_t(y - oy)];
            const size_t row = size_t(y) * size_t(width);
            if (ctx.tagMask) {
                // The disc knows nothing of the scissor: its runs are shifted to the panel and cut
                // to the clip here, which can leave a >= b.
                const int32_t a = std::max(c.x0, ox + run[2]), b = std::min(c.x1, ox + run[3]);
                if (a < b)
                    setBytes(&image.tag[row + size_t(a)], ctx.tag, size_t(b - a));
            }
            const int32_t a = std::max(c.x0, ox + run[0]), b = std::min(c.x1, ox + run[1]);
            if (a < b)
                coverRow(&color[4 * (row + size_t(a))],
                         &d.coverage[size_t(y - oy) * size_t(d.pitch) + size_t(a - ox)], b - a, rgb,
                         ctx.color[3], pixels - int64_t(row) - a);
        }
        return;
    }
    shape(reach(cx, cy, cx, cy, radius), radius,
          [cx, cy](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); });
}

void Renderer::Impl::line(int32_t ax16, int32_t ay16, int32_t bx16, int32_t by16) {
    const float ax = px(ax16), ay = px(ay16), bx = px(bx16), by = px(by16);
    const float dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    const float radius = float(ctx.lineWidth) / 16.0f;
    const Clip box =
        reach(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), radius);
    shape(box, radius, [=](float x, float y) {
        // t is the place on the segment nearest to the pixel centre, clamped to its ends, which
        // gives the round caps. A segment of length zero takes t = 0 and becomes a disc.
        float t = length2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        const float ex = x - (ax + t * dx), ey = y - (ay + t * dy);
        return ex * ex + ey * ey;
    });
}

void Renderer::Impl::rect(int32_t ax16, int32_t ay16, int32_t bx16, int32_t by16) {
    const float x0 = px(std::min(ax16, bx16)), x1 = px(std::max(ax16, bx16));
    const float y0 = px(std::min(ay16, by16)), y1 = px(std::max(ay16, by16));
    const float radius = float(ctx.lineWidth) / 16.0f;
    auto distance = [=](float x, float y) {
        const float dx = std::max({x0 - x, 0.0f, x - x1});
        const float dy = std::max({y0 - y, 0.0f, y - y1});
        return dx * dx + dy * dy;
    };
    const Clip all = reach(x0, y0, x1, y1, radius);
    // Rows whose centre lies between the vertices are fully covered from x0 - radius + 1/2 to
    // x1 + radius - 1/2; they go straight through the pipeline, the rest by distance.
    Clip inner = all;
    inner.y0 = std::max(all.y0, firstCentreAtOrAfter(y0));
    inner.y1 = std::clamp(int32_t(std::floor(y1 - 0.5f)) + 1, inner.y0, all.y1);
    // With x0 = 10, x1 = 20 and radius 2, the span runs from pixel 8 to pixel 21: their centres,
    // 8.5 and 21.5, lie 1.5 outside the vertices, which is radius - 1/2.
    const int32_t sx0 = std::max(all.x0, firstCentreAtOrAfter(x0 - radius + 0.5f));
    const int32_t sx1 =
        std::max(sx0, std::min(all.x1, int32_t(std::floor(x1 + radius - 1.0f)) + 1));
    const Rgba src{ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
    for (int32_t y = inner.y0; y < inner.y1; ++y)
        span(y, sx0, sx1, src);
    // The four boxes above, below, left and right share no pixel with the spans or with each
    // other, as a translucent colour blended twice would show.
    shape(Clip{all.x0, all.y0, all.x1, inner.y0}, radius, distance);
    shape(Clip{all.x0, inner.y1, all.x1, all.y1}, radius, distance);
    shape(Clip{all.x0, inner.y0, std::min(sx0, all.x1), inner.y1}, radius, distance);
    shape(Clip{std::max(sx1, all.x0), inner.y0, all.x1, inner.y1}, radius, distance);
}

void Renderer::Impl::edge(int32_t ax16, int32_t ay16, int32_t bx16, int32_t by16) {
    const Clip c = clip();
    const Rgba src{ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
    const float ax = px(ax16), ay = px(ay16), bx = px(bx16), by = px(by16);
    if (primitive == EDGE_STRIP_R || primitive == EDGE_STRIP_L) {
        if (ay == by)
            return;
        const int32_t r0 = std::max(c.y0, firstCentreAtOrAfter(std::min(ay, by)));
        // The end row is exclusive, so a row is not drawn by both neighbours at a shared vertex:
        // segments from y = 0 to 2.5 and from 2.5 to 5 take rows 0 to 1 and 2 to 4.
        const int32_t r1 = std::min(c.y1, firstCentreAtOrAfter(std::max(ay, by)));
        for (int32_t y = r0; y < r1; ++y) {
            // The strip's x at the row's centre. From (0, 0) to (10, 20), row 4 has its centre at
            // 4.5 and xe = 2.25, so the right side starts at pixel 2, whose centre is 2.5.
            const float xe = ax + (float(y) + 0.5f - ay) * (bx - ax) / (by - ay);
            const int32_t split = std::clamp(firstCentreAtOrAfter(xe), c.x0, c.x1);
            if (primitive == EDGE_STRIP_R)
                span(y, split, c.x1, src);
            else
                span(y, c.x0, split, src);
        }
        return;
    }
    if (ax == bx)
        return;
    const int32_t k0 = std::max(c.x0, firstCentreAtOrAfter(std::min(ax, bx)));
    const int32_t k1 = std::min(c.x1, firstCentreAtOrAfter(std::max(ax, bx)));
    for (int32_t x = k0; x < k1; ++x) {
        // The same walk with the axes exchanged: each column is split at the strip's y.
        const float ye = ay + (float(x) + 0.5f - ax) * (by - ay) / (bx - ax);
        const int32_t split = std::clamp(firstCentreAtOrAfter(ye), c.y0, c.y1);
        const int32_t from = primitive == EDGE_STRIP_A ? c.y0 : split;
        const int32_t to = primitive == EDGE_STRIP_A ? split : c.y1;
        for (int32_t y = from; y < to; ++y)
            fragment(size_t(y) * size_t(width) + size_t(x), src, 255);
    }
}

} // namespace evesim::render
