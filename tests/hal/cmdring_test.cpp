// The command ring, the staging buffers, the display-list operations and the bounded waits, on
// the wire against the simulated coprocessor.
#include "SpiDevice.h"
#include "sim_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

using namespace eve_test;
using HalTest = SimulatedEve3;

namespace {

class CmdRing : public HalTest {
  protected:
    uint32_t ramCmd() const { return constant("__RAM_CMD"); }
    uint32_t cmdWrite() const { return constant("__REG_CMD_WRITE"); }
    uint32_t dlstart() const { return constant("__CMD_DLSTART"); }

    // Command words that the coprocessor executes at once and that leave nothing behind.
    Bytes fillerWords(size_t words) const {
        Bytes out(words * 4);
        const uint32_t w = dlstart();
        for (size_t i = 0; i < words; ++i)
            std::memcpy(&out[i * 4], &w, 4);
        return out;
    }
    void appendWord(Bytes& to, uint32_t w) const {
        to.insert(to.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
    }
    // The three words of a text command, whose string the caller appends.
    void appendTextHeader(Bytes& to) const {
        appendWord(to, constant("__CMD_TEXT"));
        appendWord(to, 10 | (20u << 16)); // x, y
        appendWord(to, 28);               // font 28, no options
    }
    // Scan-out timing: swaps complete at the next frame, hcycle x vcycle x pclk system clocks.
    void runDisplay(uint32_t hcycle, uint32_t vcycle, uint32_t pclk) {
        Gpu_Hal_Write16(&host, constant("__REG_HCYCLE"), hcycle);
        Gpu_Hal_Write16(&host, constant("__REG_VCYCLE"), vcycle);
        Gpu_Hal_Write8(&host, constant("__REG_PCLK"), pclk);
    }
    // The bursts into the ring: (offset in the ring, byte count).
    std::vector<std::pair<uint32_t, size_t>> ringBursts() const {
        std::vector<std::pair<uint32_t, size_t>> out;
        for (const WireAccess& w : wireWrites())
            if (w.address >= ramCmd() && w.address < ramCmd() + 4096)
                out.emplace_back(w.address - ramCmd(), w.data.size());
        return out;
    }
    size_t bytesIntoRing() const {
        size_t n = 0;
        for (const auto& b : ringBursts())
            n += b.second;
        return n;
    }
    bool textDrawn(const std::string& s) const {
        for (const CoprocessorCommand& c : commands())
            if (c.name == "TEXT" && c.text == s)
                return true;
        return false;
    }
    // Moves the ring to `offset` with an executed block, so the ring is idle there.
    void ringAt(uint32_t offset) {
        const Bytes filler = fillerWords(offset / 4);
        Gpu_Hal_SendCmdBlockAndWait(&host, filler.data(), uint32_t(filler.size()));
        ASSERT_EQ(host.cmd_fifo_wp, offset);
        sim::clearEvents();
    }
    void expectIdleAt(uint16_t offset) {
        EXPECT_EQ(sim::peekRegister("REG_CMD_READ"), offset);
        EXPECT_EQ(sim::peekRegister("REG_CMD_WRITE"), offset);
        EXPECT_EQ(host.cmd_fifo_wp, offset);
    }
};

TEST_F(CmdRing, FreeSpaceFollowsTheHostsWritePointer) {
    ASSERT_EQ(sim::peekRegister("REG_CMD_READ"), 0u);
    const struct {
        uint16_t writePointer, free;
    } cases[] = {{0, 4092}, {4092, 0}, {8, 4084}, {2048, 2044}};
    for (const auto& c : cases) {
        host.cmd_fifo_wp = c.writePointer;
        sim::clearEvents();
        EXPECT_EQ(Gpu_Hal_CmdFifoFreeSpace(&host), c.free) << c.writePointer;
        ASSERT_EQ(windows().size(), 1u);
        // One 16-bit read of the read pointer.
        const uint32_t r = constant("__REG_CMD_READ");
        EXPECT_EQ(windows()[0].tx, (Bytes{uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r), 0, 0, 0}));
    }
}

TEST_F(CmdRing, AdvanceRoundsUpWrapsAndPublishes) {
    const struct {
        uint16_t from;
        uint32_t count;
        uint16_t to;
    } cases[] = {{4092, 8, 4}, {100, 5, 108}, {0, 4096, 0}, {16, 0, 16}};
    for (const auto& c : cases) {
        host.cmd_fifo_wp = c.from;
        sim::clearEvents();
        Gpu_Hal_AdvanceCmdWritePointer(&host, c.count);
        EXPECT_EQ(host.cmd_fifo_wp, c.to);
        EXPECT_EQ(writesTo(cmdWrite()), std::vector<Bytes>{le16(c.to)});
        // Keep the model's ring consistent for the next case.
        sim::pokeRegister("REG_CMD_READ", c.to);
    }
}

TEST_F(CmdRing, BlockRunsPastTheEndInOneBurst) {
    ringAt(4000);
    const Bytes block = fillerWords(50);
    Gpu_Hal_SendCmdBlock(&host, block.data(), 200);
    EXPECT_EQ(ringBursts(), (std::vector<std::pair<uint32_t, size_t>>{{4000, 200}}));
    EXPECT_EQ(host.cmd_fifo_wp, 104);
    EXPECT_EQ(writesTo(cmdWrite()), std::vector<Bytes>{le16(104)});
    Gpu_Hal_WaitCoprocessorIdle(&host);
    expectIdleAt(104);
}

TEST_F(CmdRing, LargeBlocksGoInChunksThatFitTheFreeSpace) {
    const Bytes block = fillerWords(3000); // 12000 bytes
    Gpu_Hal_SendCmdBlockAndWait(&host, block.data(), uint32_t(block.size()));
    const auto bursts = ringBursts();
    ASSERT_GE(bursts.size(), 3u);
    EXPECT_EQ(bursts[0], (std::pair<uint32_t, size_t>{0, 4092}));
    uint32_t at = 0;
    for (const auto& [offset, size] : bursts) {
        EXPECT_EQ(offset, at);
        EXPECT_LE(size, 4092u);
        at = (at + uint32_t(size)) & 0xFFC;
    }
    EXPECT_EQ(bytesIntoRing(), 12000u);
    expectIdleAt(uint16_t(12000 % 4096));
}

// An empty block is one pass of no bytes: an empty burst at the write pointer, the unchanged
// pointer published again, and in the waiting variant the wait for idle.
TEST_F(CmdRing, EmptyBlockMakesOneEmptyPass) {
    ringAt(96);
    const uint8_t none[1] = {0};
    for (bool wait : {false, true}) {
        sim::clearEvents();
        if (wait)
            Gpu_Hal_SendCmdBlockAndWait(&host, none, 0);
        else
            Gpu_Hal_SendCmdBlock(&host, none, 0);
        EXPECT_EQ(ringBursts(), (std::vector<std::pair<uint32_t, size_t>>{{96, 0}})) << wait;
        EXPECT_EQ(writesTo(cmdWrite()), std::vector<Bytes>{le16(96)}) << wait;
        expectIdleAt(96);
    }
}

// A chunk may end inside a command whose remaining bytes are still on the host: the wait between
// chunks must be for room, not for idle, or it could never end.
TEST_F(CmdRing, BlockAndWaitFinishesACommandSplitAcrossChunks) {
    Gpu_Hal_SetWaitLimitMs(200);
    Bytes block = fillerWords(1020);
    appendTextHeader(block); // ends at byte 4092, the first chunk's end
    for (char c : std::string("split\0\0\0", 8))
        block.push_back(uint8_t(c));
    Gpu_Hal_SendCmdBlockAndWait(&host, block.data(), uint32_t(block.size()));
    EXPECT_EQ(ringBursts(), (std::vector<std::pair<uint32_t, size_t>>{{0, 4092}, {4092, 8}}));
    EXPECT_TRUE(textDrawn("split"));
    expectIdleAt(4);
}

TEST_F(CmdRing, StagedWordsStayOnTheHostUntilTheBufferIsFull) {
    const Bytes words = fillerWords(1025);
    for (int i = 0; i < 1024; ++i)
        CmdBuffer_WriteWord(&host, dlstart());
    EXPECT_EQ(CmdBuffer_Count(), 4096u);
    EXPECT_TRUE(windows().empty());
    CmdBuffer_WriteWord(&host, 0x12345678);
    EXPECT_EQ(CmdBuffer_Count(), 4u);
    uint32_t first;
    std::memcpy(&first, CmdBuffer_Data(), 4);
    EXPECT_EQ(first, 0x12345678u);
    EXPECT_GE(ringBursts().size(), 2u);
    EXPECT_EQ(bytesIntoRing(), 4096u);
}

TEST_F(CmdRing, FlushOfNothingTouchesNothing) {
    CmdBuffer_Flush(&host);
    CmdBuffer_FlushNoWait(&host);
    EXPECT_TRUE(sim::events().empty());
}

TEST_F(CmdRing, StringsAreStagedWithTheirTerminatorAndPadding) {
    const struct {
        const char* text;
        uint32_t advance;
    } cases[] = {{"abc", 4}, {"abcd", 8}, {"", 4}, {"abcdefg", 8}};
    for (const auto& c : cases) {
        CmdBuffer_SetCount(0);
        CmdBuffer_WriteWord(&host, 1);
        CmdBuffer_WriteString(&host, c.text);
        EXPECT_EQ(CmdBuffer_Count(), 4 + c.advance) << c.text;
        EXPECT_EQ(std::memcmp(CmdBuffer_Data() + 4, c.text, std::strlen(c.text) + 1), 0);
    }
    EXPECT_TRUE(windows().empty());
    CmdBuffer_SetCount(0);
}

// The staged bytes end inside the text command; its string is not staged yet. They are sent
// without waiting for idle, which could never come.
TEST_F(CmdRing, StringOnAFullBufferSendsWithoutWaitingAndKeepsTheMessage) {
    Gpu_Hal_SetWaitLimitMs(200);
    for (int i = 0; i < 1021; ++i)
        CmdBuffer_WriteWord(&host, dlstart());
    Bytes header;
    appendTextHeader(header);
    for (size_t i = 0; i < header.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, &header[i], 4);
        CmdBuffer_WriteWord(&host, w);
    }
    ASSERT_EQ(CmdBuffer_Count(), 4096u);
    testing::internal::CaptureStdout();
    CmdBuffer_WriteString(&host, "hi");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdBuffer overflow\n");
    EXPECT_EQ(bytesIntoRing(), 4096u);
    EXPECT_EQ(CmdBuffer_Count(), 4u);
    EXPECT_FALSE(textDrawn("hi"));
    CmdBuffer_Flush(&host);
    EXPECT_TRUE(textDrawn("hi"));
    expectIdleAt(4100 % 4096);
}

