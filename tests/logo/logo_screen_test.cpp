// The logo screen against the simulated controller, observed on the wire: what goes into the
// command ring, and what the controller's RAM_G holds afterwards.
#include "display.h"
#include "displaysettings.h"
#include "logo.h"
#include "sim_controller.h"
#include "sim_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <zlib.h>

using namespace eve_test;

namespace {

constexpr unsigned FRAMES = 120;
constexpr uint32_t RING_SIZE = 4096;

// One command or display-list word of a frame, with the command's arguments.
struct Item {
    bool command;
    uint32_t word;
    std::vector<uint32_t> args;
};

struct LogoRun {
    std::vector<WireAccess> direct;      // the words written one by one before the upload
    std::vector<uint8_t> upload;         // the bytes that followed them
    std::vector<WireAccess> frames;      // one ring write per frame
    std::vector<WireAccess> afterFrames; // everything written after the last frame
};

class LogoScreen : public ::testing::Test {
  protected:
    // Brings a simulated controller of the chip up on a panel of the size, then plays the logo.
    void play(evesim::Chip chip, PanelSize size = Size_43) {
        evesim::test::Config config;
        config.model.chip = chip;
        DisplaySettings& ds = DisplaySettings::instance();
        ds.setPanelSize(size);
        ASSERT_TRUE(bringUpDisplay(host, config));

        evesim::test::setRecording(true);
        evesim::test::clearEvents();
        startNs = evesim::test::nowNs();
        Display_LogoScreen(&host);
        endNs = evesim::test::nowNs();

        const uint32_t ramCmd = ds["__RAM_CMD"];
        std::vector<WireAccess> ring;
        for (WireAccess& w : wireWrites()) {
            // A write of a header alone carries no words.
            if (!w.data.empty() && w.address >= ramCmd && w.address < ramCmd + RING_SIZE)
                ring.push_back(std::move(w));
        }
        ASSERT_GE(ring.size(), 2u);
        size_t i = 0;
        for (; i < 2; ++i)
            run.direct.push_back(ring[i]);
        for (; i < ring.size() && run.upload.size() < Logo_ImageSetSize; ++i)
            run.upload.insert(run.upload.end(), ring[i].data.begin(), ring[i].data.end());
        for (; i < ring.size() && run.frames.size() < FRAMES; ++i)
            run.frames.push_back(ring[i]);
        run.afterFrames.assign(ring.begin() + long(i), ring.end());
    }

    // Splits a frame into commands with their arguments and display-list words.
    std::vector<Item> decode(const WireAccess& frame) {
        DisplaySettings& ds = DisplaySettings::instance();
        const std::map<uint32_t, unsigned> argumentCount = {
            {ds["__CMD_DLSTART"], 0},   {ds["__CMD_SWAP"], 0},  {ds["__CMD_LOADIDENTITY"], 0},
            {ds["__CMD_SETMATRIX"], 0}, {ds["__CMD_SCALE"], 2}, {ds["__CMD_TRANSLATE"], 2},
            {ds["__CMD_ROTATE"], 1},
        };
        std::vector<Item> items;
        for (size_t i = 0; i < frame.words(); ++i) {
            const uint32_t w = frame.word(i);
            auto command = argumentCount.find(w);
            if (command == argumentCount.end()) {
                EXPECT_LT(w, 0xFF000000u) << "unexpected command at word " << i;
                items.push_back({false, w, {}});
                continue;
            }
            Item item{true, w, {}};
            for (unsigned a = 0; a < command->second && i + 1 < frame.words(); ++a)
                item.args.push_back(frame.word(++i));
            items.push_back(item);
        }
        return items;
    }

    static std::vector<uint32_t> vertices(const std::vector<Item>& items) {
        std::vector<uint32_t> out;
        for (const Item& it : items)
            if (!it.command && it.word >> 30 == 1)
                out.push_back(it.word);
        return out;
    }

    static std::vector<uint32_t> argsOf(const std::vector<Item>& items, uint32_t code) {
        std::vector<uint32_t> out;
        for (const Item& it : items)
            if (it.command && it.word == code)
                out.insert(out.end(), it.args.begin(), it.args.end());
        return out;
    }

