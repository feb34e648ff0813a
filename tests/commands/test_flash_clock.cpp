// The flash helper against the simulated controller's flash, and the clock sampling against its
// clock counter.

#include "sim_controller.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

using namespace eve_test;

namespace {

// The numeric values matter: enter() compares them by order, and stateName is indexed by them,
// with 0 left for Init.
constexpr uint8_t DETACHED = 1, BASIC = 2, FULL = 3;

class Flash : public SimulatedController {
  protected:
    void SetUp() override { open(evesim::Chip::EVE_3); }

    uint8_t state() { return Gpu_CoCmd_FlashHelper_GetState(&host); }

    // Brings the flash interface to a state with plain commands, not with the helper under test.
    void enter(uint8_t wanted) {
        // Detaching first gives one known starting point whatever state the flash was in, so FULL,
        // for example, is built as detach, attach, fast.
        Gpu_CoCmd_FlashDetach(&host);
        if (wanted >= BASIC)
            Gpu_CoCmd_FlashAttach(&host);
        if (wanted == FULL)
            Gpu_CoCmd_FlashFast(&host, 0);
        // The queued commands must have been carried out before the state is read below, so the
        // buffer is flushed first.
        CmdBuffer_Flush(&host);
        // A failed ASSERT leaves only this helper, not the calling test, and the events then stay
        // uncleared.
        ASSERT_EQ(state(), wanted);
        // Drops the setup commands from the record, so that executed() in a test lists only what
        // the helper under test sent.
        evesim::test::clearEvents();
    }

    // Reads back through the helper itself, using RAM_G from 0x10000 on as the staging area, so a
    // test must not keep data there. The address has to be a multiple of 64 and n a multiple of 4,
    // since the helper refuses the one and rounds the other down.
    std::vector<uint8_t> readFlash(uint32_t address, uint32_t n) {
        std::vector<uint8_t> out(n);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(Gpu_CoCmd_FlashHelper_Read(&host, 0x10000, address, n, out.data()), FLASH_CMD_OK);
        return out;
    }

    // Gives the write tests an erased flash, so that the bytes they read back come from their own
    // writes, and an empty event record to count commands in.
    void eraseAtFullSpeed() {
        ASSERT_EQ(Gpu_CoCmd_FlashHelper_SwitchFullMode(&host), 1u);
        Gpu_CoCmd_FlashHelper_Erase(&host);
        evesim::test::clearEvents();
    }
};

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27 and so on. As 13 is odd, 256 bytes
// hold each value once before the sequence repeats; different seeds keep the buffers of different
// tests apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

// ---- Alignment: a misaligned address is refused before anything is staged or sent ------------

TEST_F(Flash, MisalignedAddressesSendNothing) {
    uint8_t data[256] = {};
    // Each row breaks one rule and keeps the others: 0x1080 lies 128 bytes past a 256-byte block,
    // 0x800 is half a 4096-byte sector, 2 is not a multiple of 4, and 0x20 is half of the 64 bytes
    // a flash read address is aligned to. The lambdas capture nothing, which lets them convert to
    // the plain function pointer.
    const struct {
        const char* what;
        Flash_Cmd_Status_t (*call)(Gpu_Hal_Context_t*, uint8_t*);
    } cases[] = {
        {"write to 0x1080",
         [](auto h, auto d) { return Gpu_CoCmd_FlashHelper_Write(h, 0x1080, 256, d); }},
        {"update to 0x800",
         [](auto h, auto) { return Gpu_CoCmd_FlashHelper_Update(h, 0x800, 0, 4096); }},
        {"update from 2",
         [](auto h, auto) { return Gpu_CoCmd_FlashHelper_Update(h, 0x1000, 2, 4096); }},
        {"read from 0x20",
         [](auto h, auto d) { return Gpu_CoCmd_FlashHelper_Read(h, 0, 0x20, 8, d); }},
        {"read to 2", [](auto h, auto d) { return Gpu_CoCmd_FlashHelper_Read(h, 2, 0x40, 8, d); }},
    };
    for (const auto& c : cases) {
        evesim::test::clearEvents();
        EXPECT_EQ(c.call(&host, data), FLASH_CMD_MISALIGNED) << c.what;
        // The two checks cover different stages: the count shows that no command waits in the
        // buffer, and the missing chip select windows show that not even a register read went over
        // the bus.
        EXPECT_EQ(CmdBuffer_Count(), 0u) << c.what;
        EXPECT_TRUE(evesim::test::eventsOf<evesim::test::ChipSelectWindow>().empty()) << c.what;
    }
}

// ---- Write: whole blocks, a last partial block completed with 0xFF ---------------------------

TEST_F(Flash, WriteOfThreeHundredBytesIsOneBlockThenAFilledOne) {
    eraseAtFullSpeed();
    std::vector<uint8_t> data = pattern(300, 1);
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Write(&host, 0x1000, 300, data.data()), FLASH_CMD_OK);
    // 300 bytes split into 256 at 0x1000 and the remaining 44 at 0x1100, which are completed with
    // 212 bytes of 0xFF, so both commands carry 256.
    EXPECT_THAT(argumentsOf("FLASHWRITE"),
                testing::ElementsAre(testing::HasSubstr("num=256"), testing::HasSubstr("num=256")));
    EXPECT_THAT(argumentsOf("FLASHWRITE"),
                testing::ElementsAre(testing::HasSubstr("0x1000"), testing::HasSubstr("0x1100")));
    std::vector<uint8_t> expected = data;
    expected.resize(512, 0xFF);
    EXPECT_EQ(readFlash(0x1000, 512), expected);
}

