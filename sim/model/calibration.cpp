// The simulated user: CMD_CALIBRATE's taps, taps on the points other display lists show, and
// the touch registers.

#include "affine.h"
#include "dl_words.h"
#include "model_impl.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace evesim {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kHoldNs = 80 * kMs; // how long the finger stays on a dot
constexpr uint32_t kCalibrationOk = 1;

// The panel's raw touch frame: scaled, offset, turned slightly, x mirrored.
constexpr double kTurnRadians = 1.5 * M_PI / 180.0;
constexpr double kRawSpanX = 900.0, kRawSpanY = 880.0;
constexpr double kRawOriginX = 980.0, kRawOriginY = 70.0;

constexpr int kMisclickPx = 40;         // how far right of the second dot a misclick lands
constexpr uint32_t kMinRadius = 4 * 16; // POINT_SIZE, 1/16 px: smaller points are not targets

} // namespace

Model::Impl::Frame Model::Impl::frame() const {
    Frame f;
    f.panelW = int(memory.rd32(reg.map->addressOr0("REG_HSIZE")) & 0xFFF);
    f.panelH = int(memory.rd32(reg.map->addressOr0("REG_VSIZE")) & 0xFFF);
    // EVE_1 knows only the half turn.
    f.rotate = memory.rd32(reg.rotate) & (config.chip == Chip::EVE_1 ? 1 : 7);
    const bool portrait = f.rotate & 2;
    f.w = portrait ? f.panelH : f.panelW;
    f.h = portrait ? f.panelW : f.panelH;
    return f;
}

void Model::Impl::dotFor(int index, int& x, int& y) const {
    const Frame f = frame();
    static const int fx[3] = {15, 85, 50}, fy[3] = {15, 50, 85};
    x = f.w * fx[index] / 100;
    y = f.h * fy[index] / 100;
}

// Where a point of the program's frame lies on the glass. The scan-out puts it at a point of the
// panel's own raster (rotation 0): bit 0 turns by half, bit 1 by a quarter (portrait), bit 2
// mirrors. The glass frame is the raster turned by half, the orientation the 4.3-inch panel is
// mounted in by default.
void Model::Impl::glassPoint(int x, int y, int& gx, int& gy) const {
    const Frame f = frame();
    const int w = f.panelW, h = f.panelH;
    // Per REG_ROTATE value: whether x and y trade places, then which count from the far edge.
    struct Orientation {
        bool swap, flipX, flipY;
    };
    static constexpr Orientation kOrientations[8] = {
        {false, false, false}, {false, true, true},  {true, true, false},  {true, false, true},
        {false, true, false},  {false, false, true}, {true, false, false}, {true, true, true},
    };
    const Orientation o = kOrientations[f.rotate & 7];
    const int sx = o.swap ? y : x, sy = o.swap ? x : y;
    const int nx = o.flipX ? w - 1 - sx : sx, ny = o.flipY ? h - 1 - sy : sy;
    gx = w - 1 - nx;
    gy = h - 1 - ny;
}

void Model::Impl::rawFor(int x, int y, uint16_t& rx, uint16_t& ry) const {
    const Frame f = frame();
    int gx, gy;
    glassPoint(x, y, gx, gy);
    const double sx = kRawSpanX / std::max(1, f.panelW), sy = kRawSpanY / std::max(1, f.panelH);
    const double c = std::cos(kTurnRadians), s = std::sin(kTurnRadians);
    const double fx = kRawOriginX - sx * (gx * c - gy * s);
    const double fy = kRawOriginY + sy * (gx * s + gy * c);
    rx = static_cast<uint16_t>(std::clamp(std::lround(fx), 0L, 1023L));
    ry = static_cast<uint16_t>(std::clamp(std::lround(fy), 0L, 1023L));
}

void Model::Impl::showDot(int index) {
    updateSwapAt(co.clock);
    int x, y;
    dotFor(index, x, y);
    const uint32_t words[] = {
        dl::colorRgb(0xFFFFFF),
        dl::pointSize(20 * 16),
        dl::begin(dl::POINTS),
        dl::vertex2f(x * 16, y * 16),
        dl::end(),
        dl::display(),
    };
    if (co.dl + sizeof words > kDisplayListSize) {
        fault("display list overflow");
        return;
    }
    // Drawn after what the host has built so far, without moving the list's end.
    for (size_t i = 0; i < std::size(words); ++i)
        memory.wr32(memory.map.ramDL + co.dl + 4 * uint32_t(i), words[i]);
    requestSwap(2, co.clock);
}