    static std::vector<uint32_t> opcode(const std::vector<Item>& items, uint32_t op) {
        std::vector<uint32_t> out;
        for (const Item& it : items)
            if (!it.command && it.word >> 30 == 0 && it.word >> 24 == op)
                out.push_back(it.word);
        return out;
    }

    Gpu_Hal_Context_t host{};
    LogoRun run;
    uint64_t startNs = 0, endNs = 0;
};

// The design scaled to a 480-pixel panel, in 1/16 pixel (scale 39321 in 16.16).
int32_t scaled480(int32_t v) {
    return (v * 39321) >> 12;
}

uint32_t vertex(int32_t x, int32_t y) {
    return 0x40000000 | (uint32_t(x) & 0x7FFF) << 15 | (uint32_t(y) & 0x7FFF);
}

std::vector<uint8_t> inflated(const uint8_t* data, uint32_t length) {
    std::vector<uint8_t> out(Logo_ImageSetInflatedSize + 64);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, data, length), Z_OK);
    out.resize(size);
    return out;
}

} // namespace

TEST_F(LogoScreen, UploadInflatesTheImageSetIntoRamG) {
    ASSERT_NO_FATAL_FAILURE(play(evesim::Chip::EVE_3));
    DisplaySettings& ds = DisplaySettings::instance();
    ASSERT_EQ(run.direct.size(), 2u);
    EXPECT_EQ(run.direct[0].data.size(), 4u);
    EXPECT_EQ(run.direct[0].word(0), ds["__CMD_INFLATE"]);
    EXPECT_EQ(run.direct[1].data.size(), 4u);
    EXPECT_EQ(run.direct[1].word(0), 0u) << "inflated to the start of RAM_G";
    EXPECT_EQ(run.upload, std::vector<uint8_t>(Logo_ImageSet, Logo_ImageSet + Logo_ImageSetSize));

    const std::vector<uint8_t> images = inflated(Logo_ImageSet, Logo_ImageSetSize);
    ASSERT_EQ(images.size(), 70815u);
    EXPECT_TRUE(evesim::test::peek(ds["__RAM_G"], images.size()) == images)
        << "RAM_G 0 ... 70814 differs from the packed images";
    EXPECT_FALSE(evesim::test::coprocessorFaulted());
}

// Each frame is one send of the same number of words; the screen ends on the black initial list.
TEST_F(LogoScreen, EveryGenerationGets120FramesOfOneSendEach) {
    const struct {
        evesim::Chip chip;
        size_t words;
    } cases[] = {
        {evesim::Chip::EVE_1, 85},
        {evesim::Chip::EVE_2, 111},
        {evesim::Chip::EVE_3, 111},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DisplaySettings::chipGenerationName(generationOf(c.chip)).toStdString());
        run = LogoRun();
        ASSERT_NO_FATAL_FAILURE(play(c.chip));
        DisplaySettings& ds = DisplaySettings::instance();
        ASSERT_EQ(run.frames.size(), FRAMES);
        for (unsigned k = 0; k < FRAMES; ++k) {
            const WireAccess& f = run.frames[k];
            ASSERT_EQ(f.data.size(), 4 * c.words) << "frame " << k;
            EXPECT_EQ(f.word(0), ds["__CMD_DLSTART"]) << "frame " << k;
            EXPECT_EQ(f.word(c.words - 2), 0u) << "DISPLAY, frame " << k;
            EXPECT_EQ(f.word(c.words - 1), ds["__CMD_SWAP"]) << "frame " << k;
            if (generationOf(c.chip) == EVE_1) {
                const std::vector<Item> items = decode(f);
                EXPECT_TRUE(opcode(items, 0x28).empty() && opcode(items, 0x29).empty())
                    << "no high-part bitmap words on EVE_1, frame " << k;
            }
        }
        ASSERT_EQ(run.afterFrames.size(), 1u) << "only the closing DLSTART after the frames";
        EXPECT_EQ(run.afterFrames[0].data.size(), 4u);
        EXPECT_EQ(run.afterFrames[0].word(0), ds["__CMD_DLSTART"]);

        // The initial display list goes straight to RAM_DL, but only behind the closing DLSTART,
        // which the coprocessor runs once the last frame's swap has happened.
        const WireAccess& closingStart = run.afterFrames[0];
        bool initialListAfterStart = false, afterStart = false;
        for (const WireAccess& w : wireWrites()) {
            if (w.address == closingStart.address && w.data == closingStart.data)
                afterStart = true;
            if (w.address == ds["__RAM_DL"] && w.words() == 3 && w.word(0) == 0x02000000 &&
                w.word(1) == 0x26000007 && w.word(2) == 0)
                initialListAfterStart = afterStart;
        }
        EXPECT_TRUE(initialListAfterStart);
        // and the screen ends with its 20 ms pause.
        const auto pauses = evesim::test::eventsOf<evesim::test::PauseEvent>();
        ASSERT_FALSE(pauses.empty());
        EXPECT_EQ(pauses.back().ns, 20'000'000u);

        std::printf("[ figures  ] %s: logo screen %.3f s virtual time\n",
                    DisplaySettings::chipGenerationName(generationOf(c.chip)).toUtf8().constData(),
                    double(endNs - startNs) / 1e9);
    }
}

