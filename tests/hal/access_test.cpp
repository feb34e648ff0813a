// Framing, register and memory access, host commands, power cycle, the chip-memory ring and the
// FT81x host commands, as they appear on the wire.
#include "GpioBlock.h"
#include "sim_controller.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

using namespace eve_test;
using HalTest = SimulatedEve3;

namespace {

// Each transfer of one access, as it went out.
std::vector<Bytes> sentTransfers() {
    std::vector<Bytes> out;
    for (const sim::TransferRecord& t : transfers())
        out.push_back(t.tx);
    return out;
}

// The chip-select pin falls before the first transfer of a window and rises after its last: in
// the event order, every transfer lies between a low and the following high of GPIO 5.
void expectFramedByChipSelect() {
    bool low = false;
    int transfersSeen = 0;
    for (const sim::Event& e : sim::events()) {
        if (const auto* g = e.get<sim::GpioWriteEvent>(); g && g->pin == 5)
            low = !g->high;
        if (const auto* i = e.get<sim::IoctlEvent>()) {
            for (size_t k = 0; k < i->transfers.size(); ++k, ++transfersSeen) {
                EXPECT_TRUE(low) << "transfer " << transfersSeen << " outside the window";
            }
        }
    }
    EXPECT_FALSE(low) << "chip select left low";
}

using Access = HalTest;

// The record lengths of each SPI_IOC_MESSAGE call, one list per call.
using Messages = std::vector<std::vector<uint32_t>>;
Messages messageLengths() {
    Messages out;
    for (const sim::IoctlEvent& e : sim::eventsOf<sim::IoctlEvent>()) {
        std::vector<uint32_t> lengths;
        for (const sim::TransferRecord& t : e.transfers)
            lengths.push_back(t.len);
        out.push_back(lengths);
    }
    return out;
}

// The driver copies a message's sent and received parts through one 4096-byte buffer each, every
// record's part rounded up to 128 bytes (the alignment on a 64-bit Pi); older drivers count all
// records together against one buffer. Every call must pass both.
void expectEveryMessageFitsTheDriver() {
    const auto share = [](uint32_t length) { return (length + 127) / 128 * 128; };
    for (const sim::IoctlEvent& e : sim::eventsOf<sim::IoctlEvent>()) {
        uint32_t sent = 0, received = 0, total = 0;
        for (const sim::TransferRecord& t : e.transfers) {
            sent += t.txBuf ? share(t.len) : 0;
            received += t.rxBuf ? share(t.len) : 0;
            total += t.len;
        }
        EXPECT_LE(sent, 4096u);
        EXPECT_LE(received, 4096u);
        EXPECT_LE(total, 4096u);
    }
}

TEST_F(Access, Write16SendsTheHeaderAndTheValueInOneCall) {
    Gpu_Hal_Write16(&host, 0x302070, 0x1234);
    Gpu_Hal_Sleep(0); // lets the shim see the pin rise
    EXPECT_EQ(sentTransfers(), (std::vector<Bytes>{{0xB0, 0x20, 0x70}, {0x34, 0x12}}));
    EXPECT_EQ(messageLengths(), (Messages{{3, 2}}));
    ASSERT_EQ(windows().size(), 1u);
    EXPECT_EQ(windows()[0].tx, (Bytes{0xB0, 0x20, 0x70, 0x34, 0x12}));
    expectFramedByChipSelect();
    EXPECT_EQ(host.status, GPU_HAL_IDLE);
}

TEST_F(Access, Read32SendsOneDummyByteAndAssemblesLowByteFirst) {
    const uint32_t id = sim::peek32(0xC0000);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Gpu_Hal_Read32(&host, 0xC0000), id);
    Gpu_Hal_Sleep(0);
    EXPECT_EQ(sentTransfers(), (std::vector<Bytes>{{0x0C, 0x00, 0x00, 0x00}, {0, 0, 0, 0}}));
    const std::vector<sim::TransferRecord> t = transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].rxBuf, 0u);
    EXPECT_EQ(t[1].txBuf, 0u) << "a receive, which clocks out zeros";
    EXPECT_NE(t[1].rxBuf, 0u);
    expectFramedByChipSelect();
}

