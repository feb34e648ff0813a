// The controller model on its own, driven through its pins and SPI bytes.

#include "commands.h"
#include "host.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

using namespace evesim;
using namespace evesim::test;

namespace {

ModelConfig chipConfig(Chip chip) {
    ModelConfig c;
    c.chip = chip;
    return c;
}

// Runs a test once for each of the three chip generations, so a test that uses it must hold for
// all of them. The name generator turns the parameter into EVE_1 to EVE_3 by adding its enum value
// to '1', which relies on the enum counting up from 0 in that order, as does the id table further
// down.
class EachChip : public ::testing::TestWithParam<Chip> {};
INSTANTIATE_TEST_SUITE_P(Model, EachChip, ::testing::Values(Chip::EVE_1, Chip::EVE_2, Chip::EVE_3),
                         [](const auto& info) {
                             return std::string("EVE_") + char('1' + int(info.param));
                         });

// Repeatable filler from a linear congruential generator: the same n and seed give the same bytes
// on every run, so a failure can be reproduced. The multiplication wraps modulo 2^32, and bits 16
// to 23 are taken because the low bits of such a generator have very short cycles.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

} // namespace

// ---- framing ----------------------------------------------------------------------------------

TEST_P(EachChip, FramingIsTheSameBytewiseAndWholeBuffer) {
    Host h(chipConfig(GetParam()));
    h.wake();
    const std::vector<uint8_t> data = pattern(300, 7);
    // Transfers of one byte, of five, which straddles word boundaries, and 0 for the whole buffer
    // in one go. The areas start at 0x1400, 0x2400 and 0x1000, and 300 bytes fit into their 0x400
    // spacing, so no pass can read back what another one wrote.
    for (size_t chunk : {size_t(1), size_t(5), size_t(0)}) {
        const uint32_t at = 0x1000 + uint32_t(chunk) * 0x400;
        h.write(at, data, chunk);
        EXPECT_EQ(h.read(at, data.size()), data) << "written in transfers of " << chunk;
        EXPECT_EQ(h.read(at, data.size(), chunk), data) << "read in transfers of " << chunk;
    }
    // Indexed by the chip's enum value, so the order has to match the enum.
    const uint32_t ids[] = {0x00010108, 0x00011308, 0x00011508};
    EXPECT_EQ(h.read32(0xC0000), ids[int(GetParam())]);
    EXPECT_EQ(h.read32(h.reg("REG_ID")) & 0xFF, 0x7Cu);
}

