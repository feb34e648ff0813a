// Calibration and touch: CALIBRATE (the simulated user of calibration.cpp taps its dots) and
// TOUCH_TRANSFORM.

#include "affine.h"
#include "command_handlers.h"

namespace evesim {

namespace {

void calibrate(Model::Impl& m, const CommandCall&) {
    m.startCalibration();
    m.co.wait = Wait::Calibrate;
}

void touchTransform(Model::Impl& m, const CommandCall& c) {
    double t[6];
    const bool ok = solveAffineFromWords(c.args, 1.0, t);
    if (ok)
        for (int i = 0; i < 6; ++i)
            m.putReg(m.reg.transform[i], uint32_t(toFixed(t[i])));
    m.writeResult(12, ok ? 0xFFFFFFFF : 0);
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::Calibrate, .run = calibrate},
    {.op = Op::TouchTransform, .run = touchTransform},
};

} // namespace

std::span<const CommandHandler> touchCommands() {
    return kHandlers;
}

} // namespace evesim