// What the transaction hook saw at each call: the chip-select windows the shim had closed by
// then (the hook's own call into the test API lets the shim look at the pin first).
Gpu_Hal_Context_t* hookHost = nullptr;
std::vector<size_t> windowsClosedAtHook;

void recordingHook() {
    windowsClosedAtHook.push_back(windows().size());
    if (windowsClosedAtHook.size() == 2)
        Gpu_Hal_Read8(hookHost, constant("__REG_ID")); // a transaction of its own
}

// Every transaction ends in the hook with the bus released, the hook's own included in none.
TEST_F(Access, TransactionHookFollowsEveryTransactionOnceChipSelectIsReleased) {
    hookHost = &host;
    Gpu_Hal_SetTransactionHook(recordingHook);
    Gpu_Hal_Read32(&host, 0xC0000);
    Gpu_Hal_Write8(&host, constant("__REG_GPIO"), 0xFF);
    Gpu_Hal_HostCommand(0x00);
    Gpu_Hal_SetTransactionHook(nullptr);
    Gpu_Hal_Read8(&host, constant("__REG_ID"));
    Gpu_Hal_Sleep(0);
    // The second call's own read is the third window.
    EXPECT_EQ(windowsClosedAtHook, (std::vector<size_t>{1, 2, 4}));
    EXPECT_EQ(windows().size(), 5u);
    expectFramedByChipSelect();
}

struct AccessCase {
    const char* name;
    std::function<void(Gpu_Hal_Context_t*)> run;
    Bytes window;   // everything sent with chip select low
    Messages split; // the record lengths of each call
};

// The bytes on the wire are the controller's framing; how they are split into transfers is the
// host's: one call of two records, the header and the data.
TEST_F(Access, EveryWidthIsOneCallOfAHeaderAndTheData) {
    const uint32_t ramG = constant("__RAM_G");
    sim::poke(ramG + 0x40, {0x11, 0x22, 0x33, 0x44});
    const uint8_t mem[3] = {0xA1, 0xA2, 0xA3};
    const AccessCase cases[] = {
        {"Read8",
         [&](auto* h) { EXPECT_EQ(Gpu_Hal_Read8(h, ramG + 0x40), 0x11); },
         {0x00, 0x00, 0x40, 0x00, 0x00},
         {{4, 1}}},
        {"Read16",
         [&](auto* h) { EXPECT_EQ(Gpu_Hal_Read16(h, ramG + 0x40), 0x2211); },
         {0x00, 0x00, 0x40, 0x00, 0x00, 0x00},
         {{4, 2}}},
        {"Read32",
         [&](auto* h) { EXPECT_EQ(Gpu_Hal_Read32(h, ramG + 0x40), 0x44332211u); },
         {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00},
         {{4, 4}}},
        {"Write8",
         [&](auto* h) { Gpu_Hal_Write8(h, ramG + 0x80, 0x1FF); },
         {0x80, 0x00, 0x80, 0xFF},
         {{3, 1}}},
        {"Write16",
         [&](auto* h) { Gpu_Hal_Write16(h, ramG + 0x82, 0x1BEEF); },
         {0x80, 0x00, 0x82, 0xEF, 0xBE},
         {{3, 2}}},
        {"Write32",
         [&](auto* h) { Gpu_Hal_Write32(h, ramG + 0x84, 0xCAFEF00D); },
         {0x80, 0x00, 0x84, 0x0D, 0xF0, 0xFE, 0xCA},
         {{3, 4}}},
        {"WriteMem",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG + 0x90, mem, 3); },
         {0x80, 0x00, 0x90, 0xA1, 0xA2, 0xA3},
         {{3, 3}}},
        {"WriteMem0",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG + 0x90, mem, 0); },
         {0x80, 0x00, 0x90},
         {{3}}},
        {"ReadMem",
         [&](auto* h) {
             uint8_t out[4] = {};
             Gpu_Hal_ReadMem(h, ramG + 0x40, out, 4);
             EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
         },
         {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00},
         {{4, 4}}},
        // Top two header bits: 00 for a read, 10 for a write, whatever the address above 22 bits.
        {"WriteHigh",
         [&](auto* h) { Gpu_Hal_Write8(h, 0xFFFFFF, 0); },
         {0xBF, 0xFF, 0xFF, 0x00},
         {{3, 1}}},
        {"HostCommand", [](auto*) { Gpu_Hal_HostCommand(0x44); }, {0x44, 0x00, 0x00}, {{3}}},
        {"HostCommand24", [](auto*) { Gpu_Hal_HostCommand24(0x4661); }, {0x61, 0x46, 0x00}, {{3}}},
        {"CoreReset", [](auto*) { Gpu_Hal_CoreReset(); }, {0x68, 0x00, 0x00}, {{3}}},
    };
    for (const AccessCase& c : cases) {
        sim::clearEvents();
        c.run(&host);
        Gpu_Hal_Sleep(0);
        ASSERT_EQ(windows().size(), 1u) << c.name;
        EXPECT_EQ(windows()[0].tx, c.window) << c.name;
        EXPECT_EQ(messageLengths(), c.split) << c.name;
        expectFramedByChipSelect();
    }
    EXPECT_EQ(sim::peek32(ramG + 0x84), 0xCAFEF00Du);
    EXPECT_EQ(sim::peek8(ramG + 0x80), 0xFF);
    EXPECT_EQ(sim::peek32(ramG + 0x80) >> 16, 0xBEEFu);
}