TEST_F(LogoScreen, FirstMiddleAndLastFrameOnA480By272Panel) {
    ASSERT_NO_FATAL_FAILURE(play(evesim::Chip::EVE_3));
    ASSERT_EQ(run.frames.size(), FRAMES);
    DisplaySettings& ds = DisplaySettings::instance();
    ASSERT_EQ(scaled480(-130), -1248);
    ASSERT_EQ(scaled480(210), 2015);
    const int32_t top = 1014; // (16 * 272 - 2323) >> 1: the top margin that centres the design

    // Frame 0 up to the first piece, word by word: piece 0 is 74 x 145 at RAM_G 0, L4, drawn
    // (710 >> 4) + 1 = 45 by (1391 >> 4) + 1 = 87 pixels, bilinear, 130 design pixels left.
    const WireAccess& first = run.frames.front();
    const uint32_t expectedStart[] = {
        ds["__CMD_DLSTART"],
        0x02FFFFFF, // clear to white
        0x26000007,
        0x0500000F, // bitmap handle 15
        0x1F000001, // BEGIN bitmaps
        ds["__CMD_LOADIDENTITY"],
        ds["__CMD_SCALE"],
        39321,
        39321,
        ds["__CMD_SETMATRIX"],
        0x04231F20,
        0x01000000,                           // BITMAP_SOURCE 0
        0x07000000 | 2 << 19 | 37 << 9 | 145, // BITMAP_LAYOUT L4, stride 37, 145 lines
        0x08000000 | 1 << 20 | 45 << 9 | 87,  // BITMAP_SIZE bilinear, border, 45 x 87
        0x28000000,                           // BITMAP_LAYOUT_H 0, 0
        0x29000000,                           // BITMAP_SIZE_H 0, 0
        vertex(scaled480(54) - 1248, top + scaled480(48)),
    };
    for (size_t i = 0; i < std::size(expectedStart); ++i)
        EXPECT_EQ(first.word(i), expectedStart[i]) << "word " << i;

    const std::vector<Item> f0 = decode(first), last = decode(run.frames.back());
    const std::vector<uint32_t> v0 = vertices(f0), vLast = vertices(last);
    ASSERT_EQ(v0.size(), 13u); // ten pieces, the turned wordmark at the origin, side, tagline
    ASSERT_EQ(vLast.size(), 13u);
    for (unsigned i = 0; i < 10; ++i) {
        const LogoImage& p = Logo_ImageTable[i];
        EXPECT_EQ(v0[i], vertex(scaled480(p.x) - 1248, top + scaled480(p.y))) << "piece " << i;
        EXPECT_EQ(vLast[i], vertex(scaled480(p.x), top + scaled480(p.y))) << "piece " << i;
    }
    EXPECT_EQ(v0[10], 0x40000000u);
    EXPECT_EQ(v0[11], vertex(scaled480(597) + 2015, top + scaled480(47))) << "side image";
    EXPECT_EQ(vLast[11], vertex(scaled480(597), top + scaled480(47))) << "side image";
    EXPECT_EQ(v0[12], vertex(scaled480(190), top + scaled480(183))) << "tagline";

    // The wordmark a quarter turn back at first, in place at the end, about the same point.
    EXPECT_EQ(argsOf(f0, ds["__CMD_ROTATE"]), std::vector<uint32_t>{uint32_t(-16384)});
    EXPECT_EQ(argsOf(last, ds["__CMD_ROTATE"]), std::vector<uint32_t>{0u});
    const std::vector<uint32_t> translate = {0x00BE0000, 6826 * 1014 + 0x006B0000, 0, 0xFFC40000};
    EXPECT_EQ(argsOf(f0, ds["__CMD_TRANSLATE"]), translate);
    EXPECT_EQ(argsOf(last, ds["__CMD_TRANSLATE"]), translate);

    // Colours in drawing order: ink, the accent piece, blue, ink; the tagline fades 0 to 254.
    const std::vector<uint32_t> colours = {0x04231F20, 0x04ED1C24, 0x043871C1, 0x04231F20};
    EXPECT_EQ(opcode(f0, 0x04), colours);
    EXPECT_EQ(opcode(f0, 0x10), std::vector<uint32_t>{0x10000000});
    EXPECT_EQ(opcode(last, 0x10), std::vector<uint32_t>{0x100000FE});
    EXPECT_EQ(opcode(f0, 0x22).size(), 1u);
    EXPECT_EQ(opcode(f0, 0x23).size(), 1u);

    // Half way (frame 60, T = 33000) the last piece, the side image and the turn are under way:
    // the eased offsets -409 and +660 (1/16 pixel) and the angle -117 follow from the curve.
    const std::vector<Item> mid = decode(run.frames[60]);
    const std::vector<uint32_t> vMid = vertices(mid);
    ASSERT_EQ(vMid.size(), 13u);
    EXPECT_EQ(vMid[0], vLast[0]) << "piece 0 has arrived";
    EXPECT_EQ(vMid[9], vertex(scaled480(73) - 409, top + scaled480(211))) << "piece 9";
    EXPECT_EQ(vMid[11], vertex(scaled480(597) + 660, top + scaled480(47))) << "side image";
    EXPECT_EQ(argsOf(mid, ds["__CMD_ROTATE"]), std::vector<uint32_t>{uint32_t(-117)});
    EXPECT_EQ(opcode(mid, 0x10), std::vector<uint32_t>{0x10000000}) << "not fading in yet";
}

