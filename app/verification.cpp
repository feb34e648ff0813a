#include "verification.h"

#include "display.h"
#include "displaysettings.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

const uint32_t kNoTouch = 0x80008000; // REG_TOUCH_SCREEN_XY while nothing touches the panel
// A tap lasts tens of milliseconds; a few samples while it lasts, and their median, keep the
// noise of the first contact out.
const int kSamples = 5;
const int kSamplePauseMs = 5;

// The corners inset by 10 %, then the centre.
const TargetPlace kTargets[] = {
    {"top-left", 10, 10},     {"top-right", 90, 10}, {"bottom-left", 10, 90},
    {"bottom-right", 90, 90}, {"centre", 50, 50},
};

uint32_t touchPosition(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read32(host, DisplaySettings::instance()["__REG_TOUCH_SCREEN_XY"]);
}

// Polls until the panel is touched (touched true) or let go of; false past the limit, and as soon
// as the controller stops answering: a bus nobody drives reads as a touch at (0, 0) or (-1, -1)
// that is never let go of.
bool waitForTouch(Gpu_Hal_Context_t* host, bool touched, const QElapsedTimer& clock,
                  uint32_t limitMs) {
    Gpu_Hal_Backoff_t backoff;
    Gpu_Hal_BackoffStart(&backoff, GPU_HAL_LONGEST_PAUSE_US);
    for (;;) {
        const bool isTouched = touchPosition(host) != kNoTouch;
        // After the touch read, so that a position read from a dead bus is never taken.
        if (!Display_ControllerAnswers(host))
            return false;
        if (isTouched == touched)
            return true;
        if (clock.elapsed() >= qint64(limitMs))
            return false;
        Gpu_Hal_BackoffPause(&backoff);
    }
}

int median(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Samples the touch while the finger stays down; at least the first sample.
void sampleTouch(Gpu_Hal_Context_t* host, TargetResult& target) {
    std::vector<int> xs, ys;
    for (int i = 0; i < kSamples; ++i) {
        uint32_t xy = touchPosition(host);
        if (xy == kNoTouch && !xs.empty())
            break;
        xs.push_back(int16_t(xy >> 16));
        ys.push_back(int16_t(xy & 0xFFFF));
        Gpu_Hal_Sleep(kSamplePauseMs);
    }
    target.touchedX = median(xs);
    target.touchedY = median(ys);
    target.errorPx = std::hypot(target.touchedX - target.x, target.touchedY - target.y);
}

void summarise(VerificationResult& result) {
    double sumOfSquares = 0;
    for (size_t i = 0; i < result.targets.size(); ++i) {
        const double error = result.targets[i].errorPx;
        sumOfSquares += error * error;
        if (error > result.targets[result.worst].errorPx)
            result.worst = i;
    }
    result.maxErrorPx = result.targets[result.worst].errorPx;
    result.rmsErrorPx = std::sqrt(sumOfSquares / double(result.targets.size()));
    result.passed = result.maxErrorPx <= result.thresholdPx;
}

} // namespace

int TargetPlace_Position(int percent, int size) {
    if (percent == 50)
        return size / 2;
    const int inset = int(std::lround(size * (std::min(percent, 100 - percent) / 100.0)));
    return percent < 50 ? inset : size - inset;
}

TargetResult TargetPlace_Target(const TargetPlace& place, int width, int height) {
    return {TargetPlace_Position(place.xPercent, width),
            TargetPlace_Position(place.yPercent, height), 0, 0, 0};
}

QString TargetPlace_Name(const TargetPlace& place, int width, int height) {
    return QStringLiteral("the %1 target (%2, %3)")
        .arg(QLatin1String(place.name))
        .arg(TargetPlace_Position(place.xPercent, width))
        .arg(TargetPlace_Position(place.yPercent, height));
}

double Verification_DefaultMaxErrorPx(int width, int height) {
    return double(std::lround(0.025 * std::hypot(width, height)));
}

QString Verification_TargetName(size_t index, int width, int height) {
    return TargetPlace_Name(kTargets[index], width, height);
}

TargetTap Verification_MeasureTarget(Gpu_Hal_Context_t* host,
                                     const Display_Orientation& orientation, const char* prompt,
                                     uint32_t limitMs, TargetResult& target) {
    Display_TargetScreen(host, int16_t(target.x), int16_t(target.y), prompt, orientation);
    QElapsedTimer clock;
    clock.start();
    // A finger still resting from before must be lifted first.
    if (!waitForTouch(host, false, clock, limitMs) || !waitForTouch(host, true, clock, limitMs))
        return TargetTap::NotTouched;
    sampleTouch(host, target);
    return waitForTouch(host, false, clock, limitMs) ? TargetTap::Measured : TargetTap::NotReleased;
}

int Verification_Run(Gpu_Hal_Context_t* host, const Display_Orientation& orientation,
                     double thresholdPx, uint32_t limitMs, VerificationResult& result) {
    result = VerificationResult{};
    result.thresholdPx = thresholdPx;
    // The frame the targets are drawn in, turned as the panel is.
    const Display_Frame p = orientation.frame();
    TargetTap tap = TargetTap::Measured;
    int waitedOn = 0;
    for (const TargetPlace& t : kTargets) {
        TargetResult target = TargetPlace_Target(t, p.width, p.height);
        tap =
            Verification_MeasureTarget(host, orientation, "Tap the dot to check", limitMs, target);
        if (tap != TargetTap::NotTouched)
            result.targets.push_back(target);
        if (tap != TargetTap::Measured)
            break;
        ++waitedOn;
    }
    // The figures of the targets tapped so far; a verification left unfinished never passes.
    if (!result.targets.empty())
        summarise(result);
    const bool measured = tap == TargetTap::Measured;
    result.passed = result.passed && measured;
    return measured ? -1 : waitedOn;
}