// Bulk data goes in calls that spidev's default buffer of 4096 bytes takes, the first with the
// header, in order and within one chip-select window.
TEST_F(Access, BulkDataIsSplitAtTheDriversBuffer) {
    const uint32_t ramG = constant("__RAM_G");
    Bytes image(64 * 1024 + 1);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13 + (i >> 9));
    const std::string text(5000, 'x');
    const struct {
        const char* name;
        std::function<void(Gpu_Hal_Context_t*)> run;
        size_t header; // the first record
        size_t data;   // bytes after it
        Messages split;
    } cases[] = {
        {"WriteMem 64 KiB",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG, image.data(), 65536); },
         3,
         65536,
         {}},
        // Beside a write's header, whose record takes 128 bytes of the send buffer, 3968 fit.
        {"WriteMem 3968",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG, image.data(), 3968); },
         3,
         3968,
         {{3, 3968}}},
        {"WriteMem 4096",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG, image.data(), 4096); },
         3,
         4096,
         {{3, 3968}, {128}}},
        {"WriteMem 8065",
         [&](auto* h) { Gpu_Hal_WriteMem(h, ramG, image.data(), 8065); },
         3,
         8065,
         {{3, 3968}, {4096}, {1}}},
        {"ReadMem 4092",
         [&](auto* h) {
             Bytes back(4092);
             Gpu_Hal_ReadMem(h, ramG, back.data(), uint32_t(back.size()));
             EXPECT_EQ(back, Bytes(image.begin(), image.begin() + 4092));
         },
         4,
         4092,
         {{4, 4092}}},
        {"ReadMem 10000",
         [&](auto* h) {
             Bytes back(10000);
             Gpu_Hal_ReadMem(h, ramG, back.data(), uint32_t(back.size()));
             EXPECT_EQ(back, Bytes(image.begin(), image.begin() + 10000));
         },
         4,
         10000,
         {{4, 4092}, {4096}, {1812}}},
        {"SendString 5000",
         [&](auto* h) {
             Gpu_Hal_BeginTransfer(h, GPU_WRITE, ramG + 0x20000);
             Gpu_Hal_SendString(text.c_str());
             Gpu_Hal_EndTransfer(h);
         },
         3,
         5001,
         {{3}, {4096}, {904}, {1}}},
    };
    Messages sixteenFull = {{3, 3968}};
    sixteenFull.insert(sixteenFull.end(), 15, {4096});
    sixteenFull.push_back({128});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::poke(ramG, Bytes(image.begin(), image.begin() + 10000));
        sim::clearEvents();
        c.run(&host);
        Gpu_Hal_Sleep(0);
        EXPECT_EQ(messageLengths(), c.split.empty() ? sixteenFull : c.split);
        expectEveryMessageFitsTheDriver();
        ASSERT_EQ(windows().size(), 1u);
        EXPECT_EQ(windows()[0].tx.size(), c.header + c.data);
        expectFramedByChipSelect();
    }
    // What went out is what the chip holds, byte for byte.
    sim::clearEvents();
    Gpu_Hal_WriteMem(&host, ramG, image.data(), 65536);
    Gpu_Hal_Sleep(0);
    EXPECT_EQ(sim::peek(ramG, 65536), Bytes(image.begin(), image.begin() + 65536));
    const std::vector<sim::ChipSelectWindow> written = windows();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(Bytes(written[0].tx.begin() + 3, written[0].tx.end()),
              Bytes(image.begin(), image.begin() + 65536));
    EXPECT_EQ(sim::peek(ramG + 0x20000, 5001).back(), 0) << "the terminator";
    EXPECT_EQ(sim::peek(ramG + 0x20000, 5000), Bytes(text.begin(), text.end()));
}