TEST(Framing, SecondDummyByteWhenSpiWidthAsks) {
    Host h;
    h.wake();
    h.write32(0x100, 0xA1B2C3D4);
    h.write8(h.reg("REG_SPI_WIDTH"), 4);
    // Four bytes, one per transfer, with two dummy bytes before the data. The result comes in wire
    // order, lowest byte first, so 0xA1B2C3D4 reads as D4 C3 B2 A1.
    const std::vector<uint8_t> b = h.read(0x100, 4, 1, 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    // Back to 0 before read32, which does not ask for the second dummy byte and would otherwise
    // take its data from the wrong place.
    h.write8(h.reg("REG_SPI_WIDTH"), 0);
    EXPECT_EQ(h.read32(0x100), 0xA1B2C3D4u);
}

TEST(Framing, WrongSpiModeGivesGarbageAndANote) {
    Host h;
    h.wake();
    h.model.setSpiMode(3);
    uint32_t ones = 0;
    // Eight reads are combined, so one read that happens to come out right does not fail the test.
    // Had all eight been right, the OR would be exactly 0x7C.
    for (int i = 0; i < 8; ++i)
        ones |= h.read32(h.reg("REG_ID"));
    EXPECT_NE(ones, 0x7Cu);
    EXPECT_TRUE(h.traced("NOTE SPI mode 3"));
    h.model.setSpiMode(0);
    EXPECT_EQ(h.read32(h.reg("REG_ID")), 0x7Cu);
}

TEST(Framing, TraceNamesRegistersAndHostCommands) {
    Host h;
    h.wake();
    h.write8(h.reg("REG_PCLK"), 5);
    h.write16(h.reg("REG_GPIOX"), 0xFFFF);
    EXPECT_TRUE(h.traced("HOST 0x44 CLKEXT 0x00"));
    EXPECT_TRUE(h.traced("HOST 0x62 CLKSEL 0x00"));
    EXPECT_TRUE(h.traced("HOST 0x00 ACTIVE 0x00"));
    // A trace entry holds direction, address, register name, byte count and the bytes in wire
    // order. The name stands between address and count, so these strings break if the format or
    // the order of the fields changes.
    EXPECT_TRUE(h.traced("SPI W 0x302070 REG_PCLK 1 05"));
    EXPECT_TRUE(h.traced("SPI W 0x30209C REG_GPIOX 2 ff ff"));
    h.read32(0xC0000);
    EXPECT_TRUE(h.traced("SPI R 0x0C0000 CHIP_ID 4 08 15 01 00"));
}

// ---- power and boot ---------------------------------------------------------------------------

TEST_P(EachChip, IdentifiesOnlyAfterBootAndNothingWhilePoweredDown) {
    // The power steps are done by hand here instead of through wake(), because the states in
    // between are what is checked: powered down, asleep, booting and running.
    ModelConfig c = chipConfig(GetParam());
    c.bootMs = 50;
    Host h(c);
    const uint32_t id = h.reg("REG_ID"), reset = h.reg("REG_CPURESET");
    h.model.setPowerDownLow(true);
    h.write32(0x40, 0x12345678);
    EXPECT_EQ(h.read32(0xC0000), 0u) << "powered down";
    h.model.setPowerDownLow(false);
    EXPECT_EQ(h.read32(0xC0000), 0u) << "asleep until ACTIVE";
    EXPECT_EQ(h.read32(0x40), 0u);
    h.hostCommand(0x00);
    h.model.advance(10'000'000);
    EXPECT_EQ(h.read32(id), 0u) << "still booting";
    EXPECT_NE(h.read32(reset), 0u);
    // 10 ms and 41 ms make 51 ms, just past the 50 ms boot time set above, whereas the reads
    // before this fall well inside it.
    h.model.advance(41'000'000);
    EXPECT_EQ(h.read32(id), 0x7Cu);
    EXPECT_EQ(h.read32(reset), 0u);
    h.write32(0x40, 0x12345678);
    EXPECT_EQ(h.read32(0x40), 0x12345678u);
    // The pin goes low and straight back with no time in between, and that alone has to clear the
    // memory.
    h.model.setPowerDownLow(true);
    h.model.setPowerDownLow(false);
    h.hostCommand(0x00);
    // The full boot has to pass again before the read. A chip that is still asleep reads as 0 too,
    // so without the wait the result would say nothing about the memory.
    h.model.advance(51'000'000);
    EXPECT_EQ(h.read32(0x40), 0u) << "power-down resets the chip";
}

TEST(Power, ChipIdentificationOnRequestAndClockRuns) {
    ModelConfig c;
    c.chipId = 0xDEADBEEF;
    Host h(c);
    h.wake();
    EXPECT_EQ(h.read32(0xC0000), 0xDEADBEEFu);
    const uint32_t t0 = h.read32(h.reg("REG_CLOCK"));
    h.model.advance(1'000'000); // 1 ms at 60 MHz
    const uint32_t t1 = h.read32(h.reg("REG_CLOCK"));
    // The two reads latch the counter about 20 us apart from the 1 ms as well.
    EXPECT_GE(t1 - t0, 60000u);
    // The upper limit leaves 2000 ticks, about 33 us, for the SPI traffic of the reads themselves.
    EXPECT_LT(t1 - t0, 62000u);

    // After a day and more the count is still exact, though time times frequency outgrows
    // 64 bits: the 32-bit counter wraps, nothing else.
    const uint64_t seconds = 100'000;
    h.model.advance(seconds * 1'000'000'000 + 1'000'000);
    const uint32_t t2 = h.read32(h.reg("REG_CLOCK"));
    // The product is formed in 64 bits, 6,000,000,000,000 ticks, and then cut to 32. As unsigned
    // subtraction also works modulo 2^32, the wraps of the counter cancel and only the ticks of
    // the extra millisecond are left, about 60000 plus the read time.
    const uint32_t beyondWholeSeconds = t2 - t1 - uint32_t(seconds * 60'000'000);
    EXPECT_GE(beyondWholeSeconds, 60000u);
    EXPECT_LT(beyondWholeSeconds, 62000u);
}

// ---- ring -------------------------------------------------------------------------------------

TEST_P(EachChip, RingPassesDisplayListWordsIntoTheList) {
    Host h(chipConfig(GetParam()));
    h.wake();
    // DLSTART puts the list offset back to 0 and adds no word itself. The other three are plain
    // display-list words, copied as they stand, hence 3 * 4 = 12 in REG_CMD_DL.
    h.send({cmd(0x00), 0x02FF0000, 0x26000007, 0x00000000});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 12u);
    EXPECT_EQ(h.read32(h.ramDl()), 0x02FF0000u);
    EXPECT_EQ(h.read32(h.ramDl() + 8), 0u);
}

TEST(Ring, BurstPastTheEndWrapsToTheStart) {
    Host h;
    h.wake();
    // Idle ring with the write pointer 96 bytes before the end.
    std::vector<uint32_t> fill(1000, 0x04000000); // COLOR_RGB words
    h.send(fill);
    ASSERT_TRUE(h.waitIdle());
    // 1000 words of 4 bytes. The burst below relies on this exact position, so a wrong one ends
    // the test here.
    ASSERT_EQ(h.wp, 4000u);
    std::vector<uint32_t> burst(50);
    burst[0] = cmd(0x00); // DLSTART, then 49 words of which the last lands at ring offset 100
    for (size_t i = 1; i < burst.size(); ++i)
        burst[i] = 0x02000000 | uint32_t(i);
    h.send(burst);
    // 4000 + 50 * 4 = 4200, less the ring size of 4096, is 104. The first 24 words fill the ring
    // to its end and the other 26 continue at offset 0.
    EXPECT_EQ(h.wp, 104u);
    EXPECT_EQ(h.model.peek32(h.ramCmd() + 100), 0x02000031u);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 49u * 4);
    // DLSTART took burst[0], so burst[i] lies at list word i - 1. The last one, i = 49 = 0x31, is
    // at word 48.
    EXPECT_EQ(h.read32(h.ramDl() + 48 * 4), 0x02000031u);
}

// The two bytes of a 16-bit write arrive as two transfers with time in between; a pointer
// taken from the first byte alone would send the coprocessor round the whole ring.
TEST(Ring, WritePointerCountsFromChipSelectHigh) {
    Host h;
    h.wake();
    h.send(std::vector<uint32_t>(63, 0x02000000));
    ASSERT_TRUE(h.waitIdle());
    ASSERT_EQ(h.wp, 0xFCu);
    // Written straight into the ring, not through send(), so that the write pointer can be sent
    // separately in the next step. The bytes are little-endian: 0x02000000 at 0xFC and 0xFFFFFF00
    // at 0x100.
    h.write(h.ramCmd() + 0xFC, {0, 0, 0, 0x02, 0x00, 0xFF, 0xFF, 0xFF}); // CLEAR_COLOR, DLSTART
    // 0x0104 goes out as 0x04, then 0x01, in separate transfers. Taken after the first byte, the
    // pointer would be 0x004, which lies behind the read pointer at 0xFC, and the coprocessor
    // would run through stale words up to the end of the ring and around to 4.
    h.write(h.reg("REG_CMD_WRITE"), {0x04, 0x01}, 1);
    // The host keeps its own copy of the write pointer. send() moves it along, but the direct
    // write above does not, so it is set by hand before waitIdle().
    h.wp = 0x104;
    ASSERT_TRUE(h.waitIdle());
    EXPECT_FALSE(h.model.coprocessorFaulted());
    EXPECT_EQ(h.read32(h.reg("REG_CMD_DL")), 0u) << "the DLSTART ran last";
    // DLSTART only resets the offset, so the word stored just before it, the 64th, is still in
    // list memory.
    EXPECT_EQ(h.read32(h.ramDl() + 63 * 4), 0x02000000u);
}

