#pragma once

// A photo-like picture made from nothing: sky, sun, hills and a little grain, the kind of content
// a camera's JPEG holds. For the image benchmark and the README's picture of a loaded image.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace evesim::test {

// 3 bytes (RGB) per pixel, rows from the top.
inline std::vector<uint8_t> samplePhoto(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(w) * h * 3);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double grain = double((seed >> 16) & 15) - 7.5;
            const double u = double(x) / w, v = double(y) / h;
            // Sky from deep blue to a pale horizon, a sun, two ranges of hills.
            double r = 40 + 170 * v, g = 90 + 120 * v, b = 200 + 40 * v;
            const double sun = std::hypot(u - 0.72, (v - 0.3) * h / w);
            if (sun < 0.08)
                r = 255, g = 230, b = 150;
            else if (sun < 0.2)
                r += (0.2 - sun) * 500, g += (0.2 - sun) * 300;
            const double far = 0.62 + 0.06 * std::sin(u * 9.0) + 0.03 * std::sin(u * 23.0 + 1);
            const double near = 0.75 + 0.08 * std::sin(u * 5.0 + 2) + 0.02 * std::sin(u * 41.0);
            if (v > near)
                r = 40 + 60 * (v - near), g = 110 + 80 * std::sin(u * 60) * (v - near), b = 40;
            else if (v > far)
                r = 90, g = 110 - 60 * (v - far), b = 140;
            for (double c : {r + grain, g + grain, b + grain})
                rgb.push_back(uint8_t(std::clamp(c, 0.0, 255.0)));
        }
    return rgb;
}

} // namespace evesim::test
