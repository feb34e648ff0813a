// GRADIENT and GRADIENTA. A gradient fills the whole screen (the host's scissor limits it): the
// colour at its first point up to the line through that point across the gradient, the colour at
// its second point from the line through the second point on, and a linear blend in between.
//
// The blend's parameter t (0 at the first point, 1 at the second) is written into the colour
// buffer's alpha channel, and the colour passes then weigh each end's colour by it. t comes from
// an L8 ramp in ROM (0 .. 255) drawn through the scratch bitmap handle with a bitmap transform
// that turns a pixel's position along the gradient into the ramp's texel; beyond the ramp an edge
// strip writes 1. Every alpha write replaces what is there, so where the ramp and the strip meet
// nothing is counted twice.
//
// With the ends' coverages a0 and a1 the result is the blend, by t, of the two ends each blended
// over what was there: D (1 - a(t)) + c0 a0 (1 - t) + c1 a1 t with a(t) = a0 (1 - t) + a1 t.
// GRADIENT is the case a0 = a1 = 1. The alpha channel is left opaque.

#include "widget_pen.h"

namespace evesim::widgets {

namespace {

using pen::Pen;
using pen::Point;

void fill(Pen& p, const Canvas& c) {
    p.rect(0, 0, c.width, c.height, 1.0 / 16);
}

// {q' : (q' - q) · d >= 0} on the screen, as an edge strip along the boundary line, which is
// clamped to just outside the screen (that changes none of the screen's pixels).
void halfPlane(Pen& p, const Canvas& c, Point q, Point d) {
    const bool byRows = std::abs(d.x) >= std::abs(d.y);
    // The boundary as v(u): u runs along the strip (y for rows), v across it.
    const double u0 = byRows ? q.y : q.x, v0 = byRows ? q.x : q.y;
    const double slope = byRows ? -d.y / d.x : -d.x / d.y;
    const double uEnd = (byRows ? c.height : c.width) + 1.0;
    const double vEnd = (byRows ? c.width : c.height) + 1.0;
    std::vector<double> us = {-1.0, uEnd};
    if (slope != 0)
        for (double v : {-1.0, vEnd}) {
            const double u = u0 + (v - v0) / slope;
            if (u > -1.0 && u < uEnd)
                us.push_back(u);
        }
    std::sort(us.begin(), us.end());
    std::vector<Point> points;
    for (double u : us) {
        const double v = std::clamp(v0 + slope * (u - u0), -1.0, vEnd);
        points.push_back(byRows ? Point{v, u} : Point{u, v});
    }
    const dl::Primitive strip = byRows ? (d.x > 0 ? dl::EDGE_STRIP_R : dl::EDGE_STRIP_L)
                                       : (d.y > 0 ? dl::EDGE_STRIP_B : dl::EDGE_STRIP_A);
    p.strip(strip, points);
}

// The ramp's texel u = 256 t of the pixel centre where t runs from 0 at `from` to 1 at `to`, as
// the bitmap transform's A, B and C in 1/256; false when the words cannot hold them (points so
// close that the blend is narrower than the transform's precision).
bool rampTransform(Point from, Point d, int32_t out[3]) {
    const double length2 = d.x * d.x + d.y * d.y;
    const double a = 256 * d.x / length2, b = 256 * d.y / length2;
    const double k = -256 * (from.x * d.x + from.y * d.y) / length2;
    const double fixed[3] = {a * 256, b * 256, k * 256};
    const double limit[3] = {65535, 65535, 8388607};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(fixed[i]) > limit[i])
            return false;
        out[i] = int32_t(std::lround(fixed[i]));
    }
    return true;
}

// The ramp over the screen through the scratch handle: along x (a row of 256 texels) or y (a
// column) when the gradient runs along an axis, which leaves the transform without rotation.
void rampBitmap(Pen& p, const Canvas& c, Point d, const int32_t transform[3]) {
    const bool high = c.chip != Chip::EVE_1;
    const uint32_t w = std::min<int32_t>(c.width, high ? 2047 : 511);
    const uint32_t h = std::min<int32_t>(c.height, high ? 2047 : 511);
    const bool column = d.x == 0;
    p.word(dl::bitmapHandle(c.scratch));
    p.word(dl::bitmapSource(c.ramp));
    p.word(column ? dl::bitmapLayout(dl::L8, 1, 256) : dl::bitmapLayout(dl::L8, 256, 1));
    if (high)
        p.word(column ? dl::bitmapLayoutH(1, 256) : dl::bitmapLayoutH(256, 1));
    p.word(dl::bitmapSize(dl::kNearest, dl::kBorder, dl::kBorder, w, h));
    if (high)
        p.word(dl::bitmapSizeH(w, h));
    // u (or v for a column) runs along the gradient; the other one stays in the texels' middle.
    const int32_t along[6] = {transform[0], transform[1], transform[2], 0, 0, 128};
    const int32_t down[6] = {0, 0, 128, transform[0], transform[1], transform[2]};
    for (uint32_t i = 0; i < 6; ++i)
        p.word(dl::bitmapTransform(i, column ? down[i] : along[i]));
    p.strip(dl::BITMAPS, {{0, 0}});
}