TEST(Ring, SwapThenDlStartWaitsForTheFrame) {
    Host h;
    h.wake();
    // 240 * 100 cycles at 60 MHz / 5: 2 ms frames.
    h.write16(h.reg("REG_HCYCLE"), 240);
    h.write16(h.reg("REG_VCYCLE"), 100);
    h.write8(h.reg("REG_PCLK"), 5);
    h.model.advance(5'000'000);
    const uint32_t frames = h.read32(h.reg("REG_FRAMES"));
    EXPECT_GE(frames, 2u);
    const uint64_t t0 = h.model.nowNs();
    // All five lists, 15 words, fit into the ring together, so the elapsed time comes from the
    // coprocessor's waiting and not from the host. The first DLSTART has no swap pending. The last
    // swap has no DLSTART behind it, so nothing waits for it.
    for (int i = 0; i < 5; ++i)
        h.send({cmd(0x00), 0x00000000, cmd(0x01)});
    ASSERT_TRUE(h.waitIdle());
    const uint64_t elapsed = h.model.nowNs() - t0;
    // Four DLSTARTs wait for the swap before them: three whole frames and part of one.
    EXPECT_GE(elapsed, 6'000'000u);
    EXPECT_LT(elapsed, 10'000'000u);
    EXPECT_GE(h.read32(h.reg("REG_FRAMES")) - frames, 4u);
}

TEST(Registers, SwapSoundBulkWriteAndReadOnly) {
    Host h;
    h.wake();
    h.write16(h.reg("REG_HCYCLE"), 240);
    h.write16(h.reg("REG_VCYCLE"), 100);
    h.write8(h.reg("REG_PCLK"), 5); // 2 ms frames
    h.write8(h.reg("REG_DLSWAP"), 2);
    EXPECT_EQ(h.read32(h.reg("REG_DLSWAP")), 2u) << "waits for the frame";
    // One whole frame is enough wherever in the frame the swap was requested.
    h.model.advance(2'000'000);
    EXPECT_EQ(h.read32(h.reg("REG_DLSWAP")), 0u);

    h.write8(h.reg("REG_SOUND"), 0x51);
    h.write8(h.reg("REG_PLAY"), 1);
    EXPECT_EQ(h.read32(h.reg("REG_PLAY")), 1u);
    h.model.advance(100'000'000);
    EXPECT_EQ(h.read32(h.reg("REG_PLAY")), 0u);

    // Each word written to this one address is appended to the ring, and the write pointer follows
    // without a separate write: two words bring it to 8. The host's copy knows nothing of this and
    // is set below.
    h.write32(h.reg("REG_CMDB_WRITE"), 0x02000000);
    h.write32(h.reg("REG_CMDB_WRITE"), cmd(0x17));
    EXPECT_EQ(h.read32(h.reg("REG_CMD_WRITE")), 8u);
    h.wp = 8;
    ASSERT_TRUE(h.waitIdle());
    // An idle ring reports 4092 and not 4096, since a completely full ring would have equal
    // pointers and look empty.
    EXPECT_EQ(h.read32(h.reg("REG_CMDB_SPACE")), 4092u);

    h.write32(h.reg("REG_ID"), 0x11);
    EXPECT_EQ(h.read32(h.reg("REG_ID")), 0x7Cu);
}