TEST_F(Access, Exchange16SendsOnlyWhileWriting) {
    for (uint32_t status : {uint32_t(GPU_HAL_IDLE), uint32_t(GPU_HAL_CLOSED),
                            uint32_t(GPU_HAL_READING), uint32_t(GPU_HAL_WRITING)}) {
        sim::clearEvents();
        host.status = status;
        const uint16_t got = Gpu_Hal_Exchange16(&host, 0xABCD);
        const bool writing = status == GPU_HAL_WRITING;
        const std::vector<sim::TransferRecord> t = transfers();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].tx, writing ? (Bytes{0xCD, 0xAB}) : (Bytes{0, 0})) << "status " << status;
        EXPECT_EQ(t[0].rxBuf == 0, writing) << "status " << status;
        if (writing) {
            EXPECT_EQ(got, 0);
        }
    }
}

TEST(Open, ResetsTheContextAndPreparesThePins) {
    sim::reset();
    sim::setRecording(true);
    Gpu_Hal_InitHost();
    // Every pin starts in the other state, so each of the open's changes shows.
    GpioBlock block;
    block.writeRegister(0, 0x00040000); // GPIO 6 output, GPIO 5 input
    block.writeRegister(1, 0x00000000); // GPIO 19 input
    Host_DelayMs(0);
    sim::clearEvents();

    Gpu_Hal_Context_t fresh;
    std::memset(&fresh, 0x5A, sizeof fresh);
    Gpu_Hal_Open(&fresh);
    EXPECT_EQ(fresh.cmd_fifo_wp, 0);
    EXPECT_EQ(fresh.status, uint32_t(GPU_HAL_IDLE));
    EXPECT_EQ(fresh.spi_dummy, 1);
    EXPECT_EQ(fresh.spi_width, 0x5A);

    uint32_t select0 = 0, select1 = 0;
    block.readRegister(0, &select0);
    block.readRegister(1, &select1);
    EXPECT_EQ(select0, 0x00008000u); // GPIO 5 output, GPIO 6 input
    EXPECT_EQ(select1, 0x08000000u); // GPIO 19 output
    std::vector<std::pair<unsigned, unsigned>> functions;
    for (const sim::GpioFunctionEvent& f : sim::eventsOf<sim::GpioFunctionEvent>())
        functions.emplace_back(f.pin, f.function);
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::pair<unsigned, unsigned>>{{5, 1}, {6, 0}, {19, 1}}));
    // The pins are set up before the SPI device is opened.
    const std::vector<sim::Event> events = sim::events();
    size_t lastFunction = 0, spidevOpen = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].get<sim::GpioFunctionEvent>() || events[i].get<sim::GpioWriteEvent>())
            lastFunction = i;
        if (const auto* o = events[i].get<sim::OpenEvent>(); o && o->path == "/dev/spidev0.0")
            spidevOpen = std::min(spidevOpen, i);
    }
    EXPECT_LT(lastFunction, spidevOpen);
    // The shim looks at the set word only at its next call, so of the two consecutive stores
    // (GPIO 19 high, then GPIO 5 high) only the last is seen; the power cycle covers GPIO 19.
    const std::vector<sim::GpioWriteEvent> writes = sim::eventsOf<sim::GpioWriteEvent>();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().pin, 5u);
    EXPECT_TRUE(writes.back().high);
}

