#include "point_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Taps whose raw positions stray less than this from one line (RMS, raw units) cannot fix the
// map across it: the touch engine's own noise is about that large.
const double kMinSpreadRaw = 0.5;

const char* const kNames = "ABCDEF";

// The least-squares map, or none when the raw positions do not span a plane.
std::optional<std::array<double, 6>> solve(const std::vector<FitTap>& taps, QString* why) {
    const double n = double(taps.size());
    if (taps.size() < 3) {
        if (why)
            *why = QStringLiteral("%1 taps cannot fix an affine map; it takes three at least")
                       .arg(taps.size());
        return std::nullopt;
    }
    double mx = 0, my = 0;
    for (const FitTap& t : taps) {
        mx += t.rawX;
        my += t.rawY;
    }
    mx /= n;
    my /= n;
    // Centred first: raw positions near 1000 would otherwise cost the normal equations most of
    // their digits.
    double sxx = 0, syy = 0, sxy = 0;
    for (const FitTap& t : taps) {
        sxx += (t.rawX - mx) * (t.rawX - mx);
        syy += (t.rawY - my) * (t.rawY - my);
        sxy += (t.rawX - mx) * (t.rawY - my);
    }
    const double det = sxx * syy - sxy * sxy;
    // The spread across the line that fits the raw positions best: the smaller eigenvalue.
    const double half = (sxx + syy) / 2;
    const double thinnest = half - std::sqrt(std::max(0.0, half * half - det));
    if (det <= 0 || std::sqrt(std::max(0.0, thinnest) / n) < kMinSpreadRaw) {
        if (why)
            *why = QStringLiteral("the taps' raw positions lie on one line or at one point, so "
                                  "the map across it cannot be known (determinant 0)");
        return std::nullopt;
    }
    std::array<double, 6> m{};
    for (int axis = 0; axis < 2; ++axis) {
        double mean = 0;
        for (const FitTap& t : taps)
            mean += axis == 0 ? t.targetX : t.targetY;
        mean /= n;
        double bx = 0, by = 0;
        for (const FitTap& t : taps) {
            const double q = (axis == 0 ? t.targetX : t.targetY) - mean;
            bx += (t.rawX - mx) * q;
            by += (t.rawY - my) * q;
        }
        const double a = (bx * syy - by * sxy) / det;
        const double b = (by * sxx - bx * sxy) / det;
        m[size_t(3 * axis)] = a;
        m[size_t(3 * axis + 1)] = b;
        m[size_t(3 * axis + 2)] = mean - a * mx - b * my;
    }
    return m;
}

double distance(const std::array<double, 6>& m, const FitTap& t) {
    const double x = m[0] * t.rawX + m[1] * t.rawY + m[2];
    const double y = m[3] * t.rawX + m[4] * t.rawY + m[5];
    return std::hypot(x - t.targetX, y - t.targetY);
}

} // namespace

PointFit PointFit_Fit(const std::vector<FitTap>& taps, int width, int height) {
    PointFit fit;
    std::optional<std::array<double, 6>> m = solve(taps, &fit.refused);
    if (!m)
        return fit;
    fit.coefficients = *m;
    for (size_t i = 0; i < 6; ++i) {
        // The controller drops the fraction of its sums: half a pixel more on the offsets makes
        // that a rounding to the nearest pixel.
        const double value = (*m)[i] + (i == 2 || i == 5 ? 0.5 : 0.0);
        const double word = std::round(value * 65536.0);
        if (word < double(std::numeric_limits<int32_t>::min()) ||
            word > double(std::numeric_limits<int32_t>::max())) {
            fit.refused = QStringLiteral("coefficient %1 would be %2, beyond the -32768 to 32768 "
                                         "the registers hold")
                              .arg(QLatin1Char(kNames[i]))
                              .arg(value, 0, 'g', 6);
            return fit;
        }
        fit.registers[i] = uint32_t(int32_t(word));
    }
    double squares = 0;
    for (const FitTap& t : taps) {
        const double r = distance(*m, t);
        fit.residualsPx.push_back(r);
        squares += r * r;
    }
    fit.rmsResidualPx = std::sqrt(squares / double(taps.size()));
    fit.refused = Transform_Describe(fit.registers, width, height).unusable;
    return fit;
}

double PointFit_DisagreementBoundPx(int width, int height) {
    // Not pushed up by the rounding of an exact product: 14 px on 320 x 240, not 15.
    return std::ceil(0.035 * std::hypot(width, height) - 1e-9);
}

std::vector<TapAgreement> PointFit_Agreement(const std::vector<FitTap>& taps) {
    std::vector<TapAgreement> agreement;
    if (taps.size() < 5)
        return agreement;
    const double none = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < taps.size(); ++i) {
        std::vector<FitTap> others = taps;
        others.erase(others.begin() + std::ptrdiff_t(i));
        std::optional<std::array<double, 6>> m = solve(others, nullptr);
        if (!m) {
            agreement.push_back({none, none});
            continue;
        }
        double worst = 0;
        for (const FitTap& t : others)
            worst = std::max(worst, distance(*m, t));
        agreement.push_back({distance(*m, taps[i]), worst});
    }
    return agreement;
}

std::vector<size_t> PointFit_Disagreeing(const std::vector<FitTap>& taps, double boundPx) {
    const std::vector<TapAgreement> agreement = PointFit_Agreement(taps);
    std::vector<size_t> beyond;
    size_t worst = 0;
    for (size_t i = 0; i < agreement.size(); ++i) {
        if (agreement[i].leftOutPx > agreement[worst].leftOutPx)
            worst = i;
        if (agreement[i].leftOutPx > boundPx && agreement[i].othersWorstPx <= boundPx / 2)
            beyond.push_back(i);
    }
    if (agreement.empty() || agreement[worst].leftOutPx <= boundPx)
        return {};
    if (beyond.empty())
        return {worst};
    std::stable_sort(beyond.begin(), beyond.end(), [&agreement](size_t a, size_t b) {
        return agreement[a].othersWorstPx < agreement[b].othersWorstPx;
    });
    return beyond;
}