// s(t) as the current colour's coverage: 0 up to `from`, rising to 1 at `to`, 1 beyond, drawn
// with the blending in force. The strip beyond `to` starts early by more than the transform's
// rounding can move the ramp's end, and a quarter pixel, so that no pixel is left between the
// two; what both draw gets the strip's full coverage, the last step of the ramp.
void ramp(Pen& p, const Canvas& c, Point from, Point to) {
    Point d{to.x - from.x, to.y - from.y};
    if (d.x == 0 && d.y == 0)
        d = {1, 0};
    int32_t transform[3];
    if (!rampTransform(from, d, transform)) {
        halfPlane(p, c, {(from.x + to.x) / 2, (from.y + to.y) / 2}, d); // a hard edge
        return;
    }
    rampBitmap(p, c, d, transform);
    const double length = std::sqrt(d.x * d.x + d.y * d.y);
    const double slack = (0.5 / 256 * (c.width + c.height + 1) + 0.5) / 256;
    const double early = std::min(0.5, slack + 0.25 / length);
    halfPlane(p, c, {to.x - d.x * early, to.y - d.y * early}, d);
}

// The alpha channel := peak · s(t); every write replaces what is there.
void alphaRamp(Pen& p, const Canvas& c, Point from, Point to, uint32_t peak) {
    p.word(dl::colorMask(false, false, false, true));
    p.word(dl::blendFunc(dl::ONE, dl::ZERO));
    p.alpha(0);
    fill(p, c);
    p.alpha(peak);
    ramp(p, c, from, to);
}

// 0xRRGGBB times a coverage of 0 .. 255.
uint32_t premultiplied(uint32_t rgb, uint32_t a) {
    return pen::scaled(rgb, a / 255.0);
}

void colourPass(Pen& p, const Canvas& c, dl::BlendFactor src, dl::BlendFactor dst, uint32_t rgb,
                uint32_t a) {
    p.word(dl::colorMask(true, true, true, false));
    p.word(dl::blendFunc(src, dst));
    p.colour(rgb);
    p.alpha(a);
    fill(p, c);
}

} // namespace

void gradient(Canvas& c, int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1,
              uint32_t colour1, bool withAlpha) {
    if (c.width <= 0 || c.height <= 0)
        return;
    const Point a{x0 + 0.5, y0 + 0.5}, b{x1 + 0.5, y1 + 0.5};
    const uint32_t a0 = withAlpha ? colour0 >> 24 : 255, a1 = withAlpha ? colour1 >> 24 : 255;
    Pen p(c);
    p.open();
    if (a0 == 255 && a1 == 255) { // opaque: the second colour over the first, by the ramp
        p.colour(colour0);
        fill(p, c);
        p.colour(colour1);
        ramp(p, c, a, b);
        p.close();
        return;
    }
    // What was there, times 1 - a(t): by 1 - a_near everywhere, then by 1 - k t' where t' runs
    // from the end of the smaller coverage to the other one.
    const bool forward = a0 <= a1;
    const uint32_t near = forward ? a0 : a1, far = forward ? a1 : a0;
    colourPass(p, c, dl::ZERO, dl::ONE_MINUS_SRC_ALPHA, 0, near);
    if (near < 255 && far > near) {
        const uint32_t k = uint32_t(std::lround(255.0 * (far - near) / (255 - near)));
        alphaRamp(p, c, forward ? a : b, forward ? b : a, k);
        colourPass(p, c, dl::ZERO, dl::ONE_MINUS_DST_ALPHA, 0, 255);
    }
    // Each end's colour times its coverage and its share.
    alphaRamp(p, c, a, b, 255);
    colourPass(p, c, dl::ONE_MINUS_DST_ALPHA, dl::ONE, premultiplied(colour0, a0), 255);
    colourPass(p, c, dl::DST_ALPHA, dl::ONE, premultiplied(colour1, a1), 255);
    p.word(dl::colorMask(false, false, false, true));
    p.word(dl::blendFunc(dl::ONE, dl::ZERO));
    p.alpha(255);
    fill(p, c);
    p.close();
}

} // namespace evesim::widgets
