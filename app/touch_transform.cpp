#include "touch_transform.h"

#include <algorithm>
#include <cmath>

const char* const TRANSFORM_KEYS[6] = {"TransformA", "TransformB", "TransformC",
                                       "TransformD", "TransformE", "TransformF"};
const char* const TRANSFORM_REGISTERS[6] = {"__REG_TOUCH_TRANSFORM_A", "__REG_TOUCH_TRANSFORM_B",
                                            "__REG_TOUCH_TRANSFORM_C", "__REG_TOUCH_TRANSFORM_D",
                                            "__REG_TOUCH_TRANSFORM_E", "__REG_TOUCH_TRANSFORM_F"};

namespace {

// The touch engine reports raw positions from 0 to 1023 on each axis.
const double kRawMax = 1023;

struct Vec {
    double x, y;
};

// Where the corners of the raw range land on the panel: a parallelogram.
std::array<Vec, 4> rawRangeOnPanel(const std::array<double, 6>& k) {
    std::array<Vec, 4> corners;
    const Vec raw[4] = {{0, 0}, {kRawMax, 0}, {kRawMax, kRawMax}, {0, kRawMax}};
    for (int i = 0; i < 4; ++i)
        corners[size_t(i)] = {k[0] * raw[i].x + k[1] * raw[i].y + k[2],
                              k[3] * raw[i].x + k[4] * raw[i].y + k[5]};
    return corners;
}

// Two convex shapes overlap unless their projections onto one of their edges' normals are
// apart.
bool apartAlong(Vec axis, const std::array<Vec, 4>& a, const std::array<Vec, 4>& b) {
    auto range = [axis](const std::array<Vec, 4>& shape) {
        double low = INFINITY, high = -INFINITY;
        for (const Vec& p : shape) {
            double d = p.x * axis.x + p.y * axis.y;
            low = std::min(low, d);
            high = std::max(high, d);
        }
        return std::pair{low, high};
    };
    auto [aLow, aHigh] = range(a);
    auto [bLow, bHigh] = range(b);
    return aHigh < bLow || bHigh < aLow;
}

bool overlaps(const std::array<Vec, 4>& parallelogram, const std::array<Vec, 4>& panel) {
    for (size_t i = 0; i < 2; ++i) {
        Vec edge = {parallelogram[i + 1].x - parallelogram[i].x,
                    parallelogram[i + 1].y - parallelogram[i].y};
        if (apartAlong({-edge.y, edge.x}, parallelogram, panel))
            return false;
    }
    return !apartAlong({1, 0}, parallelogram, panel) && !apartAlong({0, 1}, parallelogram, panel);
}

} // namespace

double Transform_Coefficient(uint32_t bits) {
    return int32_t(bits) / 65536.0;
}

TransformMeaning Transform_Describe(const TransformValues& values, int width, int height) {
    TransformMeaning m{};
    for (size_t i = 0; i < 6; ++i)
        m.coefficients[i] = Transform_Coefficient(values[i]);
    const auto& k = m.coefficients;
    m.scaleX = std::hypot(k[0], k[1]);
    m.scaleY = std::hypot(k[3], k[4]);
    m.swapped = std::fabs(k[1] * k[3]) > std::fabs(k[0] * k[4]);
    m.mirroredX = (m.swapped ? k[1] : k[0]) < 0;
    m.mirroredY = (m.swapped ? k[3] : k[4]) < 0;
    m.determinant = k[0] * k[4] - k[1] * k[3];

    // Exact on the register bits: a product of two 16.16 numbers fits 64 bits.
    const int64_t a = int32_t(values[0]), b = int32_t(values[1]);
    const int64_t d = int32_t(values[3]), e = int32_t(values[4]);
    if (a * e - b * d == 0) {
        m.unusable = QStringLiteral("its matrix cannot be inverted (determinant 0): every touch "
                                    "lands on one line or one point");
        return m;
    }
    const std::array<Vec, 4> panel = {Vec{0, 0}, Vec{double(width), 0},
                                      Vec{double(width), double(height)}, Vec{0, double(height)}};
    if (!overlaps(rawRangeOnPanel(k), panel))
        m.unusable = QStringLiteral("it maps no part of the raw touch range (0 to 1023) onto "
                                    "the %1 x %2 panel")
                         .arg(width)
                         .arg(height);
    return m;
}
