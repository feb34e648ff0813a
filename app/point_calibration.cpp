/*
 * Calibrates the touch panel on five or nine targets instead of the controller's own routine. The
 * identity goes into the transform registers first, then each target is tapped once and a
 * transform is fitted to all the taps. Targets whose taps disagree with the rest are shown again
 * one at a time, with a new fit after each. The fitted registers are written only when no
 * disagreement is left.
 */
#include "point_calibration.h"

#include "display.h"
#include "displaysettings.h"
#include "touch_transform.h"
#include "verification.h"

#include <algorithm>
#include <span>

namespace {

const TargetPlace kFive[] = {
    {"top-left", 5, 5},       {"top-right", 95, 5}, {"bottom-left", 5, 95},
    {"bottom-right", 95, 95}, {"centre", 50, 50},
};

const TargetPlace kNine[] = {
    {"top-left", 5, 5},     {"top", 50, 5},     {"top-right", 95, 5},
    {"left", 5, 50},        {"centre", 50, 50}, {"right", 95, 50},
    {"bottom-left", 5, 95}, {"bottom", 50, 95}, {"bottom-right", 95, 95},
};

// Any count but 9 gives the five targets, so an index used with it must stay below 5 then.
std::span<const TargetPlace> places(int count) {
    if (count == 9)
        return kNine;
    return kFive;
}

// Raw positions straight through: the touch the controller reports is the raw one.
const TransformValues kIdentity = {0x10000, 0, 0, 0, 0x10000, 0};

// Values and register names are paired by index, so both must keep the same order.
void writeTransform(Gpu_Hal_Context_t* host, const TransformValues& values) {
    DisplaySettings& constants = DisplaySettings::instance();
    for (size_t i = 0; i < values.size(); ++i)
        Gpu_Hal_Write32(host, constants[TRANSFORM_REGISTERS[i]], values[i]);
}

// Keeps the order of the targets: index i means the same target in the taps, the agreement, the
// residuals and the result.
std::vector<FitTap> tapsOf(const std::vector<TargetResult>& targets) {
    std::vector<FitTap> taps;
    for (const TargetResult& t : targets)
        taps.push_back({double(t.touchedX), double(t.touchedY), double(t.x), double(t.y)});
    return taps;
}

} // namespace

std::vector<TargetResult> PointCalibration_Targets(int count, int width, int height) {
    std::vector<TargetResult> targets;
    for (const TargetPlace& t : places(count))
        targets.push_back(TargetPlace_Target(t, width, height));
    return targets;
}

QString PointCalibration_TargetName(size_t index, int count, int width, int height) {
    return TargetPlace_Name(places(count)[index], width, height);
}

PointCalibrationResult PointCalibration_Run(Gpu_Hal_Context_t* host,
                                            const Display_Orientation& orientation, int count,
                                            uint32_t limitMs) {
    using Outcome = PointCalibrationResult::Outcome;
    PointCalibrationResult result;
    const Display_Frame frame = orientation.frame();
    result.targets = PointCalibration_Targets(count, frame.width, frame.height);
    // Must come before the first tap; otherwise the old transform would already be applied to the
    // positions the fit takes as raw.
    writeTransform(host, kIdentity);
    auto measure = [&](size_t i, const char* prompt) {
        if (Verification_MeasureTarget(host, orientation, prompt, limitMs, result.targets[i]) ==
            TargetTap::Measured)
            return true;
        result.outcome = Outcome::NotTapped;
        result.target = i;
        return false;
    };
    for (size_t i = 0; i < result.targets.size(); ++i) {
        if (!measure(i, "Tap the dot"))
            return result;
    }
    const double bound = PointFit_DisagreementBoundPx(frame.width, frame.height);
    std::vector<bool> askedAgain(result.targets.size(), false);
    // Ends because each pass that goes on uses up one target's single repeat: five targets allow
    // at most five repeats and six fits.
    for (;;) {
        const std::vector<FitTap> taps = tapsOf(result.targets);
        result.fit = PointFit_Fit(taps, frame.width, frame.height);
        if (!result.fit.refused.isEmpty()) {
            result.outcome = Outcome::Refused;
            return result;
        }
        const std::vector<size_t> disagreeing = PointFit_Disagreeing(taps, bound);
        if (disagreeing.empty())
            break;
        // Takes the first disagreeing target not yet repeated; one already repeated is passed over
        // while another still has its turn.
        const auto next = std::find_if(disagreeing.begin(), disagreeing.end(),
                                       [&askedAgain](size_t i) { return !askedAgain[i]; });
        if (next == disagreeing.end()) {
            result.outcome = Outcome::MissedTwice;
            result.missed = disagreeing;
            std::sort(result.missed.begin(), result.missed.end());
            const std::vector<TapAgreement> agreement = PointFit_Agreement(taps);
            // Reports the worst miss among these targets, each measured against the fit that
            // leaves its own tap out.
            for (size_t i : disagreeing)
                result.missedByPx = std::max(result.missedByPx, agreement[i].leftOutPx);
            result.boundPx = bound;
            return result;
        }
        const size_t again = *next;
        askedAgain[again] = true;
        result.shownAgain.push_back(again);
        if (!measure(again, "Tap the dot again"))
            return result;
    }
    for (size_t i = 0; i < result.targets.size(); ++i)
        result.targets[i].errorPx = result.fit.residualsPx[i];
    // The outcome is set only on failures, so success is its default value; the earlier returns
    // skip this write.
    writeTransform(host, result.fit.registers);
    return result;
}