TEST_F(CmdRing, StringThatDoesNotFitGoesOutAheadWithoutAMessage) {
    Gpu_Hal_SetWaitLimitMs(500);
    const struct {
        uint32_t fillers; // words staged ahead of the text command
        const char* text;
        size_t sent;    // bytes in the ring once the string is staged
        uint32_t count; // staged afterwards
    } cases[] = {
        {1017, "fits", 0, 4088},  // 4080 staged + 8
        {1020, "later", 4092, 8}, // 4 bytes left, 8 needed: the staged bytes go ahead
    };
    for (const auto& c : cases) {
        CmdBuffer_SetCount(0);
        for (uint32_t i = 0; i < c.fillers; ++i)
            CmdBuffer_WriteWord(&host, dlstart());
        Bytes header;
        appendTextHeader(header);
        for (size_t i = 0; i < header.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, &header[i], 4);
            CmdBuffer_WriteWord(&host, w);
        }
        sim::clearEvents();
        testing::internal::CaptureStdout();
        CmdBuffer_WriteString(&host, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
        EXPECT_EQ(bytesIntoRing(), c.sent) << c.text;
        EXPECT_EQ(CmdBuffer_Count(), c.count) << c.text;
        CmdBuffer_Flush(&host);
        EXPECT_TRUE(textDrawn(c.text)) << c.text;
    }
}

