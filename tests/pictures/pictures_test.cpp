// The product's own screens as the simulated panel shows them, through the real binaries under
// evesim --screenshot and --frames: where the text and the dots are, in which font, and the logo
// against the layout of its artwork.

#include "../support/png_read.h"
#include "../support/run_process.h"
#include "../support/trace.h"
#include "rom_fonts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 480, kHeight = 272, kCentreX = 240, kCentreY = 136;

struct SimRun {
    ProcessOutcome outcome;
    std::string trace;
    fs::path dir;
};

// evesim [options] --trace --screenshot --frames -- program, in a directory of its own.
SimRun runUnderEvesim(const std::string& program, std::vector<std::string> options,
                      const std::vector<std::string>& programArgs = {}) {
    static int serial = 0;
    SimRun run;
    run.dir = fs::temp_directory_path() /
              ("evesim-pictures-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(run.dir);
    fs::create_directories(run.dir / "config");
    options.insert(options.begin(),
                   {"--trace", (run.dir / "trace").string(), "--screenshot",
                    (run.dir / "shot.png").string(), "--frames", (run.dir / "frames").string()});
    run.outcome = runCaptured(eve_test::evesimCommand(EVESIM_BIN, options, program, programArgs),
                              run.dir, {"XDG_CONFIG_HOME=" + (run.dir / "config").string()});
    run.trace = slurpFile(run.dir / "trace");
    return run;
}

std::vector<TraceEvent> traceLines(const std::string& trace, const std::string& keyword) {
    return Trace_OfKind(Trace_Parse(trace), keyword);
}

// The ink of light text on the black panel inside a box: its bounding box.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; // inclusive
    bool empty() const { return x1 < 0; }
    int width() const { return x1 - x0 + 1; }
};

Box inkBox(const PngPicture& p, int bx0, int by0, int bx1, int by1) {
    Box b;
    for (int y = std::max(0, by0); y < std::min<int>(p.height, by1); ++y)
        for (int x = std::max(0, bx0); x < std::min<int>(p.width, bx1); ++x)
            if (p.at(x, y)[1] > 64) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

int advance(int font, const std::string& text) {
    int w = 0;
    for (unsigned char c : text)
        w += evesim::fonts::kRomFonts[font - 16].widths[c];
    return w;
}

// Text the program centres on (x, y), (240, y) unless said: the ink lies inside the font's cell
// centred there, its horizontal middle within two pixels of x, and it is as wide as the font
// makes the string (less the side bearings of its first and last glyph).
void expectCentredText(const Box& ink, int font, const std::string& text, int y = kCentreY,
                       int x = kCentreX) {
    const int cellHeight = int(evesim::fonts::kRomFonts[font - 16].height);
    ASSERT_FALSE(ink.empty()) << text << ": no ink";
    EXPECT_NEAR((ink.x0 + ink.x1 + 1) / 2.0, x, 2.0) << text;
    EXPECT_GE(ink.y0, y - cellHeight / 2) << text;
    EXPECT_LT(ink.y1, y - cellHeight / 2 + cellHeight) << text;
    const int w = advance(font, text);
    EXPECT_LE(ink.width(), w) << text;
    EXPECT_GE(ink.width(), w - 6) << text << " in font " << font;
    EXPECT_GT(ink.y1 - ink.y0, cellHeight / 2) << text;
}

struct Dot {
    int x, y;
};

// The dot a CAL TAP line places, in the program's frame.
Dot dotOf(const TraceEvent& tap) {
    return {int(Trace_Number(tap.fields.at(2))), int(Trace_Number(tap.fields.at(3)))};
}

void expectDot(const PngPicture& p, Dot d) {
    EXPECT_EQ(p.at(d.x, d.y)[0], 255) << "dot centre " << d.x << ", " << d.y;
    EXPECT_EQ(p.at(d.x + 18, d.y)[0], 255) << "inside the radius of 20";
    EXPECT_EQ(p.at(d.x, d.y - 18)[0], 255);
    EXPECT_EQ(p.at(d.x + 22, d.y)[0], 0) << "outside the radius of 20";
    EXPECT_EQ(p.at(d.x, d.y + 22)[0], 0);
}

} // namespace

class CalibrationPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(CalibrationPictures, PromptAndEachDotWhereTheTraceSaysThenWellDone) {
    const SimRun run = runUnderEvesim(QX_BIN, {"--chip", GetParam()});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::vector<TraceEvent> frames = traceLines(run.trace, "FRAME");
    // The bring-up's list, one per dot, the closing screen.
    ASSERT_EQ(frames.size(), 5u) << run.trace.substr(0, 2000);
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05zu.png", i + 1);
        EXPECT_NE(frames[i].text.find(" FRAME " + std::to_string(i + 1) + " "), std::string::npos);
        EXPECT_NE(frames[i].text.find((run.dir / "frames" / name).string()), std::string::npos);
        EXPECT_TRUE(fs::exists(run.dir / "frames" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(run.dir / "frames" / "frame-00006.png"));

    std::vector<Dot> dots;
    for (const TraceEvent& cal : traceLines(run.trace, "CAL"))
        if (cal.fields.at(0) == "TAP")
            dots.push_back(dotOf(cal));
    ASSERT_EQ(dots.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("dot " + std::to_string(i));
        const PngPicture p = readPng(
            (run.dir / "frames" / ("frame-0000" + std::to_string(i + 2) + ".png")).string());
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.width, unsigned(kWidth));
        ASSERT_EQ(p.height, unsigned(kHeight));
        expectDot(p, dots[size_t(i)]);
        // The prompt is still there, in font 26, between the first and the second dot's column.
        expectCentredText(inkBox(p, 100, 110, 380, 160), 26, "Please tap on a dot");
    }

