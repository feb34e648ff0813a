// Widgets and images in the model, on one core: the time to draw a 480 × 272 screen of 30 widgets
// (what the panel shows after the coprocessor has expanded them), and LOADIMAGE's decoding of a
// 480 × 272 photo-like JPEG (quality 90, 4:2:0) into RGB565. Not a test: it reports figures (the
// median and the slowest of the runs).

#include "encode_image.h"
#include "figure.h"
#include "host.h"
#include "image_decode.h"
#include "sample_photo.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace evesim;

namespace {

uint32_t pair(int32_t lo, int32_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

void add(std::vector<uint32_t>& to, std::initializer_list<uint32_t> words,
         const std::string& s = "", bool string = false) {
    to.insert(to.end(), words);
    if (string)
        for (uint32_t w : test::stringWords(s))
            to.push_back(w);
}

// The commands of a screen of 30 widgets over a gradient.
std::vector<uint32_t> widgetScreen() {
    using test::cmd;
    std::vector<uint32_t> w = {cmd(0x00), 0x02000000, 0x26000007};
    add(w, {cmd(0x0B), pair(0, 0), 0x203060, pair(0, 271), 0x000010}); // GRADIENT
    add(w, {0x04FFFFFF});
    for (int i = 0; i < 7; ++i) // BUTTON
        add(w, {cmd(0x0D), pair(10 + 66 * i, 8), pair(60, 30), pair(27, i % 2 ? 0x100 : 0)},
            "B" + std::to_string(i), true);
    for (int i = 0; i < 2; ++i) // KEYS
        add(w, {cmd(0x0E), pair(10, 46 + 34 * i), pair(220, 28), pair(26, i ? 'k' : 0)},
            i ? "hijklmn" : "1234567", true);
    for (int i = 0; i < 4; ++i) { // PROGRESS, SLIDER
        add(w, {cmd(0x0F), pair(10, 120 + 16 * i), pair(100, 8), pair(0, 20 * i + 10), 100});
        add(w, {cmd(0x10), pair(130, 120 + 16 * i), pair(100, 8), pair(0, 25 * i + 5), 100});
    }
    for (int i = 0; i < 2; ++i) // SCROLLBAR
        add(w, {cmd(0x11), pair(10 + 120 * i, 190), pair(100, 10), pair(0, 30), pair(20, 100)});
    for (int i = 0; i < 3; ++i) // TOGGLE
        add(w, {cmd(0x12), pair(10 + 80 * i, 220), pair(50, 26), pair(0, i ? 65535 : 0)},
            "off\xFFon", true);
    for (int i = 0; i < 2; ++i) { // GAUGE, CLOCK
        add(w,
            {cmd(0x13), pair(290 + 100 * i, 100), pair(45, 0), pair(5, 4), pair(30 + 40 * i, 100)});
        add(w,
            {cmd(0x14), pair(290 + 100 * i, 210), pair(45, 0), pair(10, 10 + 20 * i), pair(30, 0)});
    }
    for (int i = 0; i < 3; ++i) // DIAL
        add(w, {cmd(0x2D), pair(270 + 25 * i, 250), pair(10, 0), uint32_t(0x3000 * i)});
    add(w, {0x00000000, cmd(0x01)}); // DISPLAY, SWAP
    return w;
}

void benchWidgets() {
    test::Host h;
    h.wake();
    h.panel();
    h.send(widgetScreen());
    if (!h.waitIdle()) {
        std::fprintf(stderr, "bench_widgets: the widget screen did not run\n");
        return;
    }
    h.model.advance(30'000'000);
    const uint32_t words = h.read32(h.reg("REG_CMD_DL")) / 4;
    h.model.picture(); // the buffers are allocated once
    const std::string screen =
        "30 widgets at 480 x 272 (" + std::to_string(words) + " display-list words)";
    Bench_Timed(screen, 200, [&] { h.model.picture(); });
    Bench_Figure((screen + ", goal").c_str(), 3, "ms (less than)");
}

void benchJpeg() {
    test::JpegParams params;
    params.width = 480;
    params.height = 272;
    params.rgb = test::samplePhoto(params.width, params.height);
    params.quality = 90;
    params.fullChroma = false;
    const std::vector<uint8_t> jpeg = test::encodeJpeg(params);
    DecodedImage out;
    const std::string image =
        "JPEG 480 x 272 (" + std::to_string(jpeg.size()) + " bytes) decoded to RGB565";
    Bench_Timed(image, 101, [&] {
        if (!decodeJpeg(jpeg, false, 1u << 20, out).empty())
            std::fprintf(stderr, "bench_widgets: decoding failed\n");
    });
    Bench_Figure((image + ", goal").c_str(), 10, "ms (less than)");
}

} // namespace

int main() {
    benchWidgets();
    benchJpeg();
    return 0;
}
