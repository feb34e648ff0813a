#pragma once

// The touch transform fitted to taps on known targets: the affine map from raw touch positions
// onto the panel by least squares, the taps that disagree with the others, and the map rounded to
// the registers' 16.16 words.

#include "touch_transform.h"

#include <QString>

#include <array>
#include <vector>

struct FitTap {
    double rawX, rawY;       // where the touch engine put the tap, with the transform at identity
    double targetX, targetY; // the target that was shown, in pixels
};

struct PointFit {
    std::array<double, 6> coefficients{}; // A … F as numbers
    // The same as register words, for the controller's arithmetic: rounded to 16.16, and C and F
    // half a pixel higher, since the controller drops the fraction of its sums.
    TransformValues registers{};
    // Per tap, the distance from its target to where the fit puts it; and their RMS.
    std::vector<double> residualsPx;
    double rmsResidualPx = 0;
    QString refused; // why the taps give no usable calibration; empty when they do
};

// Fits screen = M (raw, 1) to the taps in double precision. Refused: fewer than three taps, taps
// on one line or one point, a coefficient the registers cannot hold, and a map the controller
// could not use on the width x height panel (determinant 0 in the registers' words, or no part
// of the raw range on the panel).
PointFit PointFit_Fit(const std::vector<FitTap>& taps, int width, int height);

// How far a tap may be from where the other taps' fit expects it: 3.5 % of the panel's diagonal,
// rounded up to whole pixels (20 px on 480 x 272).
double PointFit_DisagreementBoundPx(int width, int height);

// Each tap against the fit of all the others (at least five taps: four others can be fitted
// closely by a map that a wrong tap among them has bent; none with fewer).
struct TapAgreement {
    double leftOutPx;     // from the target to where the others' fit puts this tap
    double othersWorstPx; // the largest residual within the others' fit
};
std::vector<TapAgreement> PointFit_Agreement(const std::vector<FitTap>& taps);

// The taps that disagree with the others, the one to ask again first in front; none when every
// tap lies within the bound of where the others' fit puts it. Otherwise those beyond it whose
// leaving out makes the rest agree (every residual of the others' fit within half the bound),
// the rest agreeing best first: with the corners and the centre, a tap off in one corner leaves
// the same residuals as one off the same way in the opposite corner, and both are named. When
// leaving out no single tap makes the rest agree, the worst tap alone.
std::vector<size_t> PointFit_Disagreeing(const std::vector<FitTap>& taps, double boundPx);