TEST_F(Flash, WriteBelowOneBlockAndOfWholeBlocks) {
    eraseAtFullSpeed();
    std::vector<uint8_t> small = pattern(100, 2);
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Write(&host, 0x2000, 100, small.data()), FLASH_CMD_OK);
    std::vector<uint8_t> whole = pattern(512, 3);
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Write(&host, 0x3000, 512, whole.data()), FLASH_CMD_OK);
    // Whole blocks travel in a single command, so 512 bytes give one entry of 512 and not two of
    // 256, while the 100 bytes are filled up to one block of 256.
    EXPECT_THAT(argumentsOf("FLASHWRITE"),
                testing::ElementsAre(testing::HasSubstr("num=256"), testing::HasSubstr("num=512")));
    std::vector<uint8_t> expected = small;
    expected.resize(256, 0xFF);
    EXPECT_EQ(readFlash(0x2000, 256), expected);
    EXPECT_EQ(readFlash(0x3000, 512), whole);

    evesim::test::clearEvents();
    EXPECT_EQ(Gpu_CoCmd_FlashHelper_Write(&host, 0x5000, 0, whole.data()), FLASH_CMD_OK);
    EXPECT_THAT(argumentsOf("FLASHWRITE"), testing::ElementsAre(testing::HasSubstr("num=0")))
        << "a write of no bytes is still sent";
}

// ---- Update: whole sectors from RAM_G ---------------------------------------------------------

TEST_F(Flash, UpdateRoundsUpToWholeSectors) {
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_SwitchFullMode(&host), 1u);
    // Two full sectors are prepared although the calls name only 100 and 5000 bytes, because
    // rounding up makes the update copy source bytes beyond the requested size.
    const std::vector<uint8_t> source = pattern(2 * 4096, 4);
    evesim::test::poke(0x8000, source);
    evesim::test::clearEvents();

    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Update(&host, 0x10000, 0x8000, 100), FLASH_CMD_OK);
    EXPECT_THAT(argumentsOf("FLASHUPDATE"), testing::ElementsAre(testing::HasSubstr("num=4096")));
    EXPECT_EQ(readFlash(0x10000, 4096),
              std::vector<uint8_t>(source.begin(), source.begin() + 4096));

    evesim::test::clearEvents();
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Update(&host, 0x20000, 0x8000, 5000), FLASH_CMD_OK);
    // 5000 bytes round up to 8192, sent as one command per sector. Flash and RAM_G addresses both
    // advance by 0x1000 from the first command to the second.
    const auto updates = argumentsOf("FLASHUPDATE");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_THAT(updates[0],
                testing::AllOf(testing::HasSubstr("0x20000"), testing::HasSubstr("0x8000"),
                               testing::HasSubstr("num=4096")));
    EXPECT_THAT(updates[1],
                testing::AllOf(testing::HasSubstr("0x21000"), testing::HasSubstr("0x9000"),
                               testing::HasSubstr("num=4096")));
    EXPECT_EQ(readFlash(0x20000, 2 * 4096), source);
}