TEST(Ring, MemoryCommandsAndResultSlots) {
    Host h;
    h.wake();
    const std::vector<uint8_t> data = pattern(10, 3); // padded to 12 in the ring
    std::vector<uint8_t> bytes;
    // MEMWRITE with target 0x2000 and length 10, split into little-endian bytes because the data
    // that follows is not a whole number of words.
    for (uint32_t w : {cmd(0x1A), 0x2000u, 10u})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // 12 bytes of header and 10 of data are filled up to 24, so that the next command starts on a
    // word boundary. The length argument stays at 10, and the padding is not copied.
    bytes.resize(bytes.size() + 2, 0);
    h.sendBytes(bytes);
    h.send({cmd(0x1B), 0x3000, 0x5A, 64,   // MEMSET
            cmd(0x1D), 0x3100, 0x2000, 10, // MEMCPY
            cmd(0x18), 0x2000, 10, 0,      // MEMCRC
            cmd(0x19), h.reg("REG_ID"), 0, // REGREAD
            cmd(0x1C), 0x3000, 4});        // MEMZERO
    // Results replace the last argument word of their command in the ring. Counted back from the
    // end, MEMZERO takes 3 words and REGREAD 3, so REGREAD's result is the 4th from the end and
    // MEMCRC's the 7th. With the write pointer at 96 these are offsets 80 and 68. Adding or
    // removing a command behind them shifts both counts.
    const uint32_t crcSlot = h.wp - 4 * 7;
    const uint32_t regSlot = h.wp - 4 * 4;
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read(0x2000, 10), data);
    EXPECT_EQ(h.read(0x3100, 10), data);
    // MEMZERO ran last and cleared 4 of the 64 bytes that MEMSET had filled, so this also shows
    // that the commands ran in order.
    EXPECT_EQ(h.read(0x3000, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(h.read32(h.ramCmd() + crcSlot), uint32_t(crc32(0, data.data(), 10)));
    EXPECT_EQ(h.read32(h.ramCmd() + regSlot), 0x7Cu);
}

TEST(Ring, CopiesOfAClockRegisterTakeItsValueWhenTheyRun) {
    Host h;
    h.wake();
    const uint32_t clock = h.reg("REG_CLOCK");
    h.send({cmd(0x1D), 0x3200, clock, 4, cmd(0x44), cmd(0x1D), 0x3204, clock, 4}); // erase: 20 ms
    // The whole sequence runs inside this single step. If the clock register were only brought up
    // to date at the end of a step or on a host read, both copies would hold the same value and
    // the difference would be 0 instead of 20 ms worth of ticks.
    h.model.advance(100'000'000); // no host read in between to refresh anything
    ASSERT_TRUE(h.waitIdle());
    const uint32_t ticks = h.read32(0x3204) - h.read32(0x3200);
    EXPECT_GE(ticks, 20 * 60000u);
    EXPECT_LT(ticks, 21 * 60000u);
}

TEST(Ring, MatrixCommands) {
    Host h;
    h.wake();
    // Identity, scale by (2, 3), translate by (10, -5), all in 16.16 fixed point. The six zeros
    // are places for GETMATRIX to write its results into.
    h.send({cmd(0x26), cmd(0x28), 2 << 16, 3 << 16, cmd(0x27), 10 << 16, uint32_t(-5 << 16),
            cmd(0x33), 0, 0, 0, 0, 0, 0});
    const uint32_t slots = h.wp - 24;
    ASSERT_TRUE(h.waitIdle());
    // The scale applies to the later translation as well: 2 * 10 = 20 and 3 * -5 = -15. Combined
    // the other way round, the offsets would stay 10 and -5.
    const int32_t expect[6] = {2 << 16, 0, 20 << 16, 0, 3 << 16, -15 << 16};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(int32_t(h.read32(h.ramCmd() + slots + 4 * i)), expect[i]) << i;
}

// ---- inflate ----------------------------------------------------------------------------------

TEST(Inflate, StreamLongerThanTheRingFedInChunks) {
    Host h;
    h.wake();
    std::vector<uint8_t> plain(70815);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t((i * 7) ^ (i >> 5)); // compressible, not trivial
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> packed(size);
    ASSERT_EQ(compress2(packed.data(), &size, plain.data(), plain.size(), 9), Z_OK);
    // Rounded up to whole words, as the ring is fed in words. The zero bytes added come after the
    // end of the zlib stream.
    packed.resize((size + 3) & ~3ul, 0);
    // Makes sure that the stream really is longer than the ring. If the data compressed better,
    // the test would pass without exercising the refill.
    ASSERT_GT(packed.size(), 4096u);
    h.send({cmd(0x22), 0x100});
    for (size_t at = 0; at < packed.size(); at += 2048) {
        const size_t n = std::min<size_t>(2048, packed.size() - at);
        h.sendBytes({packed.begin() + long(at), packed.begin() + long(at + n)});
        // The command is still unfinished here, but it has to use up what it was given and let the
        // read pointer catch up. Otherwise a host that waits for room would never get to send the
        // next chunk.
        ASSERT_TRUE(h.waitIdle()) << "the read pointer follows the data at " << at;
    }
    h.send({cmd(0x23), 0});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read(0x100, plain.size()), plain);
    EXPECT_EQ(h.read32(h.ramCmd() + h.wp - 4), 0x100u + 70815u) << "GETPTR: end of the data";
}

TEST(Inflate, CorruptStreamFaults) {
    Host h;
    h.wake();
    // The stream bytes start with 78 56. Read as a 16-bit number, a zlib header must be a multiple
    // of 31, and 0x7856 = 30806 leaves 23, so it is rejected at the header.
    h.send({cmd(0x22), 0, 0x12345678, 0x9ABCDEF0});
    EXPECT_FALSE(h.waitIdle());
    // 0xFFF marks a fault. It is not a multiple of 4, so it cannot be mistaken for a position of
    // the read pointer.
    EXPECT_EQ(h.readPtr(), 0xFFFu);
    EXPECT_TRUE(h.traced("FAULT coprocessor: CMD_INFLATE: corrupted zlib stream"));
}

// ---- calibration ------------------------------------------------------------------------------

namespace {

// What is kept of a calibration after its host is gone: the taps made, the coefficients A to F in
// t[0] to t[5], and the result word of the command, 0 for a failure. result and t only describe a
// completed calibration if finished is true.
struct CalibrationRun {
    std::vector<Model::CalibrationTap> taps;
    int32_t t[6];
    uint32_t result;
    bool finished;
};

// Boots a fresh controller with an 800 x 480 screen, runs one calibration with the given user and
// reads everything back. Running into limitNs is not an error here but is reported through
// finished, so callers have to check that first.
CalibrationRun calibrate(UserMode user, Chip chip = Chip::EVE_3, uint64_t limitNs = 5'000'000'000) {
    ModelConfig c;
    c.chip = chip;
    c.user = user;
    Host h(c);
    h.wake();
    h.write16(h.reg("REG_HSIZE"), 800);
    h.write16(h.reg("REG_VSIZE"), 480);
    h.send({cmd(0x00), cmd(0x15), 0});
    CalibrationRun run;
    run.finished = h.waitIdle(limitNs);
    run.taps = h.model.calibrationTaps();
    const char* names[6] = {"REG_TOUCH_TRANSFORM_A", "REG_TOUCH_TRANSFORM_B",
                            "REG_TOUCH_TRANSFORM_C", "REG_TOUCH_TRANSFORM_D",
                            "REG_TOUCH_TRANSFORM_E", "REG_TOUCH_TRANSFORM_F"};
    for (int i = 0; i < 6; ++i)
        run.t[i] = int32_t(h.read32(h.reg(names[i])));
    // The calibration is the last command sent, so its result word is the last word before the
    // write pointer.
    run.result = h.read32(h.ramCmd() + h.wp - 4);
    return run;
}

} // namespace