    const PngPicture closing = readPng((run.dir / "shot.png").string());
    ASSERT_TRUE(closing.ok);
    const Box all = inkBox(closing, 0, 0, kWidth, kHeight);
    expectCentredText(all, 27, "Well Done!!");
    EXPECT_EQ(readPng((run.dir / "frames" / "frame-00005.png").string()).rgb, closing.rgb)
        << "the screenshot is the last frame shown";
    fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(Chips, CalibrationPictures, ::testing::Values("EVE_1", "EVE_2", "EVE_3"));

// Other panels and orientations: the picture is the program's frame (turned for a portrait
// orientation), the first dot where the trace says, the prompt and the closing text centred on it
// in the panel's fonts.
struct PanelPicture {
    const char* label;
    std::vector<std::string> options, programArgs;
    int width, height;
    int promptFont, textFont;
};

void PrintTo(const PanelPicture& c, std::ostream* os) {
    *os << c.label;
}

class PanelPictures : public ::testing::TestWithParam<PanelPicture> {};

TEST_P(PanelPictures, CentreThePromptAndTheClosingTextOnThatPanel) {
    const PanelPicture& c = GetParam();
    const SimRun run = runUnderEvesim(QX_BIN, c.options, c.programArgs);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::vector<TraceEvent> taps = traceLines(run.trace, "CAL");
    ASSERT_FALSE(taps.empty());
    ASSERT_EQ(taps.front().fields.at(0), "TAP");
    const Dot first = dotOf(taps.front());

    const int cx = c.width / 2, cy = c.height / 2;
    const PngPicture prompt = readPng((run.dir / "frames" / "frame-00002.png").string());
    ASSERT_TRUE(prompt.ok);
    ASSERT_EQ(prompt.width, unsigned(c.width));
    ASSERT_EQ(prompt.height, unsigned(c.height));
    expectDot(prompt, first);
    // Between the first dot (15 % in) and the frame's lower edge, the prompt alone.
    const int cell = int(evesim::fonts::kRomFonts[c.promptFont - 16].height);
    expectCentredText(inkBox(prompt, 0, cy - cell, c.width, cy + cell), c.promptFont,
                      "Please tap on a dot", cy, cx);

    const PngPicture closing = readPng((run.dir / "shot.png").string());
    ASSERT_TRUE(closing.ok);
    ASSERT_EQ(closing.width, unsigned(c.width));
    expectCentredText(inkBox(closing, 0, 0, c.width, c.height), c.textFont, "Well Done!!", cy, cx);
    fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelPictures,
    ::testing::Values(
        PanelPicture{"EVE_1_3inch5", {"--chip", "EVE_1"}, {"--panel", "3.5"}, 320, 240, 26, 27},
        PanelPicture{"EVE_3_7inch", {"--chip", "EVE_3"}, {"--panel", "7"}, 800, 480, 29, 30},
        PanelPicture{"EVE_2_5inch_Mirrored",
                     {"--chip", "EVE_2"},
                     {"--panel", "5", "--rotate", "4"},
                     800,
                     480,
                     29,
                     30},
        PanelPicture{
            "EVE_3_4inch3_Portrait", {"--chip", "EVE_3"}, {"--rotate", "2"}, 272, 480, 26, 27},
        PanelPicture{"EVE_3_7inch_InvertedPortrait",
                     {"--chip", "EVE_3"},
                     {"--panel", "7", "--rotate", "3"},
                     480,
                     800,
                     29,
                     30}),
    [](const ::testing::TestParamInfo<PanelPicture>& info) { return info.param.label; });

struct FailureScreen {
    const char* label;
    std::vector<std::string> options, programArgs;
    const char* text;
    const char* detail = nullptr; // a second line in font 26, the headline then moves up
};

class FailurePictures : public ::testing::TestWithParam<FailureScreen> {};

TEST_P(FailurePictures, ShowTheFailureCentredInFont27) {
    const FailureScreen& c = GetParam();
    const SimRun run = runUnderEvesim(QX_BIN, c.options, c.programArgs);
    EXPECT_NE(run.outcome.status, 0);
    const PngPicture p = readPng((run.dir / "shot.png").string());
    ASSERT_TRUE(p.ok);
    if (!c.detail) {
        expectCentredText(inkBox(p, 0, 0, kWidth, kHeight), 27, c.text);
    } else {
        // The two lines centred together: the headline 16 pixels above the middle, the detail
        // 16 below.
        expectCentredText(inkBox(p, 0, 0, kWidth, kCentreY), 27, c.text, kCentreY - 16);
        expectCentredText(inkBox(p, 0, kCentreY, kWidth, kHeight), 26, c.detail, kCentreY + 16);
    }
    fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FailurePictures,
    ::testing::Values(
        FailureScreen{"BadTaps", {"--user", "bad", "--tap-delay", "0"}, {}, "Calibration failed"},
        FailureScreen{
            "NobodyTaps", {"--user", "never", "--call-us", "10000"}, {}, "Calibration timed out"},
        FailureScreen{
            "CoprocessorFault", {"--fault", "cmd-fault=CALIBRATE"}, {}, "Display failure"},
        FailureScreen{"Inaccurate",
                      {"--user", "misclick", "--tap-delay", "0"},
                      {"--verify"},
                      "Calibration inaccurate",
                      "worst error 51.0 px"}),
    [](const ::testing::TestParamInfo<FailureScreen>& info) { return info.param.label; });

TEST(Screenshot, IsBlackWhenNothingWasEverSwappedIn) {
    const SimRun run = runUnderEvesim(QX_BIN, {"--fault", "silent"});
    EXPECT_EQ(run.outcome.status, 2);
    const PngPicture p = readPng((run.dir / "shot.png").string());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, unsigned(kWidth));
    EXPECT_EQ(p.height, unsigned(kHeight));
    EXPECT_TRUE(inkBox(p, 0, 0, kWidth, kHeight).empty());
    EXPECT_TRUE(traceLines(run.trace, "FRAME").empty());
    fs::remove_all(run.dir);
}

// ---- the logo ----------------------------------------------------------------------------------

namespace {

struct Artwork {
    int width = 0, height = 0;
    std::vector<int> ink; // 0 none .. 15 full
    int at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : ink[size_t(y * width + x)];
    }
};

Artwork readPgm(const fs::path& path) {
    std::istringstream in(slurpFile(path));
    Artwork a;
    std::string token;
    auto next = [&]() {
        while (in >> token) {
            if (token[0] == '#') {
                std::getline(in, token);
                continue;
            }
            return std::stoi(token);
        }
        return -1;
    };
    in >> token; // P2
    a.width = next();
    a.height = next();
    next(); // the largest value
    for (int i = 0; i < a.width * a.height; ++i)
        a.ink.push_back(next());
    return a;
}