TEST_F(Access, PowerCycleDrivesThePowerDownPinAroundTwoPauses) {
    for (bool up : {true, false}) {
        sim::clearEvents();
        Gpu_Hal_PowerCycle(up);
        std::vector<std::string> seen;
        for (const sim::Event& e : sim::events()) {
            if (const auto* g = e.get<sim::GpioWriteEvent>(); g && g->pin == 19)
                seen.push_back(g->high ? "high" : "low");
            if (const auto* p = e.get<sim::PauseEvent>())
                seen.push_back(std::to_string(p->ns / 1000000) + "ms");
        }
        const std::vector<std::string> expected =
            up ? std::vector<std::string>{"low", "20ms", "high", "20ms"}
               : std::vector<std::string>{"high", "20ms", "low", "20ms"};
        EXPECT_EQ(seen, expected) << (up ? "up" : "down");
    }
}

using AccessDeathTest = HalTest;

TEST_F(AccessDeathTest, ClosedContextStops) {
    Gpu_Hal_Close(&host);
    EXPECT_EQ(host.status, uint32_t(GPU_HAL_CLOSED));
    EXPECT_DEATH(Gpu_Hal_Read32(&host, 0xC0000), "transfer on a closed context");
    // Another context reopening the platform does not revive this one.
    Gpu_Hal_Context_t other{};
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(&other);
    EXPECT_DEATH(Gpu_Hal_Write8(&host, 0x302000, 0), "transfer on a closed context");
}

// ---- Ring in chip memory
// -------------------------------------------------------------------------

class Ring : public HalTest {
  protected:
    void SetUp() override {
        HalTest::SetUp();
        base = constant("__RAM_G") + 0x1000;
        readRegister = constant("__RAM_G") + 0x2000;
        writeRegister = constant("__RAM_G") + 0x2004;
        Gpu_Hal_RingInit(&ring, base, 64, readRegister, writeRegister);
    }
    void consumerAt(uint32_t offset) {
        sim::poke32(readRegister, offset);
        sim::clearEvents();
    }
    uint32_t base = 0, readRegister = 0, writeRegister = 0;
    Gpu_Hal_Ring_t ring{};
};

TEST_F(Ring, FreeSpaceKeepsFourBytesBack) {
    struct {
        uint32_t write, read, free;
    } cases[] = {{0, 0, 60}, {20, 20, 60}, {20, 24, 0}, {24, 20, 56}, {60, 0, 0}, {2, 0, 58}};
    for (const auto& c : cases) {
        ring.write_offset = c.write;
        consumerAt(c.read);
        EXPECT_EQ(Gpu_Hal_RingFreeSpace(&host, &ring), c.free) << c.write << "/" << c.read;
        EXPECT_EQ(ring.read_offset, c.read);
    }
}