// No command can hold a string longer than the ring, but the bytes must still go out in order
// and nothing may be written past the buffer's end. Letters 'w' reach the coprocessor as
// display-list words, which it consumes as they come.
TEST_F(CmdRing, StringLongerThanTheBufferGoesOutInPieces) {
    Gpu_Hal_SetWaitLimitMs(500);
    const std::string text(5000, 'w');
    CmdBuffer_WriteWord(&host, dlstart());
    CmdBuffer_WriteString(&host, text.c_str());
    EXPECT_EQ(bytesIntoRing(), 4u + 4096u);
    EXPECT_EQ(CmdBuffer_Count(), 908u); // 5001 - 4096 bytes, padded
    CmdBuffer_Flush(&host);
    Bytes stream;
    for (const WireAccess& w : wireWrites())
        if (w.address >= ramCmd() && w.address < ramCmd() + 4096)
            stream.insert(stream.end(), w.data.begin(), w.data.end());
    Bytes expected = fillerWords(1);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    ASSERT_EQ(stream.size(), expected.size() + 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.begin()));
    expectIdleAt(uint16_t((4 + 5004) % 4096));
}

TEST_F(CmdRing, DirectWordOvertakesTheStagingBuffer) {
    CmdBuffer_WriteWord(&host, 0xAAAAAAAA);
    const uint16_t at = host.cmd_fifo_wp;
    Gpu_Hal_WriteCmdWordDirect(&host, dlstart());
    EXPECT_EQ(writesTo(ramCmd() + at), std::vector<Bytes>{Bytes({0x00, 0xFF, 0xFF, 0xFF})});
    EXPECT_EQ(host.cmd_fifo_wp, at + 4);
    EXPECT_EQ(writesTo(cmdWrite()), std::vector<Bytes>{le16(at + 4)});
    CmdBuffer_SetCount(0);
}