// The tap delay runs from a dot's appearance until the finger has left it again, so that a user's
// time per dot is the delay itself; a delay shorter than the touch only postpones the touch.
static uint64_t pressDelayNs(const ModelConfig& config) {
    const uint64_t delay = uint64_t(config.tapDelayMs) * kMs;
    return delay > kHoldNs ? delay - kHoldNs : delay;
}

void Model::Impl::startCalibration() {
    touch.taps.clear();
    touch.calStep = 0;
    touch.touching = false;
    touch.tap = Touch::Tap::None; // the calibration takes the finger
    ++touch.calibrations;
    showDot(0);
    co.waitUntil = config.user == UserMode::Never ? std::numeric_limits<uint64_t>::max()
                                                  : co.clock + pressDelayNs(config);
}

bool Model::Impl::continueCalibration() {
    for (;;) {
        if (co.waitUntil > now) {
            co.clock = std::max(co.clock, now);
            return false;
        }
        co.clock = std::max(co.clock, co.waitUntil);
        const int index = touch.calStep / 2;
        if (touch.calStep % 2 == 0) {
            int x, y;
            dotFor(index, x, y);
            if (config.user == UserMode::Bad) {
                dotFor(0, x, y); // every tap lands on the first spot
                rawFor(x, y, touch.rawX, touch.rawY);
                dotFor(index, x, y);
            } else {
                int aimX = x, aimY = y;
                const bool misclick =
                    config.user == UserMode::Misclick ||
                    (config.user == UserMode::MisclickOnce && touch.calibrations == 1);
                if (misclick && index == 1)
                    aimX += kMisclickPx;
                aim(aimX, aimY);
                rawFor(aimX, aimY, touch.rawX, touch.rawY);
                touch.rawX = uint16_t(touch.rawX + random.range(-2, 2));
                touch.rawY = uint16_t(touch.rawY + random.range(-2, 2));
            }
            touch.touching = true;
            touchRegisters();
            touch.taps.push_back({x, y, touch.rawX, touch.rawY});
            char line[96];
            std::snprintf(line, sizeof line, "CAL TAP %d %d %d %u %u", index, x, y, touch.rawX,
                          touch.rawY);
            trace(line);
            co.waitUntil = co.clock + kHoldNs;
            ++touch.calStep;
            continue;
        }
        touch.touching = false;
        touchRegisters();
        ++touch.calStep;
        if (index < 2) {
            showDot(index + 1);
            if (co.faulted)
                return false;
            co.waitUntil = co.clock + pressDelayNs(config);
            continue;
        }
        double px[3], py[3], qx[3], qy[3], m[6];
        for (int i = 0; i < 3; ++i) {
            px[i] = touch.taps[i].rawX;
            py[i] = touch.taps[i].rawY;
            qx[i] = touch.taps[i].dotX;
            qy[i] = touch.taps[i].dotY;
        }
        // Taps closer together than a few raw units cannot be told from noise.
        const double a =
            std::fabs((px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]));
        uint32_t result = 0;
        if (a >= 100.0) {
            solveAffine(px, py, qx, qy, m, 0.0);
            for (int i = 0; i < 6; ++i)
                putReg(reg.transform[i], uint32_t(int32_t(std::lround(m[i] * 65536.0))));
            result = kCalibrationOk;
        }
        writeResult(0, result);
        char line[160];
        std::snprintf(line, sizeof line, "CAL RESULT %u 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X",
                      result, memory.rd32(reg.transform[0]), memory.rd32(reg.transform[1]),
                      memory.rd32(reg.transform[2]), memory.rd32(reg.transform[3]),
                      memory.rd32(reg.transform[4]), memory.rd32(reg.transform[5]));
        trace(line);
        finishCommand();
        return true;
    }
}

void Model::Impl::aim(int& x, int& y) {
    if (config.tapErrorPx == 0)
        return;
    // Uniform over the disc of that radius.
    const double u = double(random.next() >> 11) / double(1ull << 53);
    const double angle = double(random.next() >> 11) / double(1ull << 53) * 2 * M_PI;
    const double r = config.tapErrorPx * std::sqrt(u);
    x = int(std::lround(x + r * std::cos(angle)));
    y = int(std::lround(y + r * std::sin(angle)));
}