TEST_F(Ring, WriteWrapsAtTheEndAndPublishesTheOffset) {
    const Bytes data = {1, 2, 3, 4, 5};
    struct {
        uint32_t start;
        std::vector<std::pair<uint32_t, Bytes>> writes;
        uint32_t end;
    } cases[] = {
        {62, {{base + 62, {1, 2}}, {base, {3, 4, 5}}}, 3},
        {59, {{base + 59, {1, 2, 3, 4, 5}}}, 0},
        {10, {{base + 10, {1, 2, 3, 4, 5}}}, 15},
    };
    for (const auto& c : cases) {
        ring.write_offset = c.start;
        consumerAt(30);
        EXPECT_EQ(Gpu_Hal_RingWrite(&host, &ring, data.data(), 5), 5u);
        std::vector<std::pair<uint32_t, Bytes>> writes;
        for (const WireAccess& w : wireWrites())
            writes.emplace_back(w.address, w.data);
        std::vector<std::pair<uint32_t, Bytes>> expected = c.writes;
        expected.emplace_back(writeRegister, Bytes{uint8_t(c.end), 0, 0, 0});
        EXPECT_EQ(writes, expected) << "from " << c.start;
        EXPECT_EQ(ring.write_offset, c.end);
    }
}

TEST_F(Ring, WriteTakesOnlyWhatFitsAfterASecondLook) {
    ring.write_offset = 0;
    consumerAt(8); // 4 bytes free
    const Bytes data(10, 0x77);
    EXPECT_EQ(Gpu_Hal_RingWrite(&host, &ring, data.data(), 10), 4u);
    // Two looks at the consumer before giving up on the rest.
    EXPECT_EQ(writesTo(base), std::vector<Bytes>{Bytes(4, 0x77)});
    int reads = 0;
    for (const sim::ChipSelectWindow& w : windows())
        reads += Wire_Read(w.tx, w.rx).has_value();
    EXPECT_EQ(reads, 2);

    ring.write_offset = 0;
    consumerAt(4); // full
    EXPECT_EQ(Gpu_Hal_RingWrite(&host, &ring, data.data(), 10), 0u);
    EXPECT_TRUE(writesTo(writeRegister).empty());
}

TEST_F(Ring, Write32IsLowByteFirst) {
    consumerAt(0);
    Gpu_Hal_RingWrite32(&host, &ring, 0x11223344);
    EXPECT_EQ(writesTo(base), std::vector<Bytes>{Bytes({0x44, 0x33, 0x22, 0x11})});
    EXPECT_EQ(sim::peek32(writeRegister), 4u);
}

using RingDeathTest = Ring;

TEST_F(RingDeathTest, ConsumerThatNeverMakesRoomEndsTheWait) {
    ring.write_offset = 0;
    consumerAt(4);
    Gpu_Hal_SetWaitLimitMs(50);
    const uint8_t data[8] = {};
    EXPECT_EXIT(Gpu_Hal_RingWriteAll(&host, &ring, data, 8), ::testing::ExitedWithCode(3),
                "Gpu_Hal_RingWriteAll.*50 ms");
}

// ---- Decimal text ------------------------------------------------------------------------------

TEST(AppendDecimal, AppendsAfterTheTextAndTerminates) {
    const struct {
        const char* before;
        int32_t value;
        const char* after;
    } cases[] = {
        {"n=", -45, "n=-45"},          {"", 0, "0"},     {"x", INT32_MIN, "x-2147483648"},
        {"", INT32_MAX, "2147483647"}, {"ab", 7, "ab7"}, {"", 1000000000, "1000000000"},
    };
    for (const auto& c : cases) {
        char text[40];
        std::memset(text, '#', sizeof text);
        std::strcpy(text, c.before);
        EXPECT_EQ(Gpu_Hal_AppendDecimal(text, c.value), 0);
        EXPECT_STREQ(text, c.after);
        EXPECT_EQ(text[std::strlen(c.after) + 1], '#') << "wrote past the terminator";
    }
}

// ---- FT81x host commands
// -------------------------------------------------------------------------

class Ft81x : public HalTest {
  protected:
    void SetUp() override { open(evesim::Chip::EVE_2); }
};