TEST_F(CmdRing, IdleTestAndWaitsReloadTheWritePointer) {
    ringAt(400);
    host.cmd_fifo_wp = 12;
    EXPECT_EQ(Gpu_Hal_IsCoprocessorIdle(&host), 1);
    EXPECT_EQ(host.cmd_fifo_wp, 400);
    host.cmd_fifo_wp = 12;
    Gpu_Hal_WaitCoprocessorIdle(&host);
    EXPECT_EQ(host.cmd_fifo_wp, 400);
    // Busy (a text command waiting for its string): nothing reloaded.
    Bytes block;
    appendTextHeader(block);
    Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
    host.cmd_fifo_wp = 12;
    EXPECT_EQ(Gpu_Hal_IsCoprocessorIdle(&host), 0);
    EXPECT_EQ(host.cmd_fifo_wp, 12);
}

TEST_F(CmdRing, FifoResetWaitEndsWithBothPointersAtZero) {
    ringAt(400);
    sim::pokeRegister("REG_CMD_READ", 0);
    sim::pokeRegister("REG_CMD_WRITE", 0);
    Gpu_Hal_WaitCmdFifoReset(&host);
    EXPECT_EQ(host.cmd_fifo_wp, 0);
}

// ---- Display list ------------------------------------------------------------------------------