namespace {

struct ShownPoint {
    bool found = false;
    double x = 0, y = 0; // pixels
};

// The last vertex drawn as a point, as the display list places it; a target only when it is at
// least kMinRadius.
ShownPoint lastPoint(const std::vector<uint32_t>& list) {
    ShownPoint last;
    uint32_t pointSize = 16, frac = 4; // the list's defaults: 1 px, 1/16 px vertex units
    int32_t translateX = 0, translateY = 0;
    bool points = false;
    for (const uint32_t w : list) {
        const uint32_t kind = w >> 30;
        if (kind == 1 || kind == 2) { // VERTEX2F, VERTEX2II
            if (points) {
                last.found = pointSize >= kMinRadius;
                if (kind == 1) {
                    last.x = (dl::signExtend(w >> 15, 15) * 16.0 / (1 << frac) + translateX) / 16.0;
                    last.y = (dl::signExtend(w, 15) * 16.0 / (1 << frac) + translateY) / 16.0;
                } else {
                    last.x = (w >> 21 & 0x1FF) + translateX / 16.0;
                    last.y = (w >> 12 & 0x1FF) + translateY / 16.0;
                }
            }
            continue;
        }
        switch (w >> 24) {
        case dl::DISPLAY:
            return last;
        case dl::POINT_SIZE:
            pointSize = w & 0x1FFF;
            break;
        case dl::BEGIN:
            points = (w & 0xF) == dl::POINTS;
            break;
        case dl::END:
            points = false;
            break;
        case dl::VERTEX_FORMAT:
            frac = w & 7;
            break;
        case dl::VERTEX_TRANSLATE_X:
            translateX = dl::signExtend(w, 17);
            break;
        case dl::VERTEX_TRANSLATE_Y:
            translateY = dl::signExtend(w, 17);
            break;
        }
    }
    return last;
}

} // namespace

void Model::Impl::userSeesList(uint64_t shownAt) {
    // A list shown while the finger is down is not tapped: it is lifted first, as people do.
    if (config.user == UserMode::Never || co.wait == Wait::Calibrate ||
        touch.tap == Touch::Tap::Down)
        return;
    touch.tap = Touch::Tap::None;
    const ShownPoint p = lastPoint(display.shown); // just taken from RAM_DL
    if (!p.found)
        return;
    touch.tapX = int(std::lround(p.x));
    touch.tapY = int(std::lround(p.y));
    aim(touch.tapX, touch.tapY);
    touch.tapAt = shownAt + pressDelayNs(config);
    touch.tap = Touch::Tap::Planned;
}

void Model::Impl::updateUser() {
    if (touch.tap == Touch::Tap::Planned && now >= touch.tapAt) {
        if (co.wait == Wait::Calibrate) {
            touch.tap = Touch::Tap::None;
            return;
        }
        rawFor(touch.tapX, touch.tapY, touch.rawX, touch.rawY);
        touch.touching = true;
        touchRegisters();
        char line[96];
        std::snprintf(line, sizeof line, "TOUCH DOWN %d %d %u %u", touch.tapX, touch.tapY,
                      touch.rawX, touch.rawY);
        trace(line);
        touch.tap = Touch::Tap::Down;
        touch.tapAt += kHoldNs;
    }
    if (touch.tap == Touch::Tap::Down && now >= touch.tapAt) {
        touch.touching = false;
        touchRegisters();
        trace("TOUCH UP");
        touch.tap = Touch::Tap::None;
    }
}

// Written when the finger goes down or up, so that between those the registers hold whatever
// was last put there (a test may play the touch engine itself).
void Model::Impl::touchRegisters() {
    if (!touch.touching) {
        putReg(reg.touchRawXY, 0xFFFFFFFF);
        putReg(reg.touchScreenXY, 0x80008000);
        putReg(reg.touchRz, 32767);
        putReg(reg.touchTag, 0);
        putReg(reg.touchTagXY, 0);
        return;
    }
    int64_t t[6];
    for (int i = 0; i < 6; ++i)
        t[i] = int32_t(memory.rd32(reg.transform[i]));
    const int64_t sx = (t[0] * touch.rawX + t[1] * touch.rawY + t[2]) >> 16;
    const int64_t sy = (t[3] * touch.rawX + t[4] * touch.rawY + t[5]) >> 16;
    putReg(reg.touchRawXY, uint32_t(touch.rawX) << 16 | touch.rawY);
    putReg(reg.touchScreenXY, uint32_t(uint16_t(sx)) << 16 | uint16_t(sy));
    putReg(reg.touchRz, 300);
    // The tag is the tag buffer's under the finger, as the panel shows it now.
    uint8_t tag = 0;
    if (!display.shown.empty()) {
        const render::Image& shown = renderShown();
        if (sx >= 0 && sy >= 0 && sx < int64_t(shown.width) && sy < int64_t(shown.height))
            tag = shown.tagAt(uint32_t(sx), uint32_t(sy));
    }
    putReg(reg.touchTag, tag);
    putReg(reg.touchTagXY, uint32_t(uint16_t(sx)) << 16 | uint16_t(sy));
}

} // namespace evesim