struct Placed {
    const char* file;
    int left, top; // in the 800-wide design
    std::array<uint8_t, 3> colour;
};

// The screen's layout of the design: 480 / 800 of it, the design's 242 rows centred vertically.
constexpr double kScale = 39321.0 / 65536.0;
double screenX(double designX) {
    return std::floor(designX * 39321 / 4096) / 16;
}
double screenY(double designY) {
    const double offset = std::floor((16 * kHeight - std::floor(242.0 * 39321 / 4096)) / 2) / 16;
    return offset + std::floor(designY * 39321 / 4096) / 16;
}

// Of the screen pixels whose sample lies wholly inside full ink of the image at its final place,
// the share that shows the image's colour (within `tolerance`).
double shareInPlace(const PngPicture& p, const Placed& image, int tolerance, int* counted) {
    const Artwork art = readPgm(fs::path(LOGO_ART_DIR) / image.file);
    const double x0 = screenX(image.left), y0 = screenY(image.top);
    int solid = 0, matching = 0;
    for (int y = int(y0); y < int(y0 + art.height * kScale) + 1 && y < kHeight; ++y) {
        for (int x = int(x0); x < int(x0 + art.width * kScale) + 1 && x < kWidth; ++x) {
            const double u = (x + 0.5 - x0) / kScale, v = (y + 0.5 - y0) / kScale;
            bool full = true;
            for (int dy = -1; dy <= 1 && full; ++dy)
                for (int dx = -1; dx <= 1 && full; ++dx)
                    full = art.at(int(u) + dx, int(v) + dy) == 15;
            if (!full)
                continue;
            ++solid;
            const auto c = p.at(x, y);
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same &= std::abs(int(c[k]) - int(image.colour[k])) <= tolerance;
            matching += same;
        }
    }
    *counted = solid;
    return solid ? double(matching) / solid : 0;
}

const Placed kDisc{"piece0_disc.pgm", 54, 48, {35, 31, 32}};
const Placed kAccentDot{"piece9_dot.pgm", 73, 211, {237, 28, 36}};
const Placed kWordmark{"wordmark.pgm", 190, 47, {56, 113, 193}};
const Placed kIcon{"display_icon.pgm", 597, 47, {56, 113, 193}};
const Placed kTagline{"tagline.pgm", 190, 183, {35, 31, 32}};

} // namespace

// Logo frame n is the (n + 2)th picture: the bring-up's list comes first, the closing black list
// last, after all 120 logo frames.
TEST(LogoPictures, FramesAgainstTheArtworksLayout) {
    const SimRun run = runUnderEvesim(LOGO_BIN, {});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::vector<TraceEvent> frames = traceLines(run.trace, "FRAME");
    ASSERT_EQ(frames.size(), 122u);
    // The closing list goes into RAM_DL only once the last logo frame is on the panel: written
    // earlier, it replaces that frame before its swap.
    const size_t lastLogoFrame = run.trace.find(frames[120].text);
    const size_t closingListWrite = run.trace.rfind(" RAM_DL ");
    ASSERT_NE(closingListWrite, std::string::npos);
    EXPECT_GT(closingListWrite, lastLogoFrame);
    auto frame = [&](int logoFrame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", logoFrame + 2);
        return readPng((run.dir / "frames" / name).string());
    };
    struct Expect {
        int logoFrame;
        const Placed* image;
        bool inPlace;
        int tolerance = 0;
    };
    const std::vector<Expect> expectations = {
        // Frame 0: every piece starts 130 design pixels to the left, the icon 210 to the right
        // (off the panel), the wordmark a quarter turn away, the tagline not yet faded in.
        {0, &kDisc, false},
        {0, &kIcon, false},
        {0, &kTagline, false},
        {0, &kWordmark, false},
        // Frame 60: the disc has arrived, the icon is still coming, the tagline still hidden.
        {60, &kDisc, true},
        {60, &kIcon, false},
        {60, &kTagline, false},
        // Frame 119, the last: everything in place, the tagline faded in all but fully.
        {119, &kDisc, true},
        {119, &kAccentDot, true},
        {119, &kWordmark, true},
        {119, &kIcon, true},
        {119, &kTagline, true, 2},
    };
    std::map<int, PngPicture> pictures;
    for (const Expect& e : expectations) {
        if (!pictures.count(e.logoFrame))
            pictures[e.logoFrame] = frame(e.logoFrame);
        const PngPicture& p = pictures[e.logoFrame];
        ASSERT_TRUE(p.ok) << "logo frame " << e.logoFrame;
        int counted = 0;
        const double share = shareInPlace(p, *e.image, e.tolerance, &counted);
        EXPECT_GT(counted, 20) << e.image->file;
        if (e.inPlace)
            EXPECT_GT(share, 0.99) << e.image->file << " in logo frame " << e.logoFrame;
        else
            EXPECT_LT(share, 0.5) << e.image->file << " in logo frame " << e.logoFrame;
    }
    // The panel is white behind the logo, and black again once the logo has ended.
    const auto corner = pictures[119].at(kWidth - 1, kHeight - 1);
    EXPECT_EQ(corner, (std::array<uint8_t, 3>{255, 255, 255}));
    const PngPicture closing = readPng((run.dir / "frames" / "frame-00122.png").string());
    ASSERT_TRUE(closing.ok);
    EXPECT_TRUE(inkBox(closing, 0, 0, kWidth, kHeight).empty());
    fs::remove_all(run.dir);
}