// ---- Read: the size lowered to whole words ----------------------------------------------------

TEST_F(Flash, ReadOfTenBytesDeliversEight) {
    eraseAtFullSpeed();
    std::vector<uint8_t> data = pattern(256, 5);
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Write(&host, 0x4000, 256, data.data()), FLASH_CMD_OK);
    // The 0xEE filler shows where the helper stops: 10 is lowered to 8, so bytes 8 to 15 of the
    // buffer must keep their filler.
    std::vector<uint8_t> out(16, 0xEE);
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_Read(&host, 0x10000, 0x4000, 10, out.data()), FLASH_CMD_OK);
    std::vector<uint8_t> expected(data.begin(), data.begin() + 8);
    expected.resize(16, 0xEE);
    EXPECT_EQ(out, expected);
    EXPECT_THAT(argumentsOf("FLASHREAD"), testing::ElementsAre(testing::HasSubstr("num=8")));
}

// ---- State switch: what is sent from each state to each target --------------------------------

struct SwitchCase {
    uint8_t from, to;
    std::vector<std::string> sent;
};

// WithParamInterface is used instead of TestWithParam because Flash already brings in
// testing::Test, and a second copy of that base would be ambiguous.
class FlashSwitch : public Flash, public testing::WithParamInterface<SwitchCase> {};

TEST_P(FlashSwitch, SendsTheTableRowAndArrives) {
    const SwitchCase& c = GetParam();
    enter(c.from);
    const uint32_t result = Gpu_CoCmd_FlashHelper_SwitchState(&host, c.to);
    EXPECT_EQ(names(executed()), c.sent);
    EXPECT_EQ(state(), c.to);
    // FLASHFAST is the last command on this path and its result word ends it, so the word lies 4
    // bytes before the write pointer. The mask wraps within the 4096-byte FIFO: a write pointer of
    // 0 gives offset 0xFFC. From FULL to FULL nothing is sent, so there is no such word and the
    // result is plain 0.
    if (c.to == FULL && c.from != FULL) {
        // The coprocessor's own result word of FLASHFAST, passed on as it is.
        const uint32_t slot = (host.cmd_fifo_wp - 4u) & 0xFFC;
        EXPECT_EQ(result, evesim::test::peek32(constant("__RAM_CMD") + slot));
        EXPECT_EQ(result, 0u) << "the simulated flash switches without error";
    } else {
        EXPECT_EQ(result, 0u);
    }
}

const char* const stateName[] = {"Init", "Detached", "Basic", "Full"};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SwitchCase. It makes a failure show the states instead of raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << stateName[c.from] << " to " << stateName[c.to];
}

// Test names may hold only letters and digits and must be unique, hence "DetachedToBasic" without
// the spaces that PrintTo uses.
std::string switchName(const testing::TestParamInfo<SwitchCase>& info) {
    return std::string(stateName[info.param.from]) + "To" + stateName[info.param.to];
}

// All nine pairs of the three states. The diagonal sends nothing, and the way from FULL back to
// BASIC leads through a detach, as there is no single command for it in the table.
INSTANTIATE_TEST_SUITE_P(Table, FlashSwitch,
                         testing::Values(SwitchCase{DETACHED, DETACHED, {}},
                                         SwitchCase{DETACHED, BASIC, {"FLASHATTACH"}},
                                         SwitchCase{DETACHED, FULL, {"FLASHATTACH", "FLASHFAST"}},
                                         SwitchCase{BASIC, DETACHED, {"FLASHDETACH"}},
                                         SwitchCase{BASIC, BASIC, {}},
                                         SwitchCase{BASIC, FULL, {"FLASHFAST"}},
                                         SwitchCase{FULL, DETACHED, {"FLASHDETACH"}},
                                         SwitchCase{FULL, BASIC, {"FLASHDETACH", "FLASHATTACH"}},
                                         SwitchCase{FULL, FULL, {}}),
                         switchName);