TEST_F(Ft81x, EachFunctionSendsItsCommandWord) {
    const struct {
        const char* name;
        std::function<void(Gpu_Hal_Context_t*)> run;
        std::vector<Bytes> windows;
    } cases[] = {
        {"SysClk5", [](auto*) { Gpu_81X_SelectSysCLK(GPU_SYSCLK_60M); }, {{0x61, 0x45, 0x00}}},
        {"SysClk2", [](auto*) { Gpu_81X_SelectSysCLK(GPU_SYSCLK_24M); }, {{0x61, 0x02, 0x00}}},
        {"SysClk0", [](auto*) { Gpu_81X_SelectSysCLK(GPU_SYSCLK_DEFAULT); }, {{0x61, 0x00, 0x00}}},
        {"SysClk6", [](auto*) { Gpu_81X_SelectSysCLK(GPU_SYSCLK_72M); }, {{0x61, 0x46, 0x00}}},
        {"SysClk1", [](auto*) { Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T(1)); }, {}},
        {"SysClk7", [](auto*) { Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T(7)); }, {}},
        {"PowerOff", [](auto* h) { Gpu_81X_PowerOffComponents(h, 0x05); }, {{0x49, 0x05, 0x00}}},
        {"PadDrive",
         [](auto* h) { Gpu_81X_PadDriveStrength(h, GPU_15MA, GPU_GPIO3); },
         {{0x70, 0x0E, 0x00}}},
        {"PadDriveHigh",
         [](auto* h) {
             Gpu_81X_PadDriveStrength(h, GPU_81X_GPIO_DRIVE_STRENGTH_T(0x100), GPU_DISP);
         },
         {{0x70, 0x20, 0x01}}},
        {"ResetActive", [](auto*) { Gpu_81X_ResetActive(); }, {{0x68, 0x02, 0x00}}},
        {"ResetRemoval", [](auto*) { Gpu_81X_ResetRemoval(); }, {{0x68, 0x20, 0x00}}},
    };
    for (const auto& c : cases) {
        sim::clearEvents();
        c.run(&host);
        Gpu_Hal_Sleep(0);
        std::vector<Bytes> sent;
        for (const sim::ChipSelectWindow& w : windows())
            sent.push_back(w.tx);
        EXPECT_EQ(sent, c.windows) << c.name;
        if (!c.windows.empty()) {
            EXPECT_EQ(transfers().size(), 1u) << c.name;
        }
    }
}

using Ft81xDeathTest = HalTest; // opened on EVE_1 below

TEST_F(Ft81xDeathTest, EveOneStopsEveryFunctionWithItsName) {
    open(evesim::Chip::EVE_1);
    const std::string head = "eve_layer/Gpu_Hal\\.cpp:[0-9]+: ";
    const std::string tail =
        ": Assertion `!EVE1 && \"this function is worked only on EVE2 or EVE3\"' failed";
    const struct {
        std::function<void()> run;
        const char* function; // as a regular expression
    } cases[] = {
        {[] { Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T(1)); },
         "void Gpu_81X_SelectSysCLK\\(GPU_81X_PLL_FREQ_T\\)"},
        {[this] { Gpu_81X_PowerOffComponents(&host, 1); },
         "void Gpu_81X_PowerOffComponents\\(Gpu_Hal_Context_t\\*, uint8_t\\)"},
        {[this] { Gpu_81X_PadDriveStrength(&host, GPU_5MA, GPU_GPIO0); },
         "void Gpu_81X_PadDriveStrength\\(Gpu_Hal_Context_t\\*, GPU_81X_GPIO_DRIVE_STRENGTH_T, "
         "GPU_81X_GPIO_GROUP_T\\)"},
        {[] { Gpu_81X_ResetActive(); }, "void Gpu_81X_ResetActive\\(\\)"},
        {[] { Gpu_81X_ResetRemoval(); }, "void Gpu_81X_ResetRemoval\\(\\)"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.run(), head + c.function + tail);
}

} // namespace
