// The model's state saved and loaded: a model loaded from another's state goes on exactly as the
// other does, whatever it was in the middle of.

#include "host.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

using namespace evesim;
using namespace evesim::test;

namespace {

// Compresses at level 9 and pads with zeros to a multiple of four, since commands and their data
// travel as 32-bit words: 2049 bytes become 2052. compressBound gives the worst-case size first,
// and compress2 then lowers size to the real one.
std::vector<uint8_t> packed(const std::vector<uint8_t>& plain) {
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, plain.data(), plain.size(), 9);
    out.resize((size + 3) & ~3ul, 0);
    return out;
}

// Depends on the index alone, so upTo and finish can each rebuild the same data without sharing
// it. Byte 40, for example, is 280 ^ 1 = 281, cut to 25.
std::vector<uint8_t> inflatePlain() {
    std::vector<uint8_t> plain(30000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t((i * 7) ^ (i >> 5));
    return plain;
}

// Packs two 16-bit arguments into one command word, lo in the lower half. The inner casts stop a
// negative lo from spreading its sign into hi: pair(-1, 2) is 0x0002FFFF.
uint32_t pair(int lo, int hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}

// Where the first model is stopped, and what both do afterwards; `finish` returns what a host
// reads back, which must be the same for the original and the loaded copy.
struct Interruption {
    const char* name;
    ModelConfig config;
    std::function<void(Host&)> upTo;
    std::function<std::vector<uint32_t>(Host&)> finish;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Interruption& i, std::ostream* os) {
    *os << i.name;
}

// The fixed seed makes runs repeatable, so a difference between the original and the copy comes
// from the state and not from chance.
ModelConfig withChip(Chip chip, UserMode user = UserMode::Tap) {
    ModelConfig c;
    c.chip = chip;
    c.user = user;
    c.seed = 77;
    c.tapErrorPx = 3; // the seeded sequence is part of what must carry on
    return c;
}

std::vector<uint32_t> transforms(Host& h) {
    std::vector<uint32_t> t;
    for (const char* r :
         {"REG_TOUCH_TRANSFORM_A", "REG_TOUCH_TRANSFORM_B", "REG_TOUCH_TRANSFORM_C",
          "REG_TOUCH_TRANSFORM_D", "REG_TOUCH_TRANSFORM_E", "REG_TOUCH_TRANSFORM_F"})
        t.push_back(h.read32(h.reg(r)));
    return t;
}

// In each entry upTo runs on the original alone, while finish runs once on each model and so must
// not depend on anything upTo kept outside its Host. The first word finish returns is the result
// of waitIdle, which the test requires to be 1.
const Interruption kInterruptions[] = {
    {"BetweenTheTapsOfACalibration", withChip(Chip::EVE_2),
     [](Host& h) {
         h.wake();
         h.panel();
         h.send({cmd(0x00), cmd(0x15), 0});
         h.model.advance(500'000'000); // the first dot tapped, the second not yet
     },
     [](Host& h) {
         std::vector<uint32_t> r = {uint32_t(h.waitIdle())};
         for (uint32_t v : transforms(h))
             r.push_back(v);
         // The raw readings are compared as well as the resulting transform, so a tap that differs
         // is visible directly.
         for (const Model::CalibrationTap& t : h.model.calibrationTaps())
             r.insert(r.end(), {uint32_t(t.dotX), uint32_t(t.dotY), t.rawX, t.rawY});
         return r;
     }},
    {"InTheMiddleOfAnInflateStream", withChip(Chip::EVE_3),
     [](Host& h) {
         h.wake();
         const std::vector<uint8_t> data = packed(inflatePlain());
         // 0x100 is the destination in RAM_G, the address finish reads the 30000 bytes back from.
         h.send({cmd(0x22), 0x100});
         // The packed data must be longer than 2048 bytes for this to stop inside the stream.
         // Waiting until idle then leaves the decompressor between two pieces of input.
         h.sendBytes({data.begin(), data.begin() + 2048});
         ASSERT_TRUE(h.waitIdle());
     },
     [](Host& h) {
         const std::vector<uint8_t> data = packed(inflatePlain());
         // Carries on at the byte where upTo stopped. std::min shortens the last piece: 5000 bytes
         // would go as 2048 to 4096, then 4096 to 5000.
         for (size_t at = 2048; at < data.size(); at += 2048)
             h.sendBytes(
                 {data.begin() + long(at), data.begin() + long(std::min(at + 2048, data.size()))});
         // The command's result replaces the 0 sent after it, which is the last word written and
         // so lies at wp - 4 in the ring.
         h.send({cmd(0x23), 0});
         std::vector<uint32_t> r = {uint32_t(h.waitIdle()), h.read32(h.ramCmd() + h.wp - 4),
                                    uint32_t(h.read(0x100, 30000) == inflatePlain())};
         return r;
     }},
    {"WhileASpinnerTurnsOnALitPanel", withChip(Chip::EVE_1),
     [](Host& h) {
         h.wake();
         h.panel();
         h.send({cmd(0x00), 0x02000000, 0x26000007, 0x04FFFFFF, cmd(0x16), pair(240, 136),
                 pair(0, 1)});
         h.model.advance(120'000'000);
     },
     [](Host& h) {
         // The picture is taken before the spinner is stopped by the command below, and its CRC
         // condenses the pixels into one comparable word.
         h.model.advance(70'000'000);
         const render::Image seen = h.model.picture();
         h.send({cmd(0x17)});
         std::vector<uint32_t> r = {uint32_t(h.waitIdle()), h.read32(h.reg("REG_FRAMES")),
                                    h.read32(h.reg("REG_CLOCK")),
                                    uint32_t(crc32(0, seen.rgb.data(), uInt(seen.rgb.size())))};
         return r;
     }},
    {"HalfwayThroughAFlashWriteWithAWindowOpen", withChip(Chip::EVE_3),
     [](Host& h) {
         h.wake();
         std::vector<uint32_t> words = {cmd(0x45), 0x1000, 256};
         // Three command words and 32 data words: 128 of the 256 bytes announced, so the command
         // is left waiting for the other half.
         words.resize(3 + 32, 0xA5A55A5A);
         h.send(words);
         ASSERT_TRUE(h.waitIdle());
         h.model.setChipSelectLow(true);
         // The first three bytes are a write header for address 0x10, and two data bytes follow.
         // Chip select stays low, so the saved state must include the open transfer and its
         // position, 0x12.
         const uint8_t header[5] = {0x80, 0x00, 0x10, 0x11, 0x22};
         h.model.transfer(header, nullptr, sizeof header);
     },
     [](Host& h) {
         // Completes the word at 0x10, which read32 sees as 0x44332211, lowest byte first.
         const uint8_t rest[2] = {0x33, 0x44};
         h.model.transfer(rest, nullptr, sizeof rest);
         h.model.setChipSelectLow(false);
         h.send(std::vector<uint32_t>(32, 0x0F0F0F0F));
         h.send({cmd(0x46), 0x2000, 0x1000, 256}); // back into RAM_G
         // 0x2000 is the first word of the block and 0x20FC the last, so one comes from each side
         // of the interruption.
         std::vector<uint32_t> r = {uint32_t(h.waitIdle()), h.read32(0x10), h.read32(0x2000),
                                    h.read32(0x20FC)};
         return r;
     }},
    {"InsideAVideoStream", withChip(Chip::EVE_2),
     [](Host& h) {
         h.wake();
         std::vector<uint32_t> words = {cmd(0x3A), 0, 0x46464952 /* "RIFF" */, 3000};
         // 250 words are 1000 of the chunk's 3000 bytes.
         words.resize(words.size() + 250, 0x01020304);
         h.send(words);
         ASSERT_TRUE(h.waitIdle());
     },
     [](Host& h) {
         h.send(std::vector<uint32_t>(500, 0x05060708)); // the chunk's last 2000 bytes
         h.send({cmd(0x23), 0});                         // GETPTR: runs once the video has ended
         std::vector<uint32_t> r = {uint32_t(h.waitIdle()), h.readPtr()};
         return r;
     }},
};

class StateCarriesOn : public ::testing::TestWithParam<Interruption> {};
// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(State, StateCarriesOn, ::testing::ValuesIn(kInterruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StateCarriesOn, ALoadedCopyGoesOnAsTheOriginalDoes) {
    const Interruption& p = GetParam();
    Host original(p.config);
    p.upTo(original);
    // Taken before finish touches the original, so both models start their continuation from the
    // same point.
    const std::vector<uint8_t> blob = original.model.saveState();

    Host copy; // another configuration entirely: the state brings its own
    ASSERT_EQ(copy.model.loadState(blob), "");
    // The write pointer belongs to the host and not to the model's state. Without it the copy's
    // next command would go to the wrong place in the ring.
    copy.wp = original.wp;
    EXPECT_EQ(copy.model.saveState(), blob) << "loading and saving again changes nothing";
    EXPECT_EQ(copy.model.config().chip, p.config.chip);

    // Drops what was traced before the save, leaving only the lines from finish to compare with
    // the copy's.
    original.trace.clear();
    const std::vector<uint32_t> expected = p.finish(original);
    const std::vector<uint32_t> got = p.finish(copy);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(copy.trace, original.trace);
    // Catches differences in parts of the state that finish does not read back.
    EXPECT_EQ(copy.model.saveState(), original.model.saveState());
    // Two models that failed alike would still compare equal, so success is checked separately.
    EXPECT_EQ(expected.at(0), 1u) << "the continuation itself worked";
}