TEST_F(LogoScreen, ScaleAndMarginFollowThePanel) {
    const struct {
        PanelSize size;
        uint32_t scale;
        int32_t top;             // logo vertical offset, 1/16 pixel
        uint32_t wordmarkAnchor; // the wordmark's turning point, design rows 16.16
        int32_t taglineX, taglineY;
    } cases[] = {
        {Size_43, 39321, 1014, 6826 * 1014 + 0x006B0000, scaled480(190), 1014 + scaled480(183)},
        {Size_70, 65536, 1904, 4096 * 1904 + 0x006B0000, 190 * 16, 1904 + 183 * 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DisplaySettings::panelSizeName(c.size).toStdString());
        run = LogoRun();
        ASSERT_NO_FATAL_FAILURE(play(evesim::Chip::EVE_3, c.size));
        ASSERT_EQ(run.frames.size(), FRAMES);
        DisplaySettings& ds = DisplaySettings::instance();
        const std::vector<Item> f = decode(run.frames.back());
        EXPECT_EQ(argsOf(f, ds["__CMD_SCALE"]),
                  (std::vector<uint32_t>{c.scale, c.scale, c.scale, c.scale}));
        EXPECT_EQ(argsOf(f, ds["__CMD_TRANSLATE"])[1], c.wordmarkAnchor);
        EXPECT_EQ(vertices(f).back(), vertex(c.taglineX, c.taglineY));
    }
}
