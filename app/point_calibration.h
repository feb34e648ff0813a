#pragma once

// The program's own calibration: targets shown one after another with the touch transform at
// identity, so that each tap reads as its raw position; the transform fitted to them by least
// squares; a tap that disagrees with the others asked again once.

#include "Gpu_Hal.h"
#include "display.h"
#include "point_fit.h"
#include "run_report.h"

#include <QString>

#include <cstdint>
#include <vector>

// The corners inset by 5 % of the panel's width and height, then the centre (5); the 3 x 3 grid
// at 5 %, 50 % and 95 % of each, row by row from the top (9).
std::vector<TargetResult> PointCalibration_Targets(int count, int width, int height);

// "the top target (240, 14)" for the index-th of count targets.
QString PointCalibration_TargetName(size_t index, int count, int width, int height);

struct PointCalibrationResult {
    enum class Outcome {
        Fitted,      // fit holds the calibration, its registers written into the controller
        NotTapped,   // target was not touched, or not let go of, in time
        Refused,     // the taps give no usable map: fit.refused says why
        MissedTwice, // target, shown again, still disagrees with the others
    } outcome = Outcome::Fitted;
    // Each target with its tap: touchedX and touchedY the raw position, errorPx how far the
    // fit puts it from its target.
    std::vector<TargetResult> targets;
    PointFit fit;
    std::vector<size_t> shownAgain; // in the order shown again
    size_t target = 0;              // NotTapped: which
    // MissedTwice: the targets still disagreeing, each shown again already; the farthest any of
    // them lies from where the others' fit puts its tap, and how far it may be.
    std::vector<size_t> missed;
    double missedByPx = 0, boundPx = 0;
};

// Writes the identity into the transform registers, shows count targets (5 or 9) on the panel's
// frame, each tapped within limitMs, fits the transform and asks again for a target whose tap
// disagrees with the others, each target once at most. When the calibration is fitted, its
// registers are written into the controller; otherwise the identity is left there.
PointCalibrationResult PointCalibration_Run(Gpu_Hal_Context_t* host,
                                            const Display_Orientation& orientation, int count,
                                            uint32_t limitMs);