TEST(State, ADamagedOrForeignBlobIsRefusedAndTheModelKeepsItsOwn) {
    Host h(withChip(Chip::EVE_2));
    h.wake();
    h.write32(0x40, 0xCAFEF00D);
    const std::vector<uint8_t> good = h.model.saveState();

    // Each case changes a fresh copy of good, so the damage does not add up.
    auto damaged = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    // The expected text tells which check refused the blob. Changing a byte in the middle leaves
    // the start and the length intact, so that case has to be caught by checking the contents.
    const struct {
        const char* what;
        std::vector<uint8_t> blob;
        const char* says;
    } cases[] = {
        {"empty", {}, "not a saved controller state"},
        {"another file", damaged([](auto& b) { b[0] = 'X'; }), "not a saved controller state"},
        {"a later version", damaged([](auto& b) { b[8] = 99; }), "version 99"},
        {"cut short", damaged([](auto& b) { b.pop_back(); }), "where its header says"},
        {"a byte changed", damaged([](auto& b) { b[b.size() / 2] ^= 0x10; }), "damaged"},
        {"bytes appended", damaged([](auto& b) { b.push_back(0); }), "where its header says"},
    };
    // A different chip from the blob's, so that even a partly applied load would show in the
    // comparison with before.
    Host other(withChip(Chip::EVE_1));
    other.wake();
    const std::vector<uint8_t> before = other.model.saveState();
    for (const auto& c : cases) {
        const std::string why = other.model.loadState(c.blob);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(other.model.saveState(), before) << c.what;
    }
    // The undamaged blob must still load after all the refusals, and it turns the EVE_1 model into
    // an EVE_2 one.
    ASSERT_EQ(other.model.loadState(good), "");
    EXPECT_EQ(other.read32(0x40), 0xCAFEF00Du);
    EXPECT_EQ(other.model.config().chip, Chip::EVE_2);
}

} // namespace
