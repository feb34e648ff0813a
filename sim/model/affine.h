#pragma once

// Affine maps as the coprocessor computes them: solved from three point pairs, kept as doubles,
// written out in 16.16 fixed point.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace evesim {

inline int32_t toFixed(double v) {
    const double r = std::round(v * 65536.0);
    return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Solves the affine map that takes three points p onto three points q: q = M (p, 1).
inline bool solveAffine(const double px[3], const double py[3], const double qx[3],
                        const double qy[3], double m[6], double minDet) {
    const double det =
        px[0] * (py[1] - py[2]) - py[0] * (px[1] - px[2]) + (px[1] * py[2] - px[2] * py[1]);
    if (std::fabs(det) < minDet)
        return false;
    auto solve = [&](const double q[3], double out[3]) {
        out[0] =
            (q[0] * (py[1] - py[2]) - py[0] * (q[1] - q[2]) + (q[1] * py[2] - q[2] * py[1])) / det;
        out[1] =
            (px[0] * (q[1] - q[2]) - q[0] * (px[1] - px[2]) + (px[1] * q[2] - px[2] * q[1])) / det;
        out[2] = (px[0] * (py[1] * q[2] - py[2] * q[1]) - py[0] * (px[1] * q[2] - px[2] * q[1]) +
                  q[0] * (px[1] * py[2] - px[2] * py[1])) /
                 det;
    };
    solve(qx, m);
    solve(qy, m + 3);
    return true;
}

// The map of TOUCH_TRANSFORM and BITMAP_TRANSFORM: words 0-5 the three points, 6-11 their
// targets, each a signed value in `unit`s.
inline bool solveAffineFromWords(const uint32_t* words, double unit, double m[6]) {
    double px[3], py[3], qx[3], qy[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = int32_t(words[2 * i]) / unit;
        py[i] = int32_t(words[2 * i + 1]) / unit;
        qx[i] = int32_t(words[6 + 2 * i]) / unit;
        qy[i] = int32_t(words[6 + 2 * i + 1]) / unit;
    }
    return solveAffine(px, py, qx, qy, m, 1e-9);
}

} // namespace evesim
