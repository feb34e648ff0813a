/*
 * Turns the six raw words of a touch transform into signed numbers and the geometry they imply,
 * leaving the verdict on usability to the layer.
 */
#include "touch_transform.h"

#include "TouchCalibration.h"

#include <cmath>

const char* const TRANSFORM_KEYS[6] = {"TransformA", "TransformB", "TransformC",
                                       "TransformD", "TransformE", "TransformF"};
const char* const TRANSFORM_REGISTERS[6] = {"__REG_TOUCH_TRANSFORM_A", "__REG_TOUCH_TRANSFORM_B",
                                            "__REG_TOUCH_TRANSFORM_C", "__REG_TOUCH_TRANSFORM_D",
                                            "__REG_TOUCH_TRANSFORM_E", "__REG_TOUCH_TRANSFORM_F"};

double Transform_Coefficient(uint32_t bits) {
    // The signed cast must precede the division: 0xFFFF0000 gives -1.0, where the unsigned value
    // would give 65535.0.
    return int32_t(bits) / 65536.0;
}

TransformMeaning Transform_Describe(const TransformValues& values, int width, int height) {
    TransformMeaning m{};
    for (size_t i = 0; i < 6; ++i)
        m.coefficients[i] = Transform_Coefficient(values[i]);
    const auto& k = m.coefficients;
    m.scaleX = std::hypot(k[0], k[1]);
    m.scaleY = std::hypot(k[3], k[4]);
    // Compares |B * D| with |A * E|: 0.9 * 0.9 against 0.1 * 0.1 is swapped; a tie, all zeros
    // included, is not.
    m.swapped = std::fabs(k[1] * k[3]) > std::fabs(k[0] * k[4]);
    // Needs swapped first, as it picks whose sign counts.
    m.mirroredX = (m.swapped ? k[1] : k[0]) < 0;
    m.mirroredY = (m.swapped ? k[3] : k[4]) < 0;
    m.determinant = k[0] * k[4] - k[1] * k[3];

    // The layer's judgement, which applications loading the calibration get as well.
    m.unusable = TouchCalibration_WhyUnusable(values.data(), width, height);
    return m;
}