TEST_P(EachChip, CalibrationCoefficientsMapEachTapOntoItsDot) {
    const CalibrationRun run = calibrate(UserMode::Tap, GetParam());
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.result, 0u);
    ASSERT_EQ(run.taps.size(), 3u);
    // Applies the transform as x = (A * rawX + B * rawY + C) / 65536, and likewise D, E and F for
    // y, since the coefficients are 16.16 fixed point. It is done in double because the products
    // can exceed 32 bits. Each tap has to land within half a pixel of its dot.
    for (const Model::CalibrationTap& tap : run.taps) {
        const double x =
            (double(run.t[0]) * tap.rawX + double(run.t[1]) * tap.rawY + run.t[2]) / 65536.0;
        const double y =
            (double(run.t[3]) * tap.rawX + double(run.t[4]) * tap.rawY + run.t[5]) / 65536.0;
        EXPECT_NEAR(x, tap.dotX, 0.5);
        EXPECT_NEAR(y, tap.dotY, 0.5);
    }
    EXPECT_LT(*std::min_element(run.t, run.t + 6), 0) << "the mirrored axis gives a negative one";
    EXPECT_NE(run.t[1], 0) << "the panel is turned slightly";
}

TEST(Calibration, BadUserFailsAndNeverUserNeverFinishes) {
    const CalibrationRun bad = calibrate(UserMode::Bad);
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.result, 0u);
    // 0x10000 is 1.0 in 16.16, the value A has in the identity transform.
    EXPECT_EQ(bad.t[0], 0x10000) << "a failed calibration leaves the transform alone";
    const CalibrationRun never = calibrate(UserMode::Never, Chip::EVE_3, 60'000'000'000ull);
    EXPECT_FALSE(never.finished);
    EXPECT_TRUE(never.taps.empty());
}

TEST(Calibration, TouchRegistersFollowTheFinger) {
    Host h;
    h.wake();
    const uint32_t raw = h.reg("REG_TOUCH_RAW_XY"), screen = h.reg("REG_TOUCH_SCREEN_XY");
    // All ones is the raw value without a touch. The screen register has its own mark, 0x8000 in
    // each half.
    EXPECT_EQ(h.read32(raw), 0xFFFFFFFFu);
    EXPECT_EQ(h.read32(screen), 0x80008000u);
    h.send({cmd(0x00), cmd(0x15), 0});
    h.model.advance(
        260'000'000); // the finger rests on the first dot 220 to 300 ms after it appears
    ASSERT_EQ(h.model.calibrationTaps().size(), 1u);
    const Model::CalibrationTap tap = h.model.calibrationTaps()[0];
    // X is in the upper half and Y in the lower one. As no calibration has finished yet, the
    // transform is still the identity, and the screen register shows the same numbers.
    EXPECT_EQ(h.read32(raw), uint32_t(tap.rawX) << 16 | tap.rawY);
    EXPECT_EQ(h.read32(screen), uint32_t(tap.rawX) << 16 | tap.rawY) << "identity transform";
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(raw), 0xFFFFFFFFu);
    h.model.poke32(h.reg("REG_TOUCH_TAG"), 7); // a test may play the touch engine
    EXPECT_EQ(h.read32(h.reg("REG_TOUCH_TAG")), 7u);
}