// evesim OPTION VALUE -- qx-displaycalibration
std::vector<std::string> evesimRunningQx(const std::string& option, const std::string& value) {
    return eve_test::evesimCommand(EVESIM_BIN, {option, value}, QX_BIN);
}

TEST(PictureOptions, UnwritablePlacesStopEvesimWith125AndStaleFramesGo) {
    const fs::path dir = fs::temp_directory_path() / ("evesim-options-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "not a directory";
    ProcessOutcome run = runCaptured(evesimRunningQx("--frames", (dir / "file").string()), dir);
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.err.find("cannot make the frames directory " + (dir / "file").string()),
              std::string::npos)
        << run.err;
    run =
        runCaptured(evesimRunningQx("--screenshot", (dir / "missing" / "shot.png").string()), dir);
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.err.find("cannot write " + (dir / "missing" / "shot.png").string()),
              std::string::npos)
        << run.err;

    // Frames of an earlier, longer run are not mistaken for this run's.
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "frames" / "frame-00009.png") << "stale";
    std::ofstream(dir / "frames" / "notes.txt") << "kept";
    run = runCaptured(evesimRunningQx("--frames", (dir / "frames").string()), dir,
                      {"XDG_CONFIG_HOME=" + (dir / "config").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir / "frames" / "frame-00009.png"));
    EXPECT_TRUE(fs::exists(dir / "frames" / "frame-00005.png"));
    EXPECT_TRUE(fs::exists(dir / "frames" / "notes.txt"));
    fs::remove_all(dir);
}

// A program ended by a signal it leaves to its default action still leaves the panel as last
// shown in the screenshot: here the logo screen, killed partway through its animation.
TEST(Screenshot, IsWrittenWhenTheProgramIsKilledBySignal) {
    const SimRun run = runUnderEvesim(LOGO_BIN, {"--fault", "signal=TERM@1000"});
    ASSERT_EQ(run.outcome.status, 128 + SIGTERM) << run.outcome.err;
    const std::vector<TraceEvent> frames = traceLines(run.trace, "FRAME");
    ASSERT_GT(frames.size(), 2u);
    ASSERT_LT(frames.size(), 122u) << "the signal comes before the logo has ended";
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05zu.png", frames.size());
    const PngPicture last = readPng((run.dir / "frames" / name).string());
    const PngPicture shot = readPng((run.dir / "shot.png").string());
    ASSERT_TRUE(last.ok);
    ASSERT_TRUE(shot.ok);
    EXPECT_TRUE(shot.rgb == last.rgb) << "the screenshot differs from " << name;
    EXPECT_FALSE(inkBox(shot, 0, 0, kWidth, kHeight).empty());
    fs::remove_all(run.dir);
}