TEST_F(Flash, SwitchToAnUnknownStateSendsNothing) {
    evesim::test::clearEvents();
    // 0xFFFF marks a refused target and is distinct from the 0 that the switches in the table
    // return.
    EXPECT_EQ(Gpu_CoCmd_FlashHelper_SwitchState(&host, 7), 0xFFFFu);
    EXPECT_TRUE(executed().empty());
    EXPECT_EQ(Gpu_CoCmd_FlashHelper_SwitchState(&host, 0), 0xFFFFu) << "INIT is never a target";
    EXPECT_TRUE(executed().empty());
}

TEST_F(Flash, SwitchFullModeDetachesAttachesAndSpeedsUp) {
    // Unlike SwitchState, this call runs the whole sequence even when the flash is already in
    // FULL, and it reports success as 1, not 0. enter() clears the record on each pass, so every
    // list holds one call's commands.
    for (uint8_t from : {DETACHED, BASIC, FULL}) {
        enter(from);
        EXPECT_EQ(Gpu_CoCmd_FlashHelper_SwitchFullMode(&host), 1u);
        EXPECT_EQ(names(executed()),
                  (std::vector<std::string>{"FLASHDETACH", "FLASHATTACH", "FLASHFAST"}));
        EXPECT_EQ(state(), FULL);
    }
}

TEST_F(Flash, InitAttachesADetachedFlashOnly) {
    enter(DETACHED);
    Gpu_CoCmd_FlashHelper_Init(&host);
    EXPECT_EQ(names(executed()), std::vector<std::string>{"FLASHATTACH"});
    EXPECT_EQ(state(), BASIC);
    // Without this the FLASHATTACH of the first call would still be in the record and hide that
    // the second call, finding BASIC, sends nothing.
    evesim::test::clearEvents();
    Gpu_CoCmd_FlashHelper_Init(&host);
    EXPECT_TRUE(executed().empty());
}

// ---- Long operations and bounded loops --------------------------------------------------------

// An erase outlasts an ordinary wait limit; the helper widens it for its own duration only.
TEST_F(Flash, EraseAndUpdateOutlastAShortWaitLimit) {
    ASSERT_EQ(Gpu_CoCmd_FlashHelper_SwitchFullMode(&host), 1u);
    // Set only after the mode switch, so that the limit of 1 ms bears on the erase and the update
    // alone.
    Gpu_Hal_SetWaitLimitMs(1);
    const uint64_t before = evesim::test::nowNs();
    Gpu_CoCmd_FlashHelper_Erase(&host);
    // 1,000,000 ns equal the 1 ms limit, so passing this shows that the erase really ran longer
    // than an ordinary wait would have allowed.
    EXPECT_GT(evesim::test::nowNs() - before, 1'000'000u) << "the simulated erase takes time";
    EXPECT_EQ(Gpu_Hal_WaitLimitMs(), 1u);
    EXPECT_EQ(Gpu_CoCmd_FlashHelper_Update(&host, 0, 0x8000, 4096), FLASH_CMD_OK);
    EXPECT_EQ(Gpu_Hal_WaitLimitMs(), 1u);
    EXPECT_FALSE(evesim::test::coprocessorFaulted());
}

// A state loop whose state never comes gives up through the layer's wait failure (exit status 3)
// and names itself. A controller held in power-down reads every register as 0, so the flash never
// reports BASIC however often it is attached.
TEST_F(Flash, SwitchStateLoopGivesUpOnAFlashThatNeverAttaches) {
    // The statement runs in a child process, so the power-down and the changed limit don't reach
    // this process. The last argument is matched against what the child writes to stderr.
    EXPECT_EXIT(
        {
            Gpu_Hal_PowerCycle(false);
            Gpu_Hal_SetWaitLimitMs(200);
            Gpu_CoCmd_FlashHelper_SwitchState(&host, FULL);
        },
        testing::ExitedWithCode(GPU_HAL_EXIT_WAIT_FAILED),
        "Gpu_CoCmd_FlashHelper_SwitchState: no progress within the wait limit of 200 ms");
}

