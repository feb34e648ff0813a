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
    return int32_t(std::ceil(edge - 0.5f));
}

} // namespace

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

void Renderer::Impl::span(int32_t y, int32_t x0, int32_t x1, Rgba src) {
    const size_t row = size_t(y) * size_t(width);
    for (int32_t x = x0; x < x1; ++x)
        fragment(row + size_t(x), src, 255);
}

// The box of pixels that a shape of this extent and radius can touch, within the scissor.
Clip Renderer::Impl::reach(float x0, float y0, float x1, float y1, float radius) const {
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
    const float inner = std::max(0.0f, radius - 0.5f), outer = radius + 0.5f;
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

void Renderer::Impl::point(int32_t x16, int32_t y16) {
    const float cx = px(x16), cy = px(y16);
    const float radius = float(ctx.pointSize) / 16.0f;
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
    const int32_t sx0 = std::max(all.x0, firstCentreAtOrAfter(x0 - radius + 0.5f));
    const int32_t sx1 =
        std::max(sx0, std::min(all.x1, int32_t(std::floor(x1 + radius - 1.0f)) + 1));
    const Rgba src{ctx.color[0], ctx.color[1], ctx.color[2], ctx.color[3]};
    for (int32_t y = inner.y0; y < inner.y1; ++y)
        span(y, sx0, sx1, src);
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
        const int32_t r1 = std::min(c.y1, firstCentreAtOrAfter(std::max(ay, by)));
        for (int32_t y = r0; y < r1; ++y) {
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
        const float ye = ay + (float(x) + 0.5f - ax) * (by - ay) / (bx - ax);
        const int32_t split = std::clamp(firstCentreAtOrAfter(ye), c.y0, c.y1);
        const int32_t from = primitive == EDGE_STRIP_A ? c.y0 : split;
        const int32_t to = primitive == EDGE_STRIP_A ? split : c.y1;
        for (int32_t y = from; y < to; ++y)
            fragment(size_t(y) * size_t(width) + size_t(x), src, 255);
    }
}

} // namespace evesim::render
