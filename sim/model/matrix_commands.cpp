// The coprocessor's bitmap matrix: LOADIDENTITY, TRANSLATE, SCALE, ROTATE, ROTATEAROUND,
// BITMAP_TRANSFORM, SETMATRIX (into the display list), GETMATRIX, and COLDSTART's reset of it.

#include "affine.h"
#include "command_handlers.h"
#include "dl_words.h"

#include <cmath>

namespace evesim {

namespace {

// Keeps a 2 x 3 affine matrix in m.co.matrix as doubles, in the order a b c; d e f. The transform
// commands multiply it on the right through post, so the latest one acts on a point first.
// setMatrix sends the inverse to the display list, while getMatrix returns the matrix itself in
// the command's result slots. fixed reads a word as signed 16.16: 0x00018000 is 1.5.
double fixed(uint32_t word) {
    return int32_t(word) / 65536.0;
}

// The matrix times (a b c; d e f).
void post(Model::Impl& m, double a, double b, double c, double d, double e, double f) {
    double* x = m.co.matrix;
    // All six values are computed before the copy, since each row's terms need the old matrix.
    const double r[6] = {x[0] * a + x[1] * d, x[0] * b + x[1] * e, x[0] * c + x[1] * f + x[2],
                         x[3] * a + x[4] * d, x[3] * b + x[4] * e, x[3] * c + x[4] * f + x[5]};
    std::copy(r, r + 6, x);
}

void rotateBy(Model::Impl& m, uint32_t angle) {
    // A full turn is 65536 units, so 0x4000 is 90 degrees.
    const double t = double(int32_t(angle)) * 2.0 * M_PI / 65536.0;
    post(m, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0);
}

void loadIdentity(Model::Impl& m, const CommandCall&) {
    std::fill(m.co.matrix, m.co.matrix + 6, 0.0);
    m.co.matrix[0] = m.co.matrix[4] = 1.0;
}

// The coprocessor's state as after reset: the matrix and the widget colours.
void coldStart(Model::Impl& m, const CommandCall& c) {
    loadIdentity(m, c);
    m.widgets.defaults();
}

void translate(Model::Impl& m, const CommandCall& c) {
    post(m, 1, 0, fixed(c.args[0]), 0, 1, fixed(c.args[1]));
}

void scale(Model::Impl& m, const CommandCall& c) {
    post(m, fixed(c.args[0]), 0, 0, 0, fixed(c.args[1]), 0);
}

void rotate(Model::Impl& m, const CommandCall& c) {
    rotateBy(m, c.args[0]);
}

void rotateAround(Model::Impl& m, const CommandCall& c) {
    // The centre is in whole units, unlike translate's 16.16 offsets; only the scale is 16.16.
    const double x = int32_t(c.args[0]), y = int32_t(c.args[1]), s = fixed(c.args[3]);
    // Read from the last step back: a point is moved by (-x, -y), scaled, rotated and moved back,
    // which leaves (x, y) fixed.
    post(m, 1, 0, x, 0, 1, y);
    rotateBy(m, c.args[2]);
    post(m, s, 0, 0, 0, s, 0);
    post(m, 1, 0, -x, 0, 1, -y);
}

void bitmapTransform(Model::Impl& m, const CommandCall& c) {
    double t[6];
    const bool ok = solveAffineFromWords(c.args, 65536.0, t);
    // Without a solution the matrix keeps its value and the result is 0.
    if (ok)
        std::copy(t, t + 6, m.co.matrix);
    m.writeResult(12, ok ? 0xFFFFFFFF : 0);
}

// The bitmap transform maps screen to bitmap: the inverse of the current matrix.
void setMatrix(Model::Impl& m, const CommandCall&) {
    const double* x = m.co.matrix;
    const double det = x[0] * x[4] - x[1] * x[3];
    double inv[6] = {1, 0, 0, 0, 1, 0};
    // A matrix with no inverse, such as after a scale by 0, yields the identity instead of a
    // division by zero.
    if (std::fabs(det) > 1e-12) {
        inv[0] = x[4] / det;
        inv[1] = -x[1] / det;
        inv[3] = -x[3] / det;
        inv[4] = x[0] / det;
        // Uses the inverted 2 x 2 part, so it comes after it; a pure shift by 10 gives -10.
        inv[2] = -(inv[0] * x[2] + inv[1] * x[5]);
        inv[5] = -(inv[3] * x[2] + inv[4] * x[5]);
    }
    for (int i = 0; i < 6; ++i) {
        // Rounded to 8 fraction bits: a scale of 2 inverts to 0.5 and is sent as 128.
        const int32_t v = int32_t(std::lround(inv[i] * 256.0));
        m.appendDl(dl::bitmapTransform(uint32_t(i), v));
    }
}

void getMatrix(Model::Impl& m, const CommandCall&) {
    for (uint32_t i = 0; i < 6; ++i)
        m.writeResult(i, uint32_t(toFixed(m.co.matrix[i])));
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::LoadIdentity, .run = loadIdentity},
    {.op = Op::ColdStart, .run = coldStart},
    {.op = Op::Translate, .run = translate},
    {.op = Op::Scale, .run = scale},
    {.op = Op::Rotate, .run = rotate},
    {.op = Op::RotateAround, .run = rotateAround},
    {.op = Op::BitmapTransform, .run = bitmapTransform},
    {.op = Op::SetMatrix, .run = setMatrix},
    {.op = Op::GetMatrix, .run = getMatrix},
};

} // namespace

std::span<const CommandHandler> matrixCommands() {
    return kHandlers;
}

} // namespace evesim