TEST(Calibration, TraceAndAbandonThroughReset) {
    ModelConfig c;
    c.user = UserMode::Never;
    Host h(c);
    h.wake();
    h.send({cmd(0x00), cmd(0x15), 0});
    EXPECT_FALSE(h.waitIdle(1'000'000'000));
    EXPECT_EQ(h.readPtr(), 4u) << "held at the calibration command";
    // The order matters: the coprocessor is held in reset, both pointers are set to 0, and only
    // then is it released. Released with unequal pointers, it would go on with the old words in
    // the ring. The host's own write pointer has to be set to 0 as well, or send() would continue
    // at the old offset.
    h.write8(h.reg("REG_CPURESET"), 1);
    h.write16(h.reg("REG_CMD_READ"), 0);
    h.write16(h.reg("REG_CMD_WRITE"), 0);
    h.write8(h.reg("REG_CPURESET"), 0);
    h.wp = 0;
    // Arguments are packed two to a word, the first in the lower half: x 240 with y 136, then font
    // 26 with options 0x600.
    h.send({cmd(0x00), cmd(0x0C), 240 | 136 << 16, 26 | 0x600u << 16});
    h.send(stringWords("Hi \"x\""));
    ASSERT_TRUE(h.waitIdle());
    EXPECT_TRUE(h.traced("CMD 0x004 CALIBRATE result=0x0"));
    EXPECT_TRUE(h.traced("CMD 0x004 TEXT x=240 y=136 font=26 options=0x600 s=\"Hi \\\"x\\\"\""));
}

// ---- format values ----------------------------------------------------------------------------

TEST(FormatValues, CountedByTheLayersRule) {
    // A pair %% is a literal percent sign and takes no value, and any other % takes one, even a
    // lone one at the end as in "100%". Pairs are matched from the left: "%%%d" is one literal and
    // one value.
    const struct {
        const char* s;
        uint32_t n;
    } cases[] = {{"Load %d%%", 1}, {"100%", 1},  {"%%", 0},    {"%d%%%s", 2},
                 {"%%%d", 1},      {"%5.2f", 1}, {"plain", 0}, {"%", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(countFormatValues(c.s, std::strlen(c.s)), c.n) << c.s;
}

TEST(FormatValues, OnlyEve3WithOptFormatReadsThem) {
    // The same words go to both chips. EVE_3 takes the 42 as the argument of %d. EVE_1 knows no
    // format values, so its TEXT ends with the string and the 42 passes into the display list like
    // any other word.
    for (Chip chip : {Chip::EVE_1, Chip::EVE_3}) {
        Host h(chipConfig(chip));
        h.wake();
        std::vector<uint32_t> words = {cmd(0x00), cmd(0x0C), 10 | 20u << 16, 26 | 0x1000u << 16};
        for (uint32_t w : stringWords("Load %d%%"))
            words.push_back(w);
        words.push_back(42);         // the value on EVE_3, a display-list word on EVE_1
        words.push_back(0x04112233); // COLOR_RGB, the next thing for both
        h.send(words);
        ASSERT_TRUE(h.waitIdle());
        const bool eve3 = chip == Chip::EVE_3;
        EXPECT_EQ(h.traced("f0=42"), eve3);
        // The text's own words end in END; on EVE_1 the value follows them as a list word.
        const uint32_t end = h.read32(h.reg("REG_CMD_DL"));
        // Checked from the end of the list, because the number of words the text itself produces
        // differs with the characters drawn. A wrongly counted value would shift or swallow the
        // COLOR_RGB.
        EXPECT_EQ(h.read32(h.ramDl() + end - 4), 0x04112233u);
        EXPECT_EQ(h.read32(h.ramDl() + end - 8), eve3 ? 0x21000000u : 42u);
    }
}

// ---- flash ------------------------------------------------------------------------------------

TEST(Flash, StatesWriteReadUpdateErase) {
    Host h;
    h.wake();
    const uint32_t status = h.reg("REG_FLASH_STATUS");
    EXPECT_EQ(h.read32(status), 2u) << "attached in basic mode after boot";
    h.send({cmd(0x48)});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(status), 1u);
    h.send({cmd(0x4A), 0});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(h.ramCmd() + h.wp - 4), 0xE001u) << "fast needs an attached flash";
    // Attaching and switching to fast mode go out together, so this also relies on the first
    // taking effect before the second runs. The last word receives the result, 0 for success.
    h.send({cmd(0x49), cmd(0x4A), 0});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read32(h.ramCmd() + h.wp - 4), 0u);
    EXPECT_EQ(h.read32(status), 3u);

    const std::vector<uint8_t> block = pattern(256, 11);
    std::vector<uint8_t> bytes;
    for (uint32_t w : {cmd(0x45), 0x1000u, 256u})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    bytes.insert(bytes.end(), block.begin(), block.end());
    h.sendBytes(bytes);
    h.send({cmd(0x46), 0x8000, 0x1000, 256});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read(0x8000, 256), block);

    const std::vector<uint8_t> sector = pattern(4096, 12);
    h.write(0x10000, sector);
    // The sector at 0x1000 already holds the block written above. Update first erases it, so the
    // new data comes back unchanged even where bits have to go from 0 to 1.
    h.send({cmd(0x47), 0x1000, 0x10000, 4096, cmd(0x46), 0x20000, 0x1000, 4096});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read(0x20000, 4096), sector) << "update replaces, write only clears bits";

    h.send({cmd(0x44), cmd(0x46), 0x20000, 0x1000, 64});
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.read(0x20000, 64), std::vector<uint8_t>(64, 0xFF));
}

TEST(Flash, MisuseFaults) {
    // The first two addresses are off the 256-byte grid for writing and the 64-byte grid for
    // reading. 0x7FFFC0 is a multiple of 64, so it passes the alignment check and fails for its
    // length: 128 bytes would run to 0x800040.
    const struct {
        std::vector<uint32_t> words;
        const char* fault;
    } cases[] = {
        {{cmd(0x45), 0x1080, 256}, "misaligned"},
        {{cmd(0x46), 0, 0x20, 4}, "misaligned"},
        {{cmd(0x46), 0, 0x7FFFC0, 128}, "past the end of flash"},
        {{cmd(0x4C), 4, 0}, "needs a detached flash"},
        {{cmd(0x48), cmd(0x44)}, "needs an attached flash"},
    };
    for (const auto& c : cases) {
        // A new controller for each case, because a fault lasts until a reset and would hide the
        // next one.
        Host h;
        h.wake();
        h.send(c.words);
        EXPECT_FALSE(h.waitIdle());
        EXPECT_TRUE(h.traced(c.fault)) << c.fault;
        EXPECT_TRUE(h.model.coprocessorFaulted());
    }
}

// ---- faults -----------------------------------------------------------------------------------

TEST(Faults, BadCommandsFaultUntilResetAndNewPointers) {
    // Each fault text names its cause, so a case cannot pass on some other fault. The unknown
    // command also shows how cmd() builds a word, 0x60 becoming 0xFFFFFF60. The append of 9000
    // bytes is more than the 8192 bytes of the display list.
    const struct {
        Chip chip;
        std::vector<uint32_t> words;
        const char* fault;
    } cases[] = {
        {Chip::EVE_3, {cmd(0x60)}, "unknown command 0xFFFFFF60"},
        {Chip::EVE_1, {cmd(0x42)}, "CMD_SYNC does not exist on EVE_1"},
        {Chip::EVE_2, {cmd(0x44)}, "CMD_FLASHERASE does not exist on EVE_2"},
        {Chip::EVE_3, {cmd(0x07)}, "CMD_EXECUTE is not a host command"},
        {Chip::EVE_3, {cmd(0x1E), 0, 9000}, "display list overflow"},
    };
    for (const auto& c : cases) {
        Host h(chipConfig(c.chip));
        h.wake();
        h.send(c.words);
        EXPECT_FALSE(h.waitIdle());
        EXPECT_EQ(h.readPtr(), 0xFFFu) << c.fault;
        EXPECT_TRUE(h.traced(c.fault)) << c.fault;
        // A valid command after the fault must not revive the coprocessor. Only the reset with new
        // pointers below does.
        h.send({cmd(0x00)});
        h.model.advance(1'000'000);
        EXPECT_EQ(h.readPtr(), 0xFFFu) << "stays faulted";
        h.write8(h.reg("REG_CPURESET"), 1);
        h.write16(h.reg("REG_CMD_READ"), 0);
        h.write16(h.reg("REG_CMD_WRITE"), 0);
        h.write8(h.reg("REG_CPURESET"), 0);
        h.wp = 0;
        h.send({cmd(0x00), 0x02000000});
        EXPECT_TRUE(h.waitIdle()) << "recovered after " << c.fault;
        EXPECT_FALSE(h.model.coprocessorFaulted());
    }
}