// The attach loop of Init has the same bound, and ends through the handler the program installed;
// with a limit of 0 its first pass is already late.
TEST_F(Flash, InitLoopEndsThroughTheInstalledHandler) {
    // Runs before the limit becomes 0, since these commands need a working wait of their own; Init
    // enters its attach loop only from DETACHED.
    enter(DETACHED);
    EXPECT_EXIT(
        {
            Gpu_Hal_SetWaitFailureHandler(
                [](Gpu_Hal_Context_t*, const Gpu_Hal_WaitFailureInfo_t* info) {
                    std::fprintf(stderr, "handler: %s kind %u limit %u\n", info->wait,
                                 unsigned(info->kind), unsigned(info->limitMs));
                    // 42 differs from the layer's own exit status, so the test can tell that the
                    // installed handler ended the process.
                    std::exit(42);
                });
            Gpu_Hal_SetWaitLimitMs(0);
            Gpu_CoCmd_FlashHelper_Init(&host);
        },
        testing::ExitedWithCode(42), "handler: Gpu_CoCmd_FlashHelper_Init kind 0 limit 0");
}

// ---- Clock sampling ---------------------------------------------------------------------------

class GpuClock : public SimulatedController {};

// The selector lives for the whole process; each case runs in a process of its own, so this is the
// first sample of a run.
TEST_F(GpuClock, SamplesAlternateBetweenFourAndZero) {
    open(evesim::Chip::EVE_2);
    // Marker values in both words show which one a sample has overwritten and which one it left
    // alone.
    evesim::test::poke32(0, 0xAAAAAAAA);
    evesim::test::poke32(4, 0xAAAAAAAA);
    Set_GpuClock(&host);
    EXPECT_NE(evesim::test::peek32(4), 0xAAAAAAAAu) << "the first sample of a run goes to 4";
    EXPECT_EQ(evesim::test::peek32(0), 0xAAAAAAAAu);
    Set_GpuClock(&host);
    EXPECT_NE(evesim::test::peek32(0), 0xAAAAAAAAu) << "the second to 0";
    Set_GpuClock(&host);
    // Each sample is a SYNC followed by a MEMCPY of the 4-byte clock register. The destinations
    // checked below also cover the third sample, which returns to 4.
    EXPECT_EQ(names(executed()),
              (std::vector<std::string>{"SYNC", "MEMCPY", "SYNC", "MEMCPY", "SYNC", "MEMCPY"}));
    char clock[16];
    std::snprintf(clock, sizeof clock, "0x%X", constant("__REG_CLOCK"));
    const std::string src = std::string(" src=") + clock + " num=4";
    EXPECT_EQ(argumentsOf("MEMCPY"),
              (std::vector<std::string>{"dest=0x4" + src, "dest=0x0" + src, "dest=0x4" + src}));
}

// Whichever word holds the newer sample, the distance is that of the two latest.
TEST_F(GpuClock, DistanceOfTheTwoLatestSamples) {
    open(evesim::Chip::EVE_3);
    Set_GpuClock(&host);
    Set_GpuClock(&host);
    // With samples going to 4, 0 and 4, the third replaces the first, so the sleep lies between
    // the two samples that remain and sets them apart.
    Gpu_Hal_Sleep(10);
    Set_GpuClock(&host);
    const uint32_t at0 = evesim::test::peek32(0), at4 = evesim::test::peek32(4);
    // Larger minus smaller, because after an odd number of samples the newer one is at 4 and after
    // an even number at 0.
    const uint32_t distance = std::max(at0, at4) - std::min(at0, at4);
    EXPECT_GT(distance, 0u) << "the counter runs";
    EXPECT_EQ(Get_GpuClock(&host), distance);
}

TEST_F(GpuClock, DifferenceIgnoresOrderAndWrap) {
    open(evesim::Chip::EVE_2);
    // The words are set by hand, as the result depends only on what 0 and 4 hold. In the last row
    // 0xFFFFFF00 - 0x100 gives 0xFFFFFE00.
    const struct {
        uint32_t at0, at4, distance;
    } cases[] = {{1000, 5000, 4000},
                 {5000, 1000, 4000},
                 {7, 7, 0},
                 // A counter that wrapped between the samples is not allowed for.
                 {0x100, 0xFFFFFF00, 0xFFFFFE00}};
    for (const auto& c : cases) {
        evesim::test::poke32(0, c.at0);
        evesim::test::poke32(4, c.at4);
        EXPECT_EQ(Get_GpuClock(&host), c.distance) << c.at0 << " " << c.at4;
    }
}

} // namespace
