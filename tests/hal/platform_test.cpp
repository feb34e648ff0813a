// The spidev transport and the GPIO block against the shim's device nodes.
#include "GpioBlock.h"
#include "SpiDevice.h"
#include "sim_controller.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>

using namespace eve_test;
using HalTest = SimulatedEve3;

namespace {

// The comparison is on the exact path, so opens of /dev/gpiomem or of another spidev node do not
// enter the counts below.
bool isSpidev(const sim::OpenEvent& e) {
    return e.path == "/dev/spidev0.0";
}

// The request number of an SPI message encodes the size of its record array, so this drops
// messages of one record and nothing else: a message of two records would stay in the result. The
// order of the calls is kept, so a test may index the settings by position.
std::vector<sim::IoctlEvent> configIoctls() {
    std::vector<sim::IoctlEvent> out;
    for (const sim::IoctlEvent& e : sim::eventsOf<sim::IoctlEvent>())
        if (e.request != SPI_IOC_MESSAGE(1))
            out.push_back(e);
    return out;
}

class Platform : public ::testing::Test {
  protected:
    // Clearing comes last, so whatever the reset itself causes is gone from the log and the exact
    // counts in the tests cover just the calls of their own bodies.
    void SetUp() override {
        sim::reset();
        sim::setRecording(true);
        sim::clearEvents();
    }
};

TEST_F(Platform, SpiOpenConfiguresTheExistingNodeAfterTheOpen) {
    Spi_Open();
    const std::vector<sim::Event> events = sim::events();
    // The size of the log stands for "not found", as no valid index can equal it. If the node were
    // opened more than once, the last open would be kept, and the settings would have to follow
    // that one.
    size_t openAt = events.size();
    for (size_t i = 0; i < events.size(); ++i)
        if (const auto* o = events[i].get<sim::OpenEvent>(); o && isSpidev(*o)) {
            openAt = i;
            EXPECT_GE(o->result, 0);
            // The access mode is a field of two bits, not a flag, and O_RDONLY is 0. It therefore
            // has to be masked out and compared as a whole.
            EXPECT_EQ(o->flags & O_ACCMODE, O_RDWR);
            EXPECT_EQ(o->flags & O_CREAT, 0) << "a missing node would be created";
        }
    // This has to be an ASSERT: without an open to measure from, the order checks below would fail
    // for each ioctl and hide the real cause.
    ASSERT_LT(openAt, events.size());

    std::vector<std::pair<unsigned long, uint32_t>> configuration;
    // A setting needs the descriptor the open returned, so each ioctl in the log must come after
    // it. The pairs are gathered unfiltered, so a transfer issued during the open would show up as
    // an extra entry.
    for (size_t i = 0; i < events.size(); ++i)
        if (const auto* c = events[i].get<sim::IoctlEvent>()) {
            EXPECT_GT(i, openAt);
            configuration.emplace_back(c->request, c->value);
        }
    // Comparing whole vectors fixes the order mode, word size, speed as well as the values, and
    // fails on any missing or additional ioctl.
    const std::vector<std::pair<unsigned long, uint32_t>> expected = {
        {SPI_IOC_WR_MODE32, 0}, {SPI_IOC_WR_BITS_PER_WORD, 8}, {SPI_IOC_WR_MAX_SPEED_HZ, 3000000}};
    EXPECT_EQ(configuration, expected);
}

// The setters are called while there is no descriptor to configure. They must keep their values
// until open(), which then issues one ioctl for each of the three. The speed differs from the
// 3000000 that Spi_Open uses, so a default applied in its place would be noticed.
TEST_F(Platform, SetupBeforeOpenOnlyRecordsAndOpenAppliesIt) {
    SpiDevice device(QStringLiteral("/dev/spidev0.0"));
    const uint32_t mode = 0, bits = 8, speed = 1000000;
    device.setMode(&mode);
    device.setBitsPerWord(&bits);
    device.setMaxSpeedHz(&speed);
    EXPECT_TRUE(configIoctls().empty());
    ASSERT_TRUE(device.open());
    const std::vector<sim::IoctlEvent> c = configIoctls();
    // The size is asserted before c[2] is read, as a shorter vector would be indexed past its end.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[2].request, SPI_IOC_WR_MAX_SPEED_HZ);
    EXPECT_EQ(c[2].value, 1000000u);
    // Open, a setter takes effect at once.
    const uint32_t faster = 2000000;
    device.setMaxSpeedHz(&faster);
    // Four means that just the changed setting went out again. A setter that reapplied all three
    // would bring the count to six.
    ASSERT_EQ(configIoctls().size(), 4u);
    EXPECT_EQ(configIoctls()[3].value, 2000000u);
}

// Both process-wide opens must be idempotent. Without that, two calls each would give two spidev
// opens, six configuration ioctls and two mappings in place of the one, three and one expected
// here.
TEST_F(Platform, SecondOpenKeepsOneConfiguredDeviceAndOneMapping) {
    Gpio_Init();
    Gpio_Init();
    Spi_Open();
    Spi_Open();
    // The filter's bool result is added as 0 or 1, so this ends up as the number of matching
    // opens.
    int spidevOpens = 0;
    for (const sim::OpenEvent& o : sim::eventsOf<sim::OpenEvent>())
        spidevOpens += isSpidev(o);
    EXPECT_EQ(spidevOpens, 1);
    EXPECT_EQ(configIoctls().size(), 3u);
    EXPECT_EQ(sim::eventsOf<sim::MmapEvent>().size(), 1u);
    EXPECT_TRUE(sim::eventsOf<sim::CloseEvent>().size() <= 1u); // only the gpiomem descriptor

    // Still usable: a transfer reaches the device.
    Spi_Write(reinterpret_cast<const uint8_t*>("\x01"), 1);
    EXPECT_EQ(transfers().size(), 1u);
}

TEST_F(Platform, GpioBlockIsMappedAsTheBoardNeedsIt) {
    Gpio_Init();
    std::vector<sim::OpenEvent> opens = sim::eventsOf<sim::OpenEvent>();
    // The log must hold a single open, which shows that setting up GPIO does not touch the SPI
    // node, and makes opens[0] valid below.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, "/dev/gpiomem");
    // The mask limits the check to the access mode and O_SYNC, so further flags such as O_CLOEXEC
    // may be present without failing the test.
    EXPECT_EQ(opens[0].flags & (O_ACCMODE | O_SYNC), O_RDWR | O_SYNC);
    const std::vector<sim::MmapEvent> maps = sim::eventsOf<sim::MmapEvent>();
    ASSERT_EQ(maps.size(), 1u);
    // 180 bytes are 45 registers of 32 bits. The release below must unmap the same length.
    EXPECT_EQ(maps[0].length, 180u);
    EXPECT_EQ(maps[0].offset, 0x3F200000);
    EXPECT_EQ(maps[0].prot, PROT_READ | PROT_WRITE);
    // MAP_SHARED is essential: with a private mapping a store would go to a copy of the page and
    // never reach the device.
    EXPECT_EQ(maps[0].flags & (MAP_SHARED | MAP_LOCKED), MAP_SHARED | MAP_LOCKED);
    // The descriptor is closed once the block is mapped.
    const std::vector<sim::CloseEvent> closes = sim::eventsOf<sim::CloseEvent>();
    ASSERT_EQ(closes.size(), 1u);
    // A mapping outlives the descriptor it was made from, so closing early is allowed. The number
    // must be the one the open returned, or another file of the process would have been closed.
    EXPECT_EQ(closes[0].fd, opens[0].result);

    Gpio_Release();
    const std::vector<sim::MunmapEvent> unmaps = sim::eventsOf<sim::MunmapEvent>();
    ASSERT_EQ(unmaps.size(), 1u);
    // The address has to be the one mmap returned, which the block must therefore keep unchanged
    // until its release.
    EXPECT_EQ(unmaps[0].address, maps[0].address);
    EXPECT_EQ(unmaps[0].length, 180u);
}

TEST_F(Platform, EveryTransferRecordLeavesTheDeviceSettingsInForce) {
    Spi_Open();
    const uint8_t bytes[3] = {1, 2, 3};
    uint8_t into[4];
    Spi_Write(bytes, 3);
    // An empty write is still issued as a transfer: it accounts for the second of the four records
    // and for the length 0 checked below.
    Spi_Write(bytes, 0);
    Spi_ExchangeByte(0x5A);
    Spi_Read(into, 4);
    const std::vector<sim::TransferRecord> t = transfers();
    ASSERT_EQ(t.size(), 4u);
    for (const sim::TransferRecord& r : t) {
        // In a spidev record, a speed or word size of 0 means "use the device's setting". A value
        // here would override what Spi_Open configured, for that one transfer.
        EXPECT_EQ(r.speedHz, 0u);
        EXPECT_EQ(r.bitsPerWord, 0);
        EXPECT_EQ(r.csChange, 0);
        EXPECT_EQ(r.delayUsecs, 0);
        // The OR of the four fields is 0 just when each of them is 0, so one check covers them
        // all.
        EXPECT_EQ(r.txNbits | r.rxNbits | r.wordDelayUsecs | r.pad, 0);
    }
    EXPECT_EQ(t[0].len, 3u);
    EXPECT_EQ(t[0].tx, (Bytes{1, 2, 3}));
    // A null receive buffer makes the driver discard what arrives, and a null transmit buffer
    // makes it send zeros. So a send has no rxBuf, a receive no txBuf, and the exchange must have
    // a receive buffer beside its data.
    EXPECT_EQ(t[0].rxBuf, 0u);
    EXPECT_EQ(t[1].len, 0u);
    EXPECT_EQ(t[2].len, 1u);
    EXPECT_EQ(t[2].tx, Bytes{0x5A});
    EXPECT_NE(t[2].rxBuf, 0u);
    EXPECT_EQ(t[3].len, 4u);
    EXPECT_EQ(t[3].txBuf, 0u);
    EXPECT_NE(t[3].rxBuf, 0u);
}

// A message of several records is one call, each record as given and with the device settings.
TEST_F(Platform, AMessageOfRecordsIsOneCall) {
    Spi_Open();
    const uint8_t header[3] = {7, 8, 9};
    uint8_t into[2];
    // The fields of a record are transmit buffer, receive buffer and length. The first record
    // sends three bytes and the second receives two, so neither uses both directions.
    const SpiRecord records[] = {{header, nullptr, 3}, {nullptr, into, 2}};
    // This drops the three configuration ioctls of the open, so that the one call counted below
    // can be the message itself.
    sim::clearEvents();
    Spi_Message(records, 2);
    const std::vector<sim::IoctlEvent> calls = sim::eventsOf<sim::IoctlEvent>();
    ASSERT_EQ(calls.size(), 1u);
    // The count is part of the request number, so SPI_IOC_MESSAGE(2) differs from two separate
    // calls of SPI_IOC_MESSAGE(1). Sent as one call, the records belong to one message, which
    // other users of the bus cannot split.
    EXPECT_EQ(calls[0].request, SPI_IOC_MESSAGE(2));
    ASSERT_EQ(calls[0].transfers.size(), 2u);
    EXPECT_EQ(calls[0].transfers[0].tx, (Bytes{7, 8, 9}));
    EXPECT_EQ(calls[0].transfers[0].rxBuf, 0u);
    EXPECT_EQ(calls[0].transfers[1].txBuf, 0u);
    EXPECT_EQ(calls[0].transfers[1].len, 2u);
    for (const sim::TransferRecord& r : calls[0].transfers)
        EXPECT_EQ(r.speedHz | r.bitsPerWord | r.csChange | r.delayUsecs, 0u);
}

// The driver's buffer per direction, each record rounded up to 128 bytes, and all records
// together within it as older drivers count them.
TEST(SpiMessageSize, FitsWhatTheDriverTakes) {
    static uint8_t tx[4096], rx[4096];
    // Each one-byte send takes 128 bytes of the transmit buffer: 32 of them use 32 x 128 = 4096
    // and just fit, while the 33rd brings the sum to 4224.
    const std::vector<SpiRecord> thirtyTwoSends(32, SpiRecord{tx, nullptr, 1});
    std::vector<SpiRecord> thirtyThreeSends = thirtyTwoSends;
    thirtyThreeSends.push_back({tx, nullptr, 1});
    // The write header rounds to 128 and 3968 is 31 x 128, which makes 4096; 3969 rounds up to
    // 4096 and gives 4224 with the header. For the read header the directions count apart, so the
    // plain total decides: 4 + 4092 = 4096 fits and 4 + 4093 = 4097 does not. A single record of
    // 4097 fails although nothing stands beside it.
    const struct {
        const char* name;
        std::vector<SpiRecord> records;
        bool fits;
    } cases[] = {
        {"write header beside 3968", {{tx, nullptr, 3}, {tx, nullptr, 3968}}, true},
        {"write header beside 3969", {{tx, nullptr, 3}, {tx, nullptr, 3969}}, false},
        {"read header beside 4092", {{tx, nullptr, 4}, {nullptr, rx, 4092}}, true},
        {"read header beside 4093", {{tx, nullptr, 4}, {nullptr, rx, 4093}}, false},
        {"one full receive", {{nullptr, rx, 4096}}, true},
        {"one record too long", {{tx, rx, 4097}}, false},
        {"32 one-byte sends", thirtyTwoSends, true},
        {"33 one-byte sends", thirtyThreeSends, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpiDevice::fits(c.records.data(), unsigned(c.records.size())), c.fits) << c.name;
}

// A long receive is split so that no transfer exceeds the driver's buffer, and the bytes arrive
// in order: read back from chip memory through a raw read header.
TEST_F(HalTest, SpiReadSplitsLongReceivesAndKeepsTheOrder) {
    const uint32_t ramG = constant("__RAM_G");
    // 9000 bytes exceed two full buffers (8192), so the receive needs two splits and ends in a
    // partial piece.
    Bytes pattern(9000);
    // The product i * 7 repeats every 256 bytes, so on its own it could not reveal swapped pieces.
    // The term i >> 8 tells them apart: byte 0 is 3, byte 256 is 4 and byte 4096 is 19.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 3 + (i >> 8));
    sim::poke(ramG + 0x100, pattern);
    sim::clearEvents();

    // The header is sent once and the transfer stays open until Gpu_Hal_EndTransfer, so the chip
    // continues from the address it has reached through all the pieces of the receive.
    Gpu_Hal_BeginTransfer(&host, GPU_READ, ramG + 0x100);
    Bytes got(pattern.size());
    // The length parameter has 16 bits. 9000 is well below 65535, so the cast loses nothing.
    Spi_Read(got.data(), uint16_t(got.size()));
    Gpu_Hal_EndTransfer(&host);
    EXPECT_EQ(got, pattern);
    std::vector<uint32_t> lengths;
    for (const sim::TransferRecord& t : transfers())
        lengths.push_back(t.len);
    // The 4 is the read header; 4096 + 4096 + 808 = 9000 are the data. A new header between the
    // pieces would appear here as another entry.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{4, 4096, 4096, 808}));
}

// ---- Failed transfers ---------------------------------------------------------------------------

// The product's ioctl calls reach this definition ahead of the shim's: it can interrupt them as
// a signal would, and otherwise hands them on unchanged.
int interruptions = 0;

} // namespace

// The dynamic linker finds a definition in the executable before one in a shared library. That
// needs C linkage and external visibility, which is why the unnamed namespace is closed around
// this function.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // The real function is variadic, and the argument is fetched as one pointer, which is what the
    // spidev requests pass.
    void* arg = va_arg(args, void*);
    va_end(args);
    if (interruptions > 0) {
        // The counter goes down by one for each intercepted call, whatever its descriptor, so a
        // value of n fails exactly the next n calls. An interrupted call returns before the shim
        // is reached and leaves no event.
        --interruptions;
        errno = EINTR;
        return -1;
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    // RTLD_NEXT continues the search after this object. A plain lookup by name could find this
    // function again and recurse. The static makes it a single lookup.
    static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

namespace {

TEST_F(Platform, InterruptedCallsAreMadeAgain) {
    // The first setting fails twice and succeeds on its third attempt. As interrupted attempts are
    // not recorded, the log still shows three settings, each with result 0.
    interruptions = 2;
    Spi_Open();
    EXPECT_EQ(configIoctls().size(), 3u);
    for (const sim::IoctlEvent& e : configIoctls())
        EXPECT_EQ(e.result, 0);
    interruptions = 3;
    const uint8_t bytes[2] = {0x12, 0x34};
    Spi_Write(bytes, 2);
    // Zero proves that the write met all three interruptions and went on. It also leaves none over
    // for the tests that follow.
    EXPECT_EQ(interruptions, 0);
    // Four attempts must lead to one transfer on the bus, with its data intact.
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_EQ(transfers()[0].tx, (Bytes{0x12, 0x34}));
}

using TransferDeathTest = HalTest;

// Called inside the death-test statements, so the fault exists in the child process alone and the
// parent keeps a working bus for the next case.
void breakTheBus() {
    sim::Config broken;
    broken.faults = {"spi-io"};
    sim::reset(broken);
}

// Reports what it was given and, like a handler that forgot to exit, returns.
void reportingHandler(const Spi_TransferFailure_t* failure) {
    // The text goes to stderr because that is the stream a death test matches.
    std::fprintf(stderr, "[handler: %s %s %u %d]\n", failure->device, failure->operation,
                 unsigned(failure->length), failure->error);
}

// Each of the process-wide calls, and a register read on top of them, ends in the handler with
// the transfer that failed; the default names it and exits with status 1.
TEST_F(TransferDeathTest, FailedTransferEndsInTheHandlerNamingIt) {
    uint8_t into[10];
    const struct {
        std::function<void()> run;
        const char* operation;
        unsigned length;
    } cases[] = {
        {[] { Spi_Write(reinterpret_cast<const uint8_t*>("abc"), 3); }, "send", 3},
        {[] { Spi_ExchangeByte(0x5A); }, "exchange", 1},
        {[&] { Spi_Read(into, 10); }, "receive", 10},
        // One call: the header sent, the value received.
        {[this] { Gpu_Hal_Read32(&host, constant("__REG_ID")); }, "exchange", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // For the first case this expects "/dev/spidev0.0: SPI send of 3 bytes failed:
        // Input/output error". The dot is escaped because the string is used as a regular
        // expression.
        const std::string line = std::string("/dev/spidev0\\.0: SPI ") + c.operation + " of " +
                                 std::to_string(c.length) + " bytes failed: Input/output error\n";
        // The comma expression breaks the bus and runs the call as one statement in the child, and
        // its parentheses keep the macro from taking it for two arguments. The anchors demand that
        // nothing else is on stderr.
        EXPECT_EXIT((breakTheBus(), c.run()), ::testing::ExitedWithCode(1), "^" + line + "$");
        const std::string handled = "\\[handler: /dev/spidev0\\.0 " + std::string(c.operation) +
                                    " " + std::to_string(c.length) + " " + std::to_string(EIO) +
                                    "\\]\n";
        // A handler that returns must not let the program continue with a failed transfer: its own
        // line comes first, then the default message and exit status 1. The handler is installed
        // in the child, so it does not carry over to the next case.
        EXPECT_EXIT((breakTheBus(), Spi_SetTransferFailureHandler(reportingHandler), c.run()),
                    ::testing::ExitedWithCode(1), "^" + handled + line + "$");
    }
}

// One call of setPinFunction. Ten pins share a word and each has three bits, so the word is pin /
// 10 and the field starts at bit (pin % 10) * 3. Pin 19 is in word 1, bits 27 to 29.
struct FunctionCase {
    unsigned pin;
    int function;
    unsigned index;  // function select word
    uint32_t before; // its content before
    uint32_t after;  // and after
};

TEST(GpioFunctions, OnlyThePinsFieldChanges) {
    // A word of all ones shows whether the old field is cleared, and a word of zeros whether the
    // new value is set. Writing 1 to pin 19 turns 0xFFFFFFFF into 0xCFFFFFFF, as bits 28 and 29
    // drop while bit 27 stays.
    const FunctionCase cases[] = {
        {19, GpioBlock::Output, 1, 0xFFFFFFFF, 0xCFFFFFFF},
        {19, GpioBlock::Output, 1, 0x00000000, 0x08000000},
        {5, GpioBlock::Output, 0, 0xFFFFFFFF, 0xFFFCFFFF},
        {5, GpioBlock::Output, 0, 0x00000000, 0x00008000},
        {6, GpioBlock::Input, 0, 0xFFFFFFFF, 0xFFE3FFFF},
        {39, GpioBlock::Output, 3, 0x00000000, 0x08000000},
        {6, 2, 0, 0x00040000, 0x00000000}, // any function other than 1 is input
    };
    GpioBlock block;
    for (const FunctionCase& c : cases) {
        block.writeRegister(c.index, c.before);
        block.setPinFunction(c.pin, c.function);
        uint32_t value = 0;
        block.readRegister(c.index, &value);
        EXPECT_EQ(value, c.after) << "pin " << c.pin;
    }
}

TEST(GpioFunctions, PinsFromFortyAreLeftAlone) {
    GpioBlock block;
    // Each word gets its own value, so a store to the wrong word cannot go unnoticed by writing
    // what was there already.
    for (unsigned i = 0; i < 6; ++i)
        block.writeRegister(i, 0x12345678 + i);
    // By the same division pins 40 and 53 would fall into words 4 and 5, and 1000 into word 100,
    // far outside the block. The call must ignore them all without a store.
    for (unsigned pin : {40u, 53u, 54u, 1000u})
        block.setPinFunction(pin, GpioBlock::Output);
    for (unsigned i = 0; i < 6; ++i) {
        uint32_t value = 0;
        block.readRegister(i, &value);
        EXPECT_EQ(value, 0x12345678 + i);
    }
}

// One call of writePin. Words 7 and 8 set pins and words 10 and 11 clear them, each pair covering
// pins 0 to 31 and then 32 upwards. Pin 37 is bit 37 - 32 = 5 of the second word, hence
// 0x00000020.
struct LevelCase {
    unsigned pin;
    int level;
    unsigned index; // the set or clear word written
    uint32_t word;
};

// Set and clear words are write-to-act; read straight after the store, before the shim acts.
TEST(GpioLevels, OneStoreToTheSetOrClearWordOfThePinsBank) {
    // Level 2 goes to the clear word: 1 is the one value that drives a pin high.
    const LevelCase cases[] = {
        {19, 1, 0x1C / 4, 0x00080000}, {19, 0, 0x28 / 4, 0x00080000}, {19, 2, 0x28 / 4, 0x00080000},
        {5, 1, 0x1C / 4, 0x00000020},  {37, 1, 0x20 / 4, 0x00000020}, {53, 0, 0x2C / 4, 0x00200000},
    };
    GpioBlock block;
    for (const LevelCase& c : cases) {
        // All four words are emptied first, so a bit left by the case before cannot pass for this
        // store, and a stray store to one of the other three shows up as nonzero.
        for (unsigned i : {7u, 8u, 10u, 11u})
            block.writeRegister(i, 0);
        block.writePin(c.pin, c.level);
        for (unsigned i : {7u, 8u, 10u, 11u}) {
            uint32_t value = 0;
            block.readRegister(i, &value);
            EXPECT_EQ(value, i == c.index ? c.word : 0u) << "pin " << c.pin << " word " << i;
        }
    }
    for (unsigned i : {7u, 8u, 10u, 11u})
        block.writeRegister(i, 0);
    block.writePin(54, 1);
    block.writePin(54, 0);
    for (unsigned i : {7u, 8u, 10u, 11u}) {
        // Starting from 1 makes the check fail if the read leaves the variable alone.
        uint32_t value = 1;
        block.readRegister(i, &value);
        EXPECT_EQ(value, 0u);
    }
}

TEST_F(Platform, HighPinsReachTheSecondBankOnTheWire) {
    Gpio_Init();
    Gpio_SetPinMode(37, 1);
    Gpio_WritePin(37, 1);
    // The pause gives the shim a chance to act on the store. Without it the clear could follow
    // before the set had been seen, and one of the two events would be missing.
    Host_DelayMs(0);
    Gpio_WritePin(37, 0);
    Host_DelayMs(0);
    std::vector<std::pair<unsigned, bool>> writes;
    for (const sim::GpioWriteEvent& w : sim::eventsOf<sim::GpioWriteEvent>())
        writes.emplace_back(w.pin, w.high);
    // A store to the first bank would be reported as pin 5, since 37 - 32 = 5.
    EXPECT_EQ(writes, (std::vector<std::pair<unsigned, bool>>{{37, true}, {37, false}}));

    GpioBlock reader;
    reader.setPinFunction(37, GpioBlock::Output);
    reader.writePin(37, 1);
    Host_DelayMs(0);
    EXPECT_TRUE(reader.readPin(37));
    reader.writePin(37, 0);
    Host_DelayMs(0);
    EXPECT_FALSE(reader.readPin(37));
}

TEST_F(Platform, DelayIsOneSleepOfTheRequestedMilliseconds) {
    Host_DelayMs(20);
    const std::vector<sim::PauseEvent> pauses = sim::eventsOf<sim::PauseEvent>();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].call, "usleep");
    // 20 ms are 20000 microseconds for usleep and 20000000 ns in the event. Several shorter sleeps
    // with the same sum would fail the count above.
    EXPECT_EQ(pauses[0].ns, 20000000u);
}

// ---- Devices that cannot be opened
// --------------------------------------------------------------- The child reports, on its way
// out, what it did to the devices, so the parent can check that nothing was issued before the
// failure.

void reportDeviceUse() {
    int ioctls = 0, spidevOpens = 0, spidevCreates = 0;
    for (const sim::Event& e : sim::events()) {
        ioctls += e.get<sim::IoctlEvent>() != nullptr;
        if (const auto* o = e.get<sim::OpenEvent>(); o && isSpidev(*o)) {
            ++spidevOpens;
            spidevCreates += (o->flags & O_CREAT) != 0;
        }
    }
    std::fprintf(stderr, "[ioctls=%d spidev-opens=%d creates=%d]\n", ioctls, spidevOpens,
                 spidevCreates);
}

// Runs in the child of a death test. Opening is expected to end the process. If it succeeded, the
// function would return and EXPECT_EXIT would fail.
void openWithFaults(std::vector<std::string> faults) {
    sim::Config config;
    config.faults = faults;
    sim::reset(config);
    sim::setRecording(true);
    sim::clearEvents();
    // The failing open exits from deep inside the layer, so no statement after it would run. An
    // exit handler still does, and its line follows the error message on stderr.
    std::atexit(reportDeviceUse);
    Gpu_Hal_Context_t host{};
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(&host);
}

using PlatformDeathTest = Platform;

// The first line as it always was, then the path, the reason and what usually causes it.
TEST_F(PlatformDeathTest, MissingSpidevSaysSoAndExitsWithOne) {
    // The summary shows one attempt at the node, no attempt to create it and no setting issued on
    // a descriptor that does not exist.
    EXPECT_EXIT(openWithFaults({"no-spidev"}), ::testing::ExitedWithCode(1),
                "can't open device\n/dev/spidev0\\.0: No such file or directory \\(SPI is not "
                "enabled: add dtparam=spi=on to the boot configuration and reboot\\)\n\\[ioctls=0 "
                "spidev-opens=1 creates=0\\]");
    // The optional group in the pattern accepts a further detail before the closing bracket,
    // whatever its wording.
    EXPECT_EXIT(openWithFaults({"spidev-denied"}), ::testing::ExitedWithCode(1),
                "can't open device\n/dev/spidev0\\.0: Permission denied \\(the user is not in the "
                "group that owns the node(, [^)]+)?\\)\n\\[ioctls=0 spidev-opens=1 creates=0\\]");
}

TEST_F(Platform, RefusedConfigurationFailsTheOpenAndSaysWhich) {
    SpiDevice device(QStringLiteral("/dev/spidev0.0"));
    // The setter only stores the value, as the device is still closed. The refusal comes from the
    // ioctl that open() issues, so open() has to report it.
    const uint32_t bits = 16;
    device.setBitsPerWord(&bits);
    EXPECT_FALSE(device.open());
    EXPECT_FALSE(device.isOpen());
    EXPECT_STREQ(device.lastOperation(), "SPI_IOC_WR_BITS_PER_WORD");
    EXPECT_EQ(device.lastError(), EINVAL);
    // The node itself did open, so the failure path has a descriptor to give back.
    ASSERT_EQ(sim::eventsOf<sim::CloseEvent>().size(), 1u) << "the descriptor is not kept";
}

TEST_F(PlatformDeathTest, GpioFailuresGiveTheirPerrorTextAndExitWithOne) {
    // No spidev open in the summary shows the order of the start: GPIO is mapped first, and its
    // failure ends the program before SPI is touched.
    EXPECT_EXIT(openWithFaults({"no-gpiomem"}), ::testing::ExitedWithCode(1),
                "can't open /dev/gpiomem: No such file or directory\n.*\\[ioctls=0 spidev-opens=0");
    EXPECT_EXIT(openWithFaults({"mmap"}), ::testing::ExitedWithCode(1),
                "mmap error: Operation not permitted\n.*\\[ioctls=0 spidev-opens=0");
}

TEST_F(PlatformDeathTest, TransfersBeforeSpiOpenStop) {
    Gpio_Init();
    // EXPECT_DEATH accepts any exit that is not a success, so the message carries the check. It
    // names the function that was entered without a device; for a host command that is Spi_Write,
    // through which the command is sent.
    EXPECT_DEATH(Spi_ExchangeByte(0), "Spi_ExchangeByte.*SPI transfer before Spi_Open");
    EXPECT_DEATH(Gpu_Hal_HostCommand(0x44), "Spi_Write.*SPI transfer before Spi_Open");
}

} // namespace