TEST_F(CmdRing, DlBufferDropsWordsWhenFullAndFlushesAll) {
    for (int i = 0; i < 2048; ++i)
        DlBuffer_WriteWord(&host, 0x04000000 | uint32_t(i));
    EXPECT_EQ(DlBuffer_Count(), 8192u);
    testing::internal::CaptureStdout();
    DlBuffer_WriteWord(&host, 0xDEADBEEF);
    DlBuffer_WriteWord(&host, 0xDEADBEEF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DlBuffer overflow\nDlBuffer overflow\n");
    EXPECT_EQ(DlBuffer_Count(), 8192u);
    EXPECT_TRUE(windows().empty());
    DlBuffer_Flush(&host);
    const std::vector<Bytes> written = writesTo(constant("__RAM_DL"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], Bytes(DlBuffer_Data(), DlBuffer_Data() + 8192));
    EXPECT_EQ(sim::peek32(constant("__RAM_DL") + 8188), 0x04000000u | 2047);
    EXPECT_EQ(DlBuffer_Count(), 0u);
}

TEST_F(CmdRing, InitialDisplayListThenAFrameSwapRequestWithoutWaiting) {
    Gpu_Hal_WriteInitialDisplayList(&host);
    const uint32_t dl = constant("__RAM_DL"), swap = constant("__REG_DLSWAP");
    EXPECT_EQ(writesTo(dl), std::vector<Bytes>{Bytes({0, 0, 0, 2, 7, 0, 0, 0x26, 0, 0, 0, 0})});
    EXPECT_EQ(writesTo(swap), std::vector<Bytes>{Bytes{2}});
    EXPECT_EQ(windows().size(), 2u);
}

// The pauses a wait made, in microseconds, in order.
std::vector<uint64_t> pausesUs() {
    std::vector<uint64_t> out;
    for (const sim::PauseEvent& p : sim::eventsOf<sim::PauseEvent>())
        out.push_back(p.ns / 1000);
    return out;
}

// What every wait's pauses are while nothing moves: 0.1 ms, then doubling, at most 10 ms.
std::vector<uint64_t> backoffUs(size_t count) {
    std::vector<uint64_t> out;
    for (uint64_t us = 100; out.size() < count; us = std::min<uint64_t>(2 * us, 10000))
        out.push_back(us);
    return out;
}

TEST_F(CmdRing, SwapPollsWithGrowingPausesUntilDone) {
    runDisplay(548, 292, 5); // frames of about 13 ms
    const uint32_t swap = constant("__REG_DLSWAP");
    for (const auto& [type, written] : {std::pair<uint8_t, uint8_t>{2, 2}, {1, 1}, {7, 2}}) {
        sim::clearEvents();
        Gpu_Hal_SwapDisplayList(&host, type);
        EXPECT_EQ(writesTo(swap), std::vector<Bytes>{Bytes{written}}) << int(type);
        // After the request: reads of the swap register, each nonzero one followed by a pause,
        // the last one reading 0.
        std::vector<std::string> seen;
        for (const sim::Event& e : sim::events()) {
            if (const auto* w = e.get<sim::ChipSelectWindow>(); w && Wire_Read(w->tx, w->rx))
                seen.push_back(w->rx.back() == 0 ? "done" : "busy");
            if (e.get<sim::PauseEvent>())
                seen.push_back("pause");
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "done");
        for (size_t i = 0; i + 1 < seen.size(); i += 2) {
            EXPECT_EQ(seen[i], "busy");
            EXPECT_EQ(seen[i + 1], "pause");
        }
        EXPECT_EQ(pausesUs(), backoffUs(seen.size() / 2));
    }
}

// A wait that makes no progress pauses from its first fruitless poll on, the pauses growing to
// 10 ms: over a virtual second it polls about a hundred times, not tens of thousands. Each wait
// is stalled here, ends at its one-second limit in the handler, which reports what it saw.
void countingHandler(Gpu_Hal_Context_t*, const Gpu_Hal_WaitFailureInfo_t* info) {
    size_t reads = 0;
    for (const sim::ChipSelectWindow& w : windows())
        reads += Wire_Read(w.tx, w.rx).has_value();
    const std::vector<uint64_t> pauses = pausesUs();
    const bool backoff = pauses == backoffUs(pauses.size());
    std::fprintf(stderr, "%s: reads %s 300, pauses %s 100, backoff %d\n", info->wait,
                 reads <= 300 ? "<=" : ">", pauses.size() >= 100 ? ">=" : "<", backoff);
    _exit(42);
}

using WaitPauseDeathTest = CmdRing;

TEST_F(WaitPauseDeathTest, AWaitWithoutProgressPausesUpToTenMilliseconds) {
    const struct {
        const char* name;
        std::function<void()> run;
    } waits[] = {
        {"Gpu_Hal_WaitCoprocessorIdle",
         [this] {
             Bytes block; // a text command whose string never comes stalls the coprocessor
             appendTextHeader(block);
             Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
             sim::clearEvents();
             Gpu_Hal_WaitCoprocessorIdle(&host);
         }},
        {"Gpu_Hal_WaitCmdFifoSpace",
         [this] {
             Bytes block;
             appendTextHeader(block);
             Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
             sim::clearEvents();
             Gpu_Hal_WaitCmdFifoSpace(&host, 4092);
         }},
        {"Gpu_Hal_SendCmdBlock",
         [this] {
             // More than the ring holds, behind a calibration nobody completes.
             sim::Config never = sim::config();
             never.model.user = evesim::UserMode::Never;
             open(evesim::Chip::EVE_3, never);
             Gpu_CoCmd_Calibrate(&host, 0);
             CmdBuffer_FlushNoWait(&host);
             const Bytes block = fillerWords(2000);
             sim::clearEvents();
             Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
         }},
        {"Gpu_Hal_WaitCmdFifoReset",
         [this] {
             ringAt(400);
             Gpu_Hal_WaitCmdFifoReset(&host);
         }},
        {"Gpu_Hal_SwapDisplayList",
         [this] {
             runDisplay(4095, 4095, 255); // the next frame is a minute away
             sim::clearEvents();
             Gpu_Hal_SwapDisplayList(&host, 2);
         }},
    };
    Gpu_Hal_SetWaitFailureHandler(countingHandler);
    Gpu_Hal_SetWaitLimitMs(1000);
    for (const auto& w : waits) {
        EXPECT_EXIT(w.run(), ::testing::ExitedWithCode(42),
                    std::string("^") + w.name + ": reads <= 300, pauses >= 100, backoff 1\n");
    }
}

// A stream the coprocessor is slower at than the bus keeps the ring full: the sender refills it
// in many small bursts as room appears, and since every look finds the read pointer moved, the
// pauses stay at their shortest and add nothing that counts to the stream's time.
TEST_F(CmdRing, AStreamThatMakesProgressIsNotSlowed) {
    sim::Config slow = sim::config();
    slow.model.coproNsPerWord = 20000;
    open(evesim::Chip::EVE_3, slow);
    const Bytes block = fillerWords(16384);
    sim::clearEvents();
    const uint64_t start = sim::nowNs();
    Gpu_Hal_SendCmdBlockAndWait(&host, block.data(), uint32_t(block.size()));
    const double ms = double(sim::nowNs() - start) / 1e6;
    EXPECT_GE(ms, 16384 * 0.02) << "the coprocessor's own time for the stream";
    EXPECT_GT(ringBursts().size(), 100u) << "the ring ran full";
    uint64_t pausedUs = 0;
    for (uint64_t us : pausesUs())
        pausedUs += us;
    EXPECT_LE(double(pausedUs) / 1000, ms * 0.01);
}

TEST_F(CmdRing, SpiWidthPerGeneration) {
    const struct {
        evesim::Chip chip;
        uint8_t width, dummies;
        int result;
        std::vector<Bytes> written;
    } cases[] = {
        {evesim::Chip::EVE_2, 1, 2, 0, {{5}}}, {evesim::Chip::EVE_3, 1, 2, 0, {{5}}},
        {evesim::Chip::EVE_3, 0, 1, 0, {{0}}}, {evesim::Chip::EVE_1, 1, 2, 0, {}},
        {evesim::Chip::EVE_2, 3, 1, -1, {}},   {evesim::Chip::EVE_3, 0, 3, -1, {}},
        {evesim::Chip::EVE_1, 3, 1, 0, {}},
    };
    for (const auto& c : cases) {
        open(c.chip);
        host.spi_width = 9;
        host.spi_dummy = 9;
        EXPECT_EQ(Gpu_Hal_SetSpiWidth(&host, c.width, c.dummies), c.result);
        std::vector<Bytes> written;
        for (const sim::ChipSelectWindow& w : windows())
            written.emplace_back(w.tx.begin() + 3, w.tx.end());
        EXPECT_EQ(written, c.written) << int(c.width) << "/" << int(c.dummies);
        const bool recorded = !c.written.empty();
        EXPECT_EQ(host.spi_width, recorded ? c.width : 9);
        EXPECT_EQ(host.spi_dummy, recorded ? c.dummies : 9);
        if (recorded) {
            EXPECT_EQ(writesTo(constant("__REG_SPI_WIDTH")).size(), 1u);
        }
    }
}

// ---- Bounded waits
// -------------------------------------------------------------------------------

using WaitDeathTest = CmdRing;

TEST_F(WaitDeathTest, DefaultLimitIsGenerous) {
    EXPECT_EQ(Gpu_Hal_WaitLimitMs(), 60000u);
}

TEST_F(WaitDeathTest, CoprocessorThatNeverFinishesEndsInTheDefaultHandler) {
    Gpu_Hal_SetWaitLimitMs(300);
    Bytes block;
    appendTextHeader(block); // a text command whose string never comes
    EXPECT_EXIT(Gpu_Hal_SendCmdBlockAndWait(&host, block.data(), uint32_t(block.size())),
                ::testing::ExitedWithCode(3),
                "Gpu_Hal_WaitCoprocessorIdle: .*300 ms.*read pointer 0x000, write pointer 0x00C");
}

TEST_F(WaitDeathTest, SilentControllerEndsTheWaitForSpace) {
    sim::Config silent;
    silent.model.silent = true;
    open(evesim::Chip::EVE_3, silent);
    Gpu_Hal_SetWaitLimitMs(100);
    host.cmd_fifo_wp = 4092; // the ring looks full for ever
    EXPECT_EXIT(Gpu_Hal_WaitCmdFifoSpace(&host, 4), ::testing::ExitedWithCode(3),
                "Gpu_Hal_WaitCmdFifoSpace: .*100 ms");
}

TEST_F(WaitDeathTest, FaultStateIsRecognisedAtOnce) {
    sim::Config faulty;
    faulty.model.cmdFault = "CMD_TEXT";
    open(evesim::Chip::EVE_3, faulty);
    // The default limit stays in force: the fault, not the limit, ends the wait.
    Bytes block;
    appendTextHeader(block);
    for (char ch : std::string("bad\0", 4))
        block.push_back(uint8_t(ch));
    EXPECT_EXIT(Gpu_Hal_SendCmdBlockAndWait(&host, block.data(), uint32_t(block.size())),
                ::testing::ExitedWithCode(3),
                "Gpu_Hal_WaitCoprocessorIdle: coprocessor fault \\(read pointer 0xFFF");
}

// A bus that nobody drives reads both pointers as 0xFFFF, which are then equal: no wait on the
// ring takes that for an idle coprocessor, and none waits for its limit first.
TEST_F(WaitDeathTest, BusStuckHighEndsEveryRingWaitAsNoAnswer) {
    sim::Config stuck = sim::config();
    stuck.faults = {"stuck-high-after=1"};
    sim::reset(stuck);
    const std::pair<const char*, std::function<void()>> waits[] = {
        {"Gpu_Hal_WaitCoprocessorIdle", [&] { Gpu_Hal_WaitCoprocessorIdle(&host); }},
        {"Gpu_Hal_WaitCmdFifoSpace", [&] { Gpu_Hal_WaitCmdFifoSpace(&host, 4); }},
        {"Gpu_Hal_WaitCmdFifoReset", [&] { Gpu_Hal_WaitCmdFifoReset(&host); }},
    };
    for (const auto& [name, wait] : waits) {
        EXPECT_EXIT(wait(), ::testing::ExitedWithCode(2),
                    std::string(name) + ": the controller does not answer \\(read pointer 0xFFFF");
    }
}

TEST_F(WaitDeathTest, RingThatIsNeverResetEndsTheWait) {
    ringAt(400);
    Gpu_Hal_SetWaitLimitMs(100);
    EXPECT_EXIT(Gpu_Hal_WaitCmdFifoReset(&host), ::testing::ExitedWithCode(3),
                "Gpu_Hal_WaitCmdFifoReset: .*100 ms.*read pointer 0x190, write pointer 0x190");
}

TEST_F(WaitDeathTest, SwapThatNeverCompletesEndsTheWait) {
    runDisplay(4095, 4095, 255); // the next frame is a minute away
    Gpu_Hal_SetWaitLimitMs(100);
    EXPECT_EXIT(Gpu_Hal_SwapDisplayList(&host, 2), ::testing::ExitedWithCode(3),
                "Gpu_Hal_SwapDisplayList: .*100 ms");
}

// The installed handler is called with what failed; while stalled the wait only polled the two
// pointer registers, pausing between the polls.
Gpu_Hal_Context_t* handlerHost = nullptr;
void reportingHandler(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info) {
    const uint32_t read = constant("__REG_CMD_READ"), write = constant("__REG_CMD_WRITE");
    int otherWindows = 0, pauses = 0, polls = 0;
    for (const sim::Event& e : sim::events()) {
        pauses += e.get<sim::PauseEvent>() != nullptr;
        if (const auto* w = e.get<sim::ChipSelectWindow>()) {
            if (const auto r = Wire_Read(w->tx, w->rx))
                (r->address == read || r->address == write) ? ++polls : ++otherWindows;
        }
    }
    std::fprintf(stderr,
                 "handler: %s kind=%u limit=%u same-host=%d polls>10=%d other=%d pauses=%d\n",
                 info->wait, unsigned(info->kind), unsigned(info->limitMs), host == handlerHost,
                 polls > 10, otherWindows, pauses > 0);
    _exit(42);
}

TEST_F(WaitDeathTest, InstalledHandlerIsCalledInstead) {
    Bytes block;
    appendTextHeader(block);
    Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
    handlerHost = &host;
    Gpu_Hal_SetWaitFailureHandler(reportingHandler);
    Gpu_Hal_SetWaitLimitMs(50);
    sim::clearEvents();
    EXPECT_EXIT(Gpu_Hal_WaitCoprocessorIdle(&host), ::testing::ExitedWithCode(42),
                "handler: Gpu_Hal_WaitCoprocessorIdle kind=0 limit=50 same-host=1 polls>10=1 "
                "other=0 pauses=1");
}

void returningHandler(Gpu_Hal_Context_t*, const Gpu_Hal_WaitFailureInfo_t*) {
    std::fprintf(stderr, "returning handler\n");
}

TEST_F(WaitDeathTest, HandlerThatReturnsStillEndsTheProgram) {
    Bytes block;
    appendTextHeader(block);
    Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
    Gpu_Hal_SetWaitFailureHandler(returningHandler);
    Gpu_Hal_SetWaitLimitMs(50);
    EXPECT_EXIT(Gpu_Hal_WaitCoprocessorIdle(&host), ::testing::ExitedWithCode(3),
                "returning handler\n.*Gpu_Hal_WaitCoprocessorIdle: ");
}

// Waits outside the layer end through the same handler, and a failure inside the handler ends
// the program by default instead of recursing.
int handlerCalls = 0;
void recursingHandler(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info) {
    std::fprintf(stderr, "handler call %d for %s\n", ++handlerCalls, info->wait);
    Gpu_Hal_WaitCoprocessorIdle(host); // the recovery itself stalls
    _exit(42);
}

TEST_F(WaitDeathTest, ReportedFailuresUseTheHandlerOnce) {
    const Gpu_Hal_WaitFailureInfo_t info = {GPU_WAIT_TIMEOUT, "Flash_Wait", 1, 2, 77};
    EXPECT_EXIT(Gpu_Hal_ReportWaitFailure(&host, &info), ::testing::ExitedWithCode(3),
                "Flash_Wait: no progress within the wait limit of 77 ms \\(read pointer 0x001, "
                "write pointer 0x002\\)");
    Bytes block;
    appendTextHeader(block);
    Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
    Gpu_Hal_SetWaitFailureHandler(recursingHandler);
    Gpu_Hal_SetWaitLimitMs(50);
    EXPECT_EXIT(Gpu_Hal_ReportWaitFailure(&host, &info), ::testing::ExitedWithCode(3),
                "handler call 1 for Flash_Wait\n.*Gpu_Hal_WaitCoprocessorIdle: no progress");
}

} // namespace
