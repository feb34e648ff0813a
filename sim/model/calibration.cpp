// CMD_CALIBRATE (its dots, the taps the simulated user makes on them and the map solved from
// them), the display lists the user is shown, and the touch engine: raw values and registers.

#include "affine.h"
#include "dl_words.h"
#include "model_impl.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace evesim {

namespace {

constexpr uint32_t kCalibrationOk = 1;

// The panel's raw touch frame: scaled, offset, turned slightly, x mirrored.
constexpr double kTurnRadians = 1.5 * M_PI / 180.0;
constexpr double kRawSpanX = 900.0, kRawSpanY = 880.0;
constexpr double kRawOriginX = 980.0, kRawOriginY = 70.0;

// The touch engine's reading of a calibration tap wobbles by this many raw units either way.
constexpr int kCalibrationJitterRaw = 2;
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

void Model::Impl::startCalibration() {
    touch.taps.clear();
    touch.calStep = 0;
    touch.touching = false;
    user.calibrationBegins(); // the calibration takes the finger
    showDot(0);
    co.waitUntil = config.user == UserMode::Never ? std::numeric_limits<uint64_t>::max()
                                                  : co.clock + user.pressDelayNs(config);
}

// The finger on dot `index` where the user says it lands, as the touch engine reads it.
void Model::Impl::tapCalibrationDot(int index) {
    int x, y, firstX, firstY;
    dotFor(index, x, y);
    dotFor(0, firstX, firstY);
    const Spot at = user.landsOnDot(config, random, index, {x, y}, {firstX, firstY});
    rawFor(at.x, at.y, touch.rawX, touch.rawY);
    touch.rawX = uint16_t(touch.rawX + random.range(-kCalibrationJitterRaw, kCalibrationJitterRaw));
    touch.rawY = uint16_t(touch.rawY + random.range(-kCalibrationJitterRaw, kCalibrationJitterRaw));
    touch.touching = true;
    touchRegisters();
    touch.taps.push_back({x, y, touch.rawX, touch.rawY});
    char line[96];
    std::snprintf(line, sizeof line, "CAL TAP %d %d %d %u %u", index, x, y, touch.rawX, touch.rawY);
    trace(line);
}

// The map through the three taps into the transform registers, and the result word.
void Model::Impl::solveCalibration() {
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
}

bool Model::Impl::continueCalibration() {
    for (;;) {
        if (co.waitUntil > now) {
            co.clock = std::max(co.clock, now);
            return false;
        }
        co.clock = std::max(co.clock, co.waitUntil);
        const int index = touch.calStep / 2;
        ++touch.calStep;
        if (touch.calStep % 2 == 1) {
            tapCalibrationDot(index);
            co.waitUntil = co.clock + User::kHoldNs;
            continue;
        }
        touch.touching = false;
        touchRegisters();
        if (index < 2) {
            showDot(index + 1);
            if (co.faulted)
                return false;
            co.waitUntil = co.clock + user.pressDelayNs(config);
            continue;
        }
        solveCalibration();
        finishCommand();
        return true;
    }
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

bool Model::Impl::transformIsIdentity() const {
    static constexpr uint32_t kIdentity[6] = {0x10000, 0, 0, 0, 0x10000, 0};
    for (int i = 0; i < 6; ++i) {
        if (memory.rd32(reg.transform[i]) != kIdentity[i])
            return false;
    }
    return true;
}

void Model::Impl::userSeesList(uint64_t shownAt) {
    if (co.wait == Wait::Calibrate || !user.looksAtNewLists(config))
        return;
    user.forgetTap();
    const ShownPoint p = lastPoint(display.shown); // just taken from RAM_DL
    if (!p.found)
        return;
    user.seesTarget(config, random, {int(std::lround(p.x)), int(std::lround(p.y))},
                    transformIsIdentity(), shownAt);
}

void Model::Impl::updateUser() {
    Spot at;
    for (User::Move move; (move = user.moveBy(now, at)) != User::Move::None;) {
        touch.touching = move == User::Move::Down;
        if (touch.touching)
            rawFor(at.x, at.y, touch.rawX, touch.rawY);
        touchRegisters();
        if (!touch.touching) {
            trace("TOUCH UP");
            continue;
        }
        char line[96];
        std::snprintf(line, sizeof line, "TOUCH DOWN %d %d %u %u", at.x, at.y, touch.rawX,
                      touch.rawY);
        trace(line);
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