TEST(Faults, ErrorReportOnEve3) {
    Host h;
    h.wake();
    h.send({cmd(0x60)});
    EXPECT_FALSE(h.waitIdle());
    // 14 bytes is exactly the length of the text compared below, so what follows in the report is
    // not checked.
    const std::vector<uint8_t> text = h.read(0x309800, 14);
    EXPECT_EQ(std::string(text.begin(), text.end()), "ERROR: unknown");
}

TEST(Faults, RequestedAtTheFirstCommandOfItsNameOnly) {
    ModelConfig c;
    c.cmdFault = "CALIBRATE";
    Host h(c);
    h.wake();
    h.send({cmd(0x00), cmd(0x15), 0});
    EXPECT_FALSE(h.waitIdle());
    EXPECT_TRUE(h.traced("FAULT coprocessor: requested fault at the first CMD_CALIBRATE"));
    h.write8(h.reg("REG_CPURESET"), 1);
    h.write16(h.reg("REG_CMD_READ"), 0);
    h.write16(h.reg("REG_CMD_WRITE"), 0);
    h.write8(h.reg("REG_CPURESET"), 0);
    h.wp = 0;
    // The same command again on the same controller. The requested fault is used up, and the reset
    // does not arm it again.
    h.send({cmd(0x15), 0});
    EXPECT_TRUE(h.waitIdle()) << "the second calibration runs";
}

TEST(Faults, SilentControllerAndUnterminatedString) {
    ModelConfig c;
    c.silent = true;
    Host silent(c);
    silent.wake();
    EXPECT_EQ(silent.read32(0xC0000), 0u);
    EXPECT_EQ(silent.read32(silent.reg("REG_ID")), 0u);
    EXPECT_TRUE(silent.traced("FAULT silent controller"));

    Host h;
    h.wake();
    std::vector<uint32_t> words = {cmd(0x0C), 0, 26};
    // 1023 words are 4092 bytes, the most the ring can hold, so the search for the end of the
    // string has nowhere left to go.
    words.resize(1023, 0x41414141); // no NUL anywhere in a full ring
    h.send(words);
    EXPECT_FALSE(h.waitIdle());
    EXPECT_TRUE(h.traced("string of CMD_TEXT runs past the ring"));
}

TEST(Determinism, SameSeedSameTrace) {
    // Each call builds its own controller, so the seed is the only difference between runs. A
    // calibration is included because the user's taps give the seed something to show up in.
    auto runTrace = [](uint64_t seed) {
        ModelConfig c;
        c.seed = seed;
        Host h(c);
        h.wake();
        h.send({cmd(0x00), cmd(0x15), 0});
        h.waitIdle();
        return h.trace;
    };
    EXPECT_EQ(runTrace(5), runTrace(5));
    EXPECT_NE(runTrace(5), runTrace(6));
}

// ---- The user outside a calibration -----------------------------------------------------------

