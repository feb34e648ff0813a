// Time of LOADIMAGE's decoding of a 480 × 272 JPEG (a photo-like picture at quality 90, 4:2:0)
// into RGB565, on one core. Not a test: it reports figures (the median and the slowest of the
// runs).

#include "encode_image.h"
#include "image_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace evesim;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 101;

struct Figures {
    double median, slowest; // milliseconds
};

template <class Run> Figures timed(Run run) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Smooth shapes with some grain, which is what a camera's JPEG holds.
std::vector<uint8_t> photo(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double grain = double((seed >> 16) & 15) - 7.5;
            const double r = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0) + grain;
            const double g = 128 + 90 * std::sin((x + y) / 51.0) + grain;
            const double b = 128 + 110 * std::cos(std::hypot(x - 240.0, y - 136.0) / 19.0);
            for (double v : {r, g, b})
                rgb.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
        }
    return rgb;
}

void benchJpeg() {
    test::JpegSpec spec;
    spec.width = 480;
    spec.height = 272;
    spec.rgb = photo(spec.width, spec.height);
    spec.quality = 90;
    spec.fullChroma = false;
    const std::vector<uint8_t> jpeg = test::encodeJpeg(spec);
    DecodedImage out;
    const Figures f = timed([&] {
        if (!decodeJpeg(jpeg, false, 1u << 20, out).empty())
            std::printf("decoding failed\n");
    });
    std::printf("LOADIMAGE JPEG 480 x 272 (%zu bytes) to RGB565: median %.2f ms, slowest %.2f ms "
                "(target < 10 ms)\n",
                jpeg.size(), f.median, f.slowest);
}

} // namespace

int main() {
    benchJpeg();
    return 0;
}
