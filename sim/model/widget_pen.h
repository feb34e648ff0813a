#pragma once

// The drawing the widgets share: shapes as display-list words, in pixels (pixel centres at +0.5).

#include "dl_words.h"
#include "widgets.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace evesim::widgets::pen {

constexpr double kPi = 3.14159265358979323846;
constexpr double kReach = 1023.0; // what VERTEX2F holds in 1/16 pixel

struct Point {
    double x, y;
};
struct Segment {
    Point a, b;
};

// Each channel of 0xRRGGBB times k.
inline uint32_t scaled(uint32_t rgb, double k) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= uint32_t(std::min(255L, std::lround(((rgb >> shift) & 255) * k))) << shift;
    return out;
}

// The direction of an angle in degrees turned clockwise on the screen from straight down.
inline Point fromDown(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {-std::sin(a), std::cos(a)};
}

class Pen {
  public:
    explicit Pen(Canvas& c) : m_c(c) {}
    void word(uint32_t w) { m_c.words.push_back(w); }
    // A block of its own: nothing it sets outlives it.
    void open() {
        word(dl::saveContext());
        if (m_c.chip != Chip::EVE_1)
            word(dl::vertexFormat(4));
    }
    void close() { word(dl::restoreContext()); }
    void colour(uint32_t rgb) { word(dl::colorRgb(rgb)); }
    void alpha(uint32_t a) { word(dl::colorA(a)); }
    void vertex(Point p) {
        word(dl::vertex2f(int32_t(std::lround(std::clamp(p.x, -kReach, kReach) * 16)),
                          int32_t(std::lround(std::clamp(p.y, -kReach, kReach) * 16))));
    }
    // [x0, x1] × [y0, y1] with its corners rounded by r.
    void rect(double x0, double y0, double x1, double y1, double r) {
        if (x1 <= x0 || y1 <= y0)
            return;
        r = std::clamp(r, 1.0 / 16, std::min(x1 - x0, y1 - y0) / 2);
        word(dl::begin(dl::RECTS));
        word(dl::lineWidth(uint32_t(std::lround(r * 16))));
        vertex({x0 + r, y0 + r});
        vertex({x1 - r, y1 - r});
        word(dl::end());
    }
    void disc(Point centre, double r) {
        if (r <= 0)
            return;
        word(dl::begin(dl::POINTS));
        word(dl::pointSize(uint32_t(std::lround(r * 16))));
        vertex(centre);
        word(dl::end());
    }
    void lines(const std::vector<Segment>& segments, double halfWidth) {
        if (segments.empty())
            return;
        word(dl::begin(dl::LINES));
        word(dl::lineWidth(uint32_t(std::max(1L, std::lround(halfWidth * 16)))));
        for (const Segment& s : segments) {
            vertex(s.a);
            vertex(s.b);
        }
        word(dl::end());
    }
    void strip(dl::Primitive p, const std::vector<Point>& points) {
        word(dl::begin(p));
        for (const Point& v : points)
            vertex(v);
        word(dl::end());
    }

  private:
    Canvas& m_c;
};

} // namespace evesim::widgets::pen