namespace {

struct ShownList {
    const char* label;
    std::vector<uint32_t> words; // between CLEAR and DISPLAY
    UserMode user;
    // Matched as a part of a trace line. The strings in the cases end in a space so that a longer
    // second number, such as 500 for 50, does not match.
    const char* tapped; // "TOUCH DOWN x y", or nullptr for no tap
};

void PrintTo(const ShownList& s, std::ostream* os) {
    *os << s.label;
}

constexpr uint32_t kPoints = 0x1F000002, kLines = 0x1F000003, kEnd = 0x21000000;
// The size field counts sixteenths of a pixel: 10 pixels give 160.
constexpr uint32_t pointSize(uint32_t px) {
    return 0x0D000000 | px * 16;
}
// Each coordinate is cut to 15 bits in two's complement, so that a negative value does not spill
// into the neighbouring field or the opcode. In the default format a unit is a sixteenth of a
// pixel, so 1600 means pixel 100.
constexpr uint32_t vertex2f(int32_t x, int32_t y) { // in the list's vertex units
    return 0x40000000 | (uint32_t(x) & 0x7FFF) << 15 | (uint32_t(y) & 0x7FFF);
}

class UserOutsideCalibration : public ::testing::TestWithParam<ShownList> {};

TEST_P(UserOutsideCalibration, TapsTheLastLargeEnoughPointOfAShownList) {
    ModelConfig c;
    c.user = GetParam().user;
    Host h(c);
    h.wake();
    std::vector<uint32_t> words = {cmd(0x00), 0x26000007};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    words.insert(words.end(), {0x00000000, cmd(0x01)}); // DISPLAY, SWAP
    h.send(words);
    ASSERT_TRUE(h.waitIdle());
    const uint32_t raw = h.reg("REG_TOUCH_RAW_XY");
    h.model.advance(250'000'000); // the finger rests 220 to 300 ms after the list appears
    if (!GetParam().tapped) {
        EXPECT_FALSE(h.traced("TOUCH DOWN"));
        EXPECT_EQ(h.read32(raw), 0xFFFFFFFFu);
        return;
    }
    EXPECT_TRUE(h.traced(GetParam().tapped)) << ::testing::PrintToString(h.trace);
    EXPECT_NE(h.read32(raw), 0xFFFFFFFFu);
    // 350 ms after the list appears, past the 300 ms at which the finger lifts.
    h.model.advance(100'000'000);
    EXPECT_TRUE(h.traced("TOUCH UP"));
    EXPECT_EQ(h.read32(raw), 0xFFFFFFFFu);
}

// The last point drawn decides: if it is too small there is no tap, even with a large one before
// it. The other cases cover what turns a vertex into a pixel: 1600 / 16 = 100 by default, 300
// taken as it is with VERTEX_FORMAT 0, and a translation of 5 * 16 sixteenths moving 100 to 105.
// Vertex2ii carries whole pixels.
INSTANTIATE_TEST_SUITE_P(
    Lists, UserOutsideCalibration,
    ::testing::Values(
        ShownList{"OnePoint",
                  {pointSize(10), kPoints, vertex2f(1600, 800), kEnd},
                  UserMode::Tap,
                  "TOUCH DOWN 100 50 "},
        ShownList{"TheLastOfTwo",
                  {pointSize(10), kPoints, vertex2f(160, 160), vertex2f(3200, 1600), kEnd},
                  UserMode::Tap,
                  "TOUCH DOWN 200 100 "},
        ShownList{
            "ASmallPointAfterALargeOne",
            {pointSize(10), kPoints, vertex2f(160, 160), pointSize(3), vertex2f(3200, 1600), kEnd},
            UserMode::Tap,
            nullptr},
        ShownList{
            "TooSmall", {pointSize(3), kPoints, vertex2f(1600, 800), kEnd}, UserMode::Tap, nullptr},
        ShownList{"NotPoints",
                  {pointSize(10), kLines, vertex2f(1600, 800), kEnd},
                  UserMode::Tap,
                  nullptr},
        ShownList{"WholePixelVertexFormat",
                  {0x27000000, pointSize(10), kPoints, vertex2f(300, 200), kEnd}, // VERTEX_FORMAT 0
                  UserMode::Tap,
                  "TOUCH DOWN 300 200 "},
        ShownList{"TranslatedVertex",
                  {0x2B000000 | 5 * 16, pointSize(10), kPoints, vertex2f(1600, 800), kEnd},
                  UserMode::Tap,
                  "TOUCH DOWN 105 50 "},
        ShownList{"Vertex2ii",
                  {pointSize(10), kPoints, 0x80000000 | 30u << 21 | 40u << 12, kEnd},
                  UserMode::Tap,
                  "TOUCH DOWN 30 40 "},
        ShownList{"NobodyThere",
                  {pointSize(10), kPoints, vertex2f(1600, 800), kEnd},
                  UserMode::Never,
                  nullptr}),
    [](const ::testing::TestParamInfo<ShownList>& info) { return info.param.label; });

} // namespace

// ---- The finger on the glass, whatever the orientation ----------------------------------------

namespace {

struct GlassSpot {
    uint32_t rotate;
    int x, y; // the program's point that the scan-out puts at raster point (100, 50)
};

void PrintTo(const GlassSpot& g, std::ostream* os) {
    *os << "rotate " << g.rotate;
}

// The raw value of a tap on the point shown at (x, y) of the program's frame.
uint32_t rawOfTapOn(uint32_t rotate, int x, int y) {
    Host h;
    h.wake();
    h.write16(h.reg("REG_HSIZE"), 480);
    h.write16(h.reg("REG_VSIZE"), 272);
    h.write16(h.reg("REG_ROTATE"), rotate);
    // A single point large enough to be tapped. The coordinates are multiplied by 16 for the
    // default vertex format.
    h.send({cmd(0x00), 0x26000007, pointSize(10), kPoints, vertex2f(16 * x, 16 * y), kEnd,
            0x00000000, cmd(0x01)});
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(h.waitIdle());
    h.model.advance(250'000'000); // the finger is down
    return h.read32(h.reg("REG_TOUCH_RAW_XY"));
}

class TurnedPanel : public ::testing::TestWithParam<GlassSpot> {};

// Worked out by hand from the raster point for each orientation of a 480 x 272 panel: the same
// spot of the glass gives the same raw value (within the touch's noise) in every one of them.
TEST_P(TurnedPanel, ReportsTheRawValueOfTheSpotOfTheGlassTouched) {
    const uint32_t reference = rawOfTapOn(0, 100, 50);
    const uint32_t raw = rawOfTapOn(GetParam().rotate, GetParam().x, GetParam().y);
    // Without this, a finger that never came down would give all ones in both runs and the
    // comparison would pass.
    ASSERT_NE(reference, 0xFFFFFFFFu);
    EXPECT_NEAR(int(raw >> 16), int(reference >> 16), 4);
    EXPECT_NEAR(int(raw & 0xFFFF), int(reference & 0xFFFF), 4);
}

// Rotation 1 turns both axes: 479 - 100 = 379 and 271 - 50 = 221. Rotations 2, 3, 6 and 7 are
// portrait, 272 wide and 480 high, so the raster's 50 sets x and its 100 sets y: rotation 2 gives
// (50, 479 - 100). Rotations 4 and 5 mirror one axis each.
INSTANTIATE_TEST_SUITE_P(Orientations, TurnedPanel,
                         ::testing::Values(GlassSpot{1, 379, 221}, GlassSpot{2, 50, 379},
                                           GlassSpot{3, 221, 100}, GlassSpot{4, 379, 50},
                                           GlassSpot{5, 100, 221}, GlassSpot{6, 50, 100},
                                           GlassSpot{7, 221, 379}));

} // namespace
