#pragma once

// Checking a calibration: targets shown one after another, each tapped, and how far from each
// target the controller puts the touch.

#include "Gpu_Hal.h"
#include "display.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct TargetResult {
    int x, y;               // the target on the panel
    int touchedX, touchedY; // where the controller put the touch
    double errorPx;         // the distance between the two
};

struct VerificationResult {
    std::vector<TargetResult> targets; // in the order shown
    double maxErrorPx = 0, rmsErrorPx = 0, thresholdPx = 0;
    size_t worst = 0; // index of the target with the largest error
    bool passed = false;
};

// Where a target lies: its name and, on each axis, a percentage of the panel's size (below 50: an
// inset from the left or top, 50: the centre, above 50: an inset from the right or bottom).
struct TargetPlace {
    const char* name;
    int xPercent, yPercent;
};

// The pixel of a place on one axis, the inset rounded to whole pixels from each edge alike.
int TargetPlace_Position(int percent, int size);

// The place as a target of a panel, and its name: "the top-left target (48, 27)".
TargetResult TargetPlace_Target(const TargetPlace& place, int width, int height);
QString TargetPlace_Name(const TargetPlace& place, int width, int height);

// 2.5 % of the panel's diagonal, rounded to whole pixels: 14 px on 480 x 272.
double Verification_DefaultMaxErrorPx(int width, int height);

// "the top-left target (48, 27)" for the index-th target of the panel.
QString Verification_TargetName(size_t index, int width, int height);

// Shows one target at (target.x, target.y) with the prompt and measures its tap: the median of up
// to five touch samples while the panel is touched into touchedX and touchedY, and errorPx from
// the target; then waits for the release. Each wait ends at limitMs from the target's appearance,
// and as soon as the controller stops answering.
enum class TargetTap { Measured, NotTouched, NotReleased };
TargetTap Verification_MeasureTarget(Gpu_Hal_Context_t* host,
                                     const Display_Orientation& orientation, const char* prompt,
                                     uint32_t limitMs, TargetResult& target);

// Shows the five targets (the corners inset by 10 % of the panel's width and height, then the
// centre) and measures each tap. Returns -1 when every target was tapped; otherwise the index of
// the target that was not touched, or not let go of, within limitMs or before the controller
// stopped answering (the result then holds the targets measured before and does not pass).
int Verification_Run(Gpu_Hal_Context_t* host, const Display_Orientation& orientation,
                     double thresholdPx, uint32_t limitMs, VerificationResult& result);
