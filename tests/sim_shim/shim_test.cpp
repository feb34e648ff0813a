// The device shim as a program sees it: raw system calls on the two nodes, checked against the
// shim's structured events and the model's memory.
#include "emulation.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

// The `_2` entry points are what glibc's fortified headers call for an open without a mode whose
// flags are not a compile-time constant. The headers declare them just for fortified builds, so
// they are declared here by hand and can be called in any build. They take no mode, so flags that
// may create a file must not be passed to them.
extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);

namespace {

using namespace evesim::test;

constexpr const char* spidev = "/dev/spidev0.0";
constexpr const char* gpiomem = "/dev/gpiomem";
// mmap wants a multiple of the page size here, which this is; the mapping test also tries 100 and
// expects EINVAL.
constexpr off_t gpioOffset = 0x3F200000;

template <class T> std::vector<T> eventsNow() {
    return eventsOf<T>();
}

// Any intercepted call makes the shim look at the GPIO page.
void syncPoint() {
    // The time read is thrown away; the call is made for its side effect. Stores to the mapped
    // block are plain memory writes, so a test that looks at levels or events straight after a
    // store needs a call like this one in between.
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
}

// The default clock is the virtual one, which moves with intercepted pauses and transfers.
// CLOCK_REALTIME can be passed to measure the time that really went by. The casts come before the
// multiplication so that a 32-bit time_t cannot overflow.
uint64_t monotonicNs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The board as the program drives it: the GPIO block mapped, the bus configured, and the
// controller's framing spelled out in whole-buffer transfers.
class Board {
  public:
    // The checks are EXPECT and not ASSERT because GoogleTest's fatal assertions return from the
    // function and cannot be used in a constructor. A failed step is therefore recorded and
    // construction goes on. The Board should be made after the reset whose configuration the test
    // wants.
    Board() {
        int mem = open(gpiomem, O_RDWR | O_SYNC);
        EXPECT_GE(mem, 0) << strerror(errno);
        void* block =
            mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, mem, gpioOffset);
        EXPECT_NE(block, MAP_FAILED) << strerror(errno);
        // The mapping outlives the descriptor, so it can be closed at once.
        close(mem);
        gpio = static_cast<volatile uint32_t*>(block);
        spi = open(spidev, O_RDWR);
        EXPECT_GE(spi, 0) << strerror(errno);
        uint32_t mode = 0, speed = 3000000;
        uint8_t bits = 8;
        // These three settings belong to the device. The speed matters most: without it the bus
        // runs at the 125 MHz default, at which the controller's answers are garbled.
        ioctl(spi, SPI_IOC_WR_MODE32, &mode);
        ioctl(spi, SPI_IOC_WR_BITS_PER_WORD, &bits);
        ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
    }
    // When this is the last open descriptor of the node, closing it also puts the device speed
    // back to its default, while the mode stays as it was set.
    ~Board() {
        close(spi);
        munmap(const_cast<uint32_t*>(gpio), 180);
    }

    void setFunction(unsigned pin, unsigned function) {
        // Each word holds ten pins of three bits. Pin 19 lies in word 19 / 10 = 1 at shift 9 * 3 =
        // 27, so function 1 stores 1 << 27. The old word is read and masked first to keep the
        // other nine pins; function must stay within 0 to 7 or it spills into the next pin.
        volatile uint32_t& word = gpio[pin / 10];
        word = (word & ~(7u << (pin % 10 * 3))) | function << (pin % 10 * 3);
    }
    void drive(unsigned pin, bool high) {
        // Setting and clearing go through separate words, 32 pins to a word. Pin 40 high writes
        // bit 8 of word (0x1C + 4) / 4 = 8, and low writes bit 8 of word (0x28 + 4) / 4 = 11. It
        // is a plain store without a read, because zero bits leave their pins alone.
        gpio[((high ? 0x1C : 0x28) + pin / 32 * 4) / 4] = 1u << (pin % 32);
    }
    // Reads the level words, which start at index 0x34 / 4 = 13. This is a bare memory read and
    // makes no call, so a preceding drive() shows here only after an intercepted call such as
    // syncPoint().
    bool level(unsigned pin) const { return gpio[(0x34 + pin / 32 * 4) / 4] >> (pin % 32) & 1; }

    // The records go into one ioctl and so form one message. The result is the sum of their
    // lengths, 0 for an empty list, or -1 with errno set.
    int message(std::vector<spi_ioc_transfer> records) {
        return ioctl(spi, messageRequest(records.size()), records.data());
    }
    static unsigned long messageRequest(size_t n) {
        // SPI_IOC_MESSAGE takes the sizeof of an array type and so needs a constant count; this
        // builds the same number for a count known at run time, zero included. A record is 32
        // bytes, so three records encode a size of 96. The size field is 14 bits wide and is not
        // checked here.
        return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, n * sizeof(spi_ioc_transfer));
    }
    static spi_ioc_transfer record(const void* tx, void* rx, uint32_t len) {
        // Zeroing the record matters: a speed_hz of 0 means the device's own speed, and cs_change
        // of 0 asks for no special chip-select handling. A null buffer becomes address 0, which
        // marks that direction as unused.
        spi_ioc_transfer t{};
        t.tx_buf = uintptr_t(tx);
        t.rx_buf = uintptr_t(rx);
        t.len = len;
        return t;
    }

    // Power cycle, ACTIVE, and the boot time.
    void wake() {
        // Pin 5 is the chip select, low while selected, and pin 19 is the power line that gets
        // cycled. Both must be outputs before the levels driven below can reach them.
        setFunction(5, 1);
        setFunction(19, 1);
        drive(5, true);
        drive(19, false);
        // The pause does more than hold the line low: it is the call that lets the shim see the
        // low level before the high one. With no call between the two stores the shim would take
        // the set before the clear, and pin 19 would end low.
        usleep(20000);
        drive(19, true);
        usleep(20000);
        // Three zero bytes in a window of their own are the host command ACTIVE.
        const uint8_t active[3] = {0, 0, 0};
        drive(5, false);
        message({record(active, nullptr, 3)});
        drive(5, true);
        // bootMs comes from the configuration of the last reset, with 100 ms added as margin, and
        // is turned into microseconds. The pause costs no real time, and as an intercepted call it
        // also shows the shim that the chip select was released.
        usleep((config().model.bootMs + 100) * 1000);
    }

    std::vector<uint8_t> read(uint32_t address, uint32_t length) {
        // The address is 22 bits, sent high byte first, with the top two bits of the first byte
        // zero for a read. Address 0xC0000 gives 0C 00 00 00. The fourth byte is the dummy that
        // the controller needs before data comes back.
        const uint8_t header[4] = {uint8_t(address >> 16 & 0x3F), uint8_t(address >> 8),
                                   uint8_t(address), 0};
        std::vector<uint8_t> data(length);
        drive(5, false);
        // Header and data must share one chip-select window, since the data continues the access
        // that the header began. The two records also keep the header's four bytes out of the
        // returned data.
        message({record(header, nullptr, 4), record(nullptr, data.data(), length)});
        drive(5, true);
        return data;
    }

    void write(uint32_t address, const std::vector<uint8_t>& data) {
        // The top bit marks a write and there is no dummy byte: address 0x308000 gives B0 80 00,
        // and the data follows at once.
        const uint8_t header[3] = {uint8_t(0x80 | (address >> 16 & 0x3F)), uint8_t(address >> 8),
                                   uint8_t(address)};
        drive(5, false);
        message({record(header, nullptr, 3), record(data.data(), nullptr, uint32_t(data.size()))});
        drive(5, true);
    }

    volatile uint32_t* gpio = nullptr;
    int spi = -1;
};

// Gives each test a freshly reset shim with default settings, so faults, events and device state
// do not carry over from the test before. The tests may reset again in the middle to change the
// configuration.
class ShimTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without the shim no test
        // goes on to open the nodes of the host itself.
        ASSERT_TRUE(shimLoaded());
        reset(Config());
    }
    // Starts from a default Config each time, so a second call replaces the earlier faults and
    // does not add to them. Descriptors and mappings held by a Board stay usable across the reset.
    void withFaults(std::vector<std::string> faults) {
        Config c;
        c.faults = std::move(faults);
        reset(c);
    }
};

// ---- Opening the nodes --------------------------------------------------------------------

struct OpenCall {
    const char* name;
    std::function<int(const char*, int)> call;
};

// The lambdas give functions of different shape one signature: open is variadic and the openat
// family takes a directory first. No mode is passed on, so the flags used with this table must not
// include O_CREAT.
const OpenCall openCalls[] = {
    {"open", [](const char* p, int f) { return open(p, f); }},
    {"open64", [](const char* p, int f) { return open64(p, f); }},
    {"openat", [](const char* p, int f) { return openat(AT_FDCWD, p, f); }},
    {"openat64", [](const char* p, int f) { return openat64(AT_FDCWD, p, f); }},
    {"__open_2", [](const char* p, int f) { return __open_2(p, f); }},
    {"__open64_2", [](const char* p, int f) { return __open64_2(p, f); }},
    {"__openat_2", [](const char* p, int f) { return __openat_2(AT_FDCWD, p, f); }},
    {"__openat64_2", [](const char* p, int f) { return __openat64_2(AT_FDCWD, p, f); }},
};

// A program may reach the node through any of these names, and one that slipped past the shim
// would reach the kernel. Each is tried with three path and flag pairs, and each open must yield
// one open event and one close event that name the same descriptor.
TEST_F(ShimTest, EveryOpenEntryPointHandsOutARealCharacterDevice) {
    for (const OpenCall& c : openCalls) {
        for (auto [path, flags] :
             {std::pair{spidev, O_RDWR | O_CLOEXEC}, std::pair{gpiomem, O_RDWR | O_SYNC},
              std::pair{spidev, O_RDONLY}}) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            clearEvents();
            int fd = c.call(path, flags);
            ASSERT_GE(fd, 0) << strerror(errno);
            struct stat st {};
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, flags & O_ACCMODE);
            // FD_CLOEXEC and O_CLOEXEC are different bits, so both sides are reduced to bool
            // before they are compared.
            EXPECT_EQ(bool(fcntl(fd, F_GETFD) & FD_CLOEXEC), bool(flags & O_CLOEXEC));
            EXPECT_EQ(close(fd), 0);
            auto opens = eventsNow<OpenEvent>();
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].path, path);
            EXPECT_EQ(opens[0].flags, flags);
            EXPECT_EQ(opens[0].result, fd);
            auto closes = eventsNow<CloseEvent>();
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(closes[0].fd, fd);
        }
    }
}

TEST_F(ShimTest, CreatingOpenOfTheNodeCreatesNothing) {
    // Asked of the kernel itself: the shim's stat shows the node.
    struct statx real {};
    // With a real node on the machine the last raw check could not tell an existing node from a
    // file made by mistake, so the test is skipped there.
    if (syscall(SYS_statx, AT_FDCWD, spidev, 0, STATX_TYPE, &real) == 0)
        GTEST_SKIP() << "this machine has a real " << spidev;
    struct stat st {};
    ASSERT_EQ(stat(spidev, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The node counts as existing, so O_CREAT alone simply opens it, and adding O_EXCL must fail
    // with EEXIST.
    int fd = open(spidev, O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(open(spidev, O_RDWR | O_CREAT | O_EXCL, 0666), -1);
    EXPECT_EQ(errno, EEXIST);

    // With the node gone, O_CREAT would make the kernel create a regular file if the call were
    // passed through. The shim has to answer ENOENT itself, and the raw statx below confirms that
    // nothing was left on disk.
    withFaults({"no-spidev"});
    EXPECT_EQ(open(spidev, O_RDWR | O_CREAT | O_TRUNC, 0666), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(stat(spidev, &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(access(spidev, F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(syscall(SYS_statx, AT_FDCWD, spidev, 0, STATX_TYPE, &real), 0) << "it made one";

    withFaults({"spidev-denied"});
    // A denied node still exists: stat needs no permission on the file itself, so it succeeds,
    // while access for reading and writing reports EACCES.
    EXPECT_EQ(stat(spidev, &st), 0);
    EXPECT_EQ(access(spidev, R_OK | W_OK), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(ShimTest, OtherPathsAndDescriptorsPassThrough) {
    EVE_SKIP_UNDER_EMULATION("qemu-user answers an ioctl it does not know with ENOSYS, not the "
                             "kernel's ENOTTY");
    // The process id keeps test runs at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("shim-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "dev");
    // The file ends in the same dev/spidev0.0 as the node, so a shim that matched just the tail of
    // a path, or a relative path without regard to the working directory, would be caught.
    auto file = dir / "dev" / "spidev0.0";
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "real", 4), 4);
        close(fd);
    }
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    clearEvents();
    for (std::string path : {file.string(), std::string("dev/spidev0.0")}) {
        SCOPED_TRACE(path);
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char text[8] = {};
        EXPECT_EQ(::read(fd, text, sizeof text), 4);
        EXPECT_STREQ(text, "real");
        uint32_t mode = 0;
        // A regular file does not know the request, so the kernel's ENOTTY shows that the call
        // went through. Success here would mean that the shim had taken the descriptor for its
        // own.
        EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE32, &mode), -1);
        EXPECT_EQ(errno, ENOTTY);
        void* p = mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        EXPECT_EQ(std::memcmp(p, "real", 4), 0);
        munmap(p, 4);
        close(fd);
    }
    // The working directory is put back before the temporary directory is removed at the end.
    std::filesystem::current_path(cwd);

    // A descriptor number the shim handed out and got back is an ordinary one afterwards.
    int node = open(spidev, O_RDWR);
    close(node);
    int reused = open(file.c_str(), O_RDWR);
    // The kernel hands out the lowest free number, so the file gets the number the node just gave
    // up. This is what makes the next ioctl a test of stale bookkeeping.
    ASSERT_EQ(reused, node);
    uint32_t mode = 0;
    EXPECT_EQ(ioctl(reused, SPI_IOC_WR_MODE32, &mode), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(reused);
    std::filesystem::remove_all(dir);

    // Of the opens since clearEvents, three were of the ordinary file and one of the node; just
    // the node's may be recorded. None of the ioctls was made on the node, so there are no ioctl
    // events.
    EXPECT_TRUE(eventsNow<IoctlEvent>().empty());
    EXPECT_EQ(eventsNow<OpenEvent>().size(), 1u);
}

// ---- Faults -------------------------------------------------------------------------------

TEST_F(ShimTest, EachDeviceFaultFailsItsCallWithTheKernelsError) {
    // Each call opens what it needs by itself, so the same function can run once without the fault
    // and once with it.
    struct Case {
        const char* fault;
        std::function<int()> call; // -1 with errno on failure
        int error;
    };
    auto openSpidev = [] { return open(spidev, O_RDWR); };
    auto openGpiomem = [] { return open(gpiomem, O_RDWR | O_SYNC); };
    auto mapBlock = [] {
        int fd = open(gpiomem, O_RDWR | O_SYNC);
        void* p = mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED, fd, gpioOffset);
        // close may change errno, so the value that mmap left is kept across it and restored for
        // the caller's check.
        int error = errno;
        close(fd);
        errno = error;
        return p == MAP_FAILED ? -1 : 0;
    };
    // Sends one byte, then sets the speed on the same descriptor. That second step runs under the
    // fault as well, to show that the transfer faults leave the configuration requests working.
    auto transfer = [] {
        int fd = open(spidev, O_RDWR);
        uint8_t byte = 0;
        spi_ioc_transfer t = Board::record(&byte, &byte, 1);
        int result = ioctl(fd, SPI_IOC_MESSAGE(1), &t);
        int error = errno;
        uint32_t speed = 1000000;
        EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0); // configuration still works
        close(fd);
        errno = error;
        return result;
    };
    // The fault "mmap" lets the open succeed and fails just the mapping. "spi-io-after=1" fails
    // from the first message on, which makes it act like "spi-io" here.
    const Case cases[] = {
        {"no-spidev", openSpidev, ENOENT},   {"spidev-denied", openSpidev, EACCES},
        {"no-gpiomem", openGpiomem, ENOENT}, {"mmap", mapBlock, EPERM},
        {"spi-io", transfer, EIO},           {"spi-io-after=1", transfer, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The call must first succeed without the fault; otherwise a call that fails for some
        // other reason could pass for the fault at work.
        reset(Config());
        EXPECT_GE(c.call(), 0) << "fails without the fault";
        withFaults({c.fault});
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.error);
    }
}

// Only SPI_IOC_MESSAGE calls count, from the last reset on, whatever they carry.
TEST_F(ShimTest, SpiIoAfterFailsTheNthMessageAndEveryLaterOne) {
    // With 3, messages one and two succeed and the third is the first to fail. In the loop that is
    // i = 2, and the empty message at i = 1 has used up the second place.
    withFaults({"spi-io-after=3"});
    Board board;
    uint8_t byte = 0;
    std::vector<int> errors;
    for (int i = 0; i < 5; ++i) {
        errno = 0;
        const int result = i == 1 ? board.message({}) // an empty message is a call too
                                  : board.message({Board::record(&byte, &byte, 1)});
        errors.push_back(result < 0 ? errno : 0);
    }
    EXPECT_EQ(errors, (std::vector<int>{0, 0, EIO, EIO, EIO}));
    uint32_t speed = 1000000;
    EXPECT_EQ(ioctl(board.spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
    // The reset starts the count again although the board keeps its old descriptor: the first
    // message returns its one byte and the second already fails.
    withFaults({"spi-io-after=2"});
    EXPECT_EQ(board.message({Board::record(&byte, &byte, 1)}), 1) << "counted afresh";
    EXPECT_EQ(board.message({Board::record(&byte, &byte, 1)}), -1);
}

// ---- The spidev ioctls --------------------------------------------------------------------

// Each row one request in turn on one node, as the Pi's driver answers it: the settings are the
// device's, so each row sees what the rows before it left.
TEST_F(ShimTest, ConfigurationRequestsAreCheckedLikeTheDriverDoes) {
    int fd = open(spidev, O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        unsigned long request;
        uint32_t value; // written, or expected back from a read
        int error;      // 0: accepted
    };
    // The order of the rows is part of the test. CS_HIGH is accepted but reads back as 0, and a
    // refused LSB_FIRST leaves the 3WIRE set before it. The last accepted mode write is 1 with
    // wide bits, which are dropped, so the mode left for the check after the loop is 1. A row put
    // in between changes what later rows must expect.
    const Case cases[] = {
        {"the speed before any is set: the device tree's", SPI_IOC_RD_MAX_SPEED_HZ, 125000000, 0},
        {"bits per word", SPI_IOC_RD_BITS_PER_WORD, 8, 0},
        {"mode at start", SPI_IOC_RD_MODE32, 0, 0},
        {"lsb first at start", SPI_IOC_RD_LSB_FIRST, 0, 0},
        {"mode 3", SPI_IOC_WR_MODE32, 3, 0},
        {"mode 3 reads back", SPI_IOC_RD_MODE32, 3, 0},
        {"the 8-bit mode request", SPI_IOC_WR_MODE, 1, 0},
        {"reads back in 8 bits", SPI_IOC_RD_MODE, 1, 0},
        {"CS_HIGH is taken", SPI_IOC_WR_MODE32, SPI_CS_HIGH, 0},
        {"but never shown on a GPIO chip select", SPI_IOC_RD_MODE32, 0, 0},
        {"NO_CS", SPI_IOC_WR_MODE32, SPI_NO_CS, 0},
        {"NO_CS reads back", SPI_IOC_RD_MODE32, SPI_NO_CS, 0},
        {"3WIRE", SPI_IOC_WR_MODE32, SPI_3WIRE, 0},
        {"LSB_FIRST by mode", SPI_IOC_WR_MODE32, SPI_LSB_FIRST, EINVAL},
        {"a refused mode leaves the last", SPI_IOC_RD_MODE32, SPI_3WIRE, 0},
        {"LOOP", SPI_IOC_WR_MODE32, SPI_LOOP, EINVAL},
        {"READY", SPI_IOC_WR_MODE32, SPI_READY, EINVAL},
        {"CS_WORD", SPI_IOC_WR_MODE32, SPI_CS_WORD, EINVAL},
        {"3WIRE_HIZ", SPI_IOC_WR_MODE32, SPI_3WIRE_HIZ, EINVAL},
        {"RX_CPHA_FLIP", SPI_IOC_WR_MODE32, SPI_RX_CPHA_FLIP, EINVAL},
        {"beyond the user bits", SPI_IOC_WR_MODE32, 1u << 20, EINVAL},
        {"TX_DUAL and TX_QUAD at once", SPI_IOC_WR_MODE32, SPI_TX_DUAL | SPI_TX_QUAD, EINVAL},
        {"wide bits with 3WIRE", SPI_IOC_WR_MODE32, SPI_3WIRE | SPI_RX_QUAD, EINVAL},
        {"wide bits are dropped", SPI_IOC_WR_MODE32, 1 | SPI_TX_QUAD | SPI_RX_DUAL, 0},
        {"leaving the rest", SPI_IOC_RD_MODE32, 1, 0},
        {"LSB first", SPI_IOC_WR_LSB_FIRST, 1, EINVAL},
        {"MSB first", SPI_IOC_WR_LSB_FIRST, 0, 0},
        {"8 bits", SPI_IOC_WR_BITS_PER_WORD, 8, 0},
        {"0 bits means 8", SPI_IOC_WR_BITS_PER_WORD, 0, 0},
        {"reads back 8", SPI_IOC_RD_BITS_PER_WORD, 8, 0},
        {"16 bits", SPI_IOC_WR_BITS_PER_WORD, 16, EINVAL},
        {"3 MHz", SPI_IOC_WR_MAX_SPEED_HZ, 3000000, 0},
        {"reads back", SPI_IOC_RD_MAX_SPEED_HZ, 3000000, 0},
        {"above the master's reads back as asked", SPI_IOC_WR_MAX_SPEED_HZ, 400000000, 0},
        {"as asked", SPI_IOC_RD_MAX_SPEED_HZ, 400000000, 0},
        {"0 Hz", SPI_IOC_WR_MAX_SPEED_HZ, 0, EINVAL},
        {"a terminal request", TCGETS, 0, ENOTTY},
        {"an unknown spidev request", _IOR(SPI_IOC_MAGIC, 6, uint32_t), 0, ENOTTY},
        {"RD_MODE with a 32-bit size", _IOR(SPI_IOC_MAGIC, 1, uint32_t), 0, ENOTTY},
        {"a message of a partial record", _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 33), 0, EINVAL},
        {"a message read request", _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, 32), 0, ENOTTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearEvents();
        // A read row's value is the expected answer and must not be put in the buffer beforehand.
        // Request number 0 is left out because that is the message request, and the type test
        // keeps terminal requests out.
        const bool read = _IOC_DIR(c.request) == _IOC_READ && _IOC_TYPE(c.request) == 'k' &&
                          _IOC_NR(c.request) != 0;
        // The buffer is larger than any argument in the table and starts as zeros. A one-byte
        // request takes the first byte, which on a little-endian machine is the low byte of value.
        uint8_t argument[64] = {};
        if (!read)
            std::memcpy(argument, &c.value, sizeof c.value);
        errno = 0;
        int result = ioctl(fd, c.request, argument);
        EXPECT_EQ(result, c.error ? -1 : 0);
        EXPECT_EQ(errno, c.error);
        if (read && !c.error) {
            uint32_t back = 0;
            // Copies as many bytes as the request's size says into a zeroed word, so 8-bit and
            // 32-bit requests compare alike.
            std::memcpy(&back, argument, _IOC_SIZE(c.request));
            EXPECT_EQ(back, c.value);
            // The bytes behind the answer must still be zero: for a 4-byte request that is 60 of
            // the 64.
            EXPECT_EQ(std::count(argument + _IOC_SIZE(c.request), std::end(argument), 0),
                      long(sizeof argument - _IOC_SIZE(c.request)))
                << "wrote past the request's size";
        }
        auto ioctls = eventsNow<IoctlEvent>();
        // A refused request is recorded too, once and with its error.
        ASSERT_EQ(ioctls.size(), 1u);
        EXPECT_EQ(ioctls[0].request, c.request);
        EXPECT_EQ(ioctls[0].error, c.error);
    }
    EXPECT_EQ(ioctl(fd, Board::messageRequest(0), nullptr), 0) << "an empty message is no error";
    for (unsigned long request : {SPI_IOC_WR_MODE32, SPI_IOC_RD_MODE, SPI_IOC_RD_MAX_SPEED_HZ}) {
        errno = 0;
        // Address 16 lies in the lowest page, which is normally unmapped. The shim runs inside the
        // program, so it has to detect this and answer EFAULT as the kernel would, and not crash
        // on the access.
        EXPECT_EQ(ioctl(fd, request, reinterpret_cast<void*>(16)), -1);
        EXPECT_EQ(errno, EFAULT) << "an unreadable or unwritable argument";
    }
    close(fd);
    // The last close puts the speed back to the device tree's; the mode stays the device's.
    fd = open(spidev, O_RDWR);
    // The start values differ from the expected ones, so a read that stored nothing cannot pass.
    uint32_t speed = 0, mode = 99;
    ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed);
    ioctl(fd, SPI_IOC_RD_MODE32, &mode);
    EXPECT_EQ(speed, 125000000u);
    EXPECT_EQ(mode, 1u);
    close(fd);
}

TEST_F(ShimTest, MessageHonoursEveryRecordsBuffersAndLength) {
    Board board;
    board.wake();
    const std::vector<uint8_t> pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    // Puts the pattern straight into the model's memory, so the read below is checked against data
    // that did not come over the wire.
    poke(0x1000, pattern);

    // One read window in three records: header, receive-only, full duplex.
    const uint8_t header[4] = {0x00, 0x10, 0x00, 0x00};
    // The filler 0xEE shows which bytes were written. second holds three bytes but its record asks
    // for two, so its last byte must keep the filler.
    std::vector<uint8_t> first(6, 0xEE), second(3, 0xEE);
    const uint8_t sent[3] = {0xA1, 0xA2, 0xA3};
    clearEvents();
    board.drive(5, false);
    int result =
        board.message({Board::record(header, nullptr, 4), Board::record(nullptr, first.data(), 6),
                       Board::record(sent, second.data(), 2)});
    board.drive(5, true);
    // The release of pin 5 is a bare store, so the window counts as closed, and is recorded, only
    // once this call has shown it to the shim.
    syncPoint();
    // The result is the total of the three lengths, 4 + 6 + 2 = 12.
    EXPECT_EQ(result, 12);
    EXPECT_EQ(first, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 6));
    EXPECT_EQ(second, (std::vector<uint8_t>{0x77, 0x88, 0xEE})) << "len limits the record";

    auto ioctls = eventsNow<IoctlEvent>();
    ASSERT_EQ(ioctls.size(), 1u);
    ASSERT_EQ(ioctls[0].transfers.size(), 3u);
    const TransferRecord& r = ioctls[0].transfers[1];
    EXPECT_EQ(r.txBuf, 0u);
    EXPECT_EQ(r.rxBuf, uintptr_t(first.data()));
    EXPECT_EQ(r.len, 6u);
    EXPECT_EQ(r.tx, std::vector<uint8_t>(6, 0)) << "a receive-only record sends zeros";

    auto windows = eventsNow<ChipSelectWindow>();
    ASSERT_EQ(windows.size(), 1u);
    std::vector<uint8_t> tx = {0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xA1, 0xA2};
    EXPECT_EQ(windows[0].tx, tx);
    // The window's received bytes include those clocked in during the 4-byte header. The data
    // starts at index 4, and its 8 bytes are the 6 of the second record and the 2 of the third.
    ASSERT_EQ(windows[0].rx.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(windows[0].rx.begin() + 4, windows[0].rx.end()),
              std::vector<uint8_t>(pattern.begin(), pattern.begin() + 8));

    // And a write in two records lands in the chip.
    board.write(0x2000, {1, 2, 3, 4, 5});
    EXPECT_EQ(peek(0x2000, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(board.read(0x2001, 3), (std::vector<uint8_t>{2, 3, 4}));
}

// ---- Time ---------------------------------------------------------------------------------

TEST_F(ShimTest, PausesAdvanceTheVirtualClockWithoutSleeping) {
    struct Case {
        const char* call;
        uint64_t ns;
        std::function<void(uint64_t)> pause;
    };
    // Splits into seconds and a rest below one second, as nanosleep demands: 1500000000 becomes 1
    // s and 500000000 ns.
    auto ts = [](uint64_t ns) { return timespec{time_t(ns / 1000000000), long(ns % 1000000000)}; };
    const Case cases[] = {
        {"usleep", 20000000, [](uint64_t ns) { usleep(useconds_t(ns / 1000)); }},
        {"nanosleep", 1500000000,
         [&](uint64_t ns) {
             timespec t = ts(ns);
             nanosleep(&t, nullptr);
         }},
        {"clock_nanosleep", 2000000000,
         [&](uint64_t ns) {
             timespec t = ts(ns);
             clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
         }},
        {"clock_nanosleep", 3000000000,
         [&](uint64_t ns) {
             // The absolute form passes a deadline, yet the event must report the time left until
             // it, 3 s here. This works out exactly because reading the clock does not advance it.
             timespec t = ts(monotonicNs() + ns);
             clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
         }},
        {"nanosleep", 250000000,
         [](uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }},
    };
    // The real-time clock is not virtual, so it shows how long the loop took in fact. The pauses
    // add up to 6.77 s, and the test allows less than 3 s.
    uint64_t realStart = monotonicNs(CLOCK_REALTIME);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.ns));
        clearEvents();
        uint64_t before = monotonicNs();
        c.pause(c.ns);
        uint64_t elapsed = monotonicNs() - before;
        EXPECT_EQ(elapsed, c.ns);
        auto pauses = eventsNow<PauseEvent>();
        ASSERT_EQ(pauses.size(), 1u);
        EXPECT_EQ(pauses[0].call, c.call);
        EXPECT_EQ(pauses[0].ns, c.ns);
    }
    EXPECT_LT(monotonicNs(CLOCK_REALTIME) - realStart, 3000000000u)
        << "nearly seven virtual seconds must not be slept for real";
}

TEST_F(ShimTest, EveryMonotonicClockIsTheModelsClock) {
    // The model time is taken after this pause. The four clocks and steady_clock below then add
    // one second each, which gives the 5 s that the last check wants from the model's own clock.
    usleep(5000000);
    uint64_t model = nowNs();
    for (clockid_t clock :
         {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME}) {
        SCOPED_TRACE(clock);
        uint64_t before = monotonicNs(clock);
        usleep(1000000);
        EXPECT_EQ(monotonicNs(clock) - before, 1000000000u);
    }
    auto before = std::chrono::steady_clock::now();
    usleep(1000000);
    EXPECT_EQ(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_GE(nowNs() - model, 5000000000u);
}

TEST_F(ShimTest, TransfersCostBusTimeAtTheConfiguredClockPlusTheCallCost) {
    struct Case {
        uint32_t deviceHz, recordHz, length, callUs;
        uint64_t expectedNs;
    };
    // The expected time is length * 8 / speed plus callUs. One byte at 1 MHz takes 8 us with no
    // call cost, and an empty record still costs the call's 25 us. In the last row 8000 bits at
    // the record's 8 MHz take 1 ms; the device's 3 MHz would give about 2.7 ms.
    const Case cases[] = {
        {3000000, 0, 375, 25, 1000000 + 25000}, // 3000 bits at 3 MHz
        {3000000, 0, 0, 25, 25000},
        {1000000, 0, 1, 0, 8000},
        {3000000, 8000000, 1000, 10, 1000000 + 10000}, // the record's own speed wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceHz) + " Hz, " + std::to_string(c.length) + " bytes");
        Config config;
        config.callUs = c.callUs;
        reset(config);
        int fd = open(spidev, O_RDWR);
        ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &c.deviceHz);
        std::vector<uint8_t> data(c.length);
        spi_ioc_transfer t = Board::record(data.data(), nullptr, c.length);
        t.speed_hz = c.recordHz;
        // The clock is read after the speed has been set, so just the one message lies between the
        // two readings and the times can be compared exactly.
        uint64_t before = nowNs();
        ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), int(c.length));
        EXPECT_EQ(nowNs() - before, c.expectedNs);
        close(fd);
    }
}

// ---- The GPIO block -----------------------------------------------------------------------

TEST_F(ShimTest, MappingIsRecordedAndAliasesOneBlock) {
    Board board;
    auto maps = eventsNow<MmapEvent>();
    ASSERT_EQ(maps.size(), 1u);
    // The event keeps the arguments as the program gave them: the length stays 180 and is not
    // rounded up to a page.
    EXPECT_EQ(maps[0].length, 180u);
    EXPECT_EQ(maps[0].offset, gpioOffset);
    EXPECT_EQ(maps[0].prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(maps[0].flags, MAP_SHARED | MAP_LOCKED);
    EXPECT_EQ(maps[0].address, uintptr_t(board.gpio));

    int fd = open(gpiomem, O_RDWR | O_SYNC);
    auto* second = static_cast<volatile uint32_t*>(
        mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED, fd, gpioOffset));
    ASSERT_NE(second, MAP_FAILED);
    // Word 1 is a function-select word, which keeps what is stored in it, so the second mapping
    // can see the value without any call between. It is set back to 0 afterwards so that the test
    // pattern does not stay behind as pin functions.
    board.gpio[1] = 0x12345;
    EXPECT_EQ(second[1], 0x12345u);
    board.gpio[1] = 0;
    munmap(const_cast<uint32_t*>(second), 180);
    EXPECT_EQ(eventsNow<MunmapEvent>().size(), 1u);

    // MAP_FIXED puts the block where the program asks, over what was there.
    void* place = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(place, MAP_FAILED);
    auto* fixed = static_cast<volatile uint32_t*>(
        mmap(place, 180, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, gpioOffset));
    EXPECT_EQ(fixed, place);
    board.gpio[1] = 0x54321;
    EXPECT_EQ(fixed[1], 0x54321u);
    board.gpio[1] = 0;
    munmap(place, 4096);

    // A private mapping reads the block until the program writes to it; its writes stay its own.
    auto* own = static_cast<volatile uint32_t*>(
        mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, gpioOffset));
    ASSERT_NE(own, MAP_FAILED) << strerror(errno);
    // The order matters: this store has to be seen through own before own is written to. The first
    // write gives the private mapping its own copy of the whole page, after which later changes to
    // the block no longer show in it.
    board.gpio[2] = 0x777;
    EXPECT_EQ(own[2], 0x777u);
    own[3] = 0xABC;
    EXPECT_EQ(board.gpio[3], 0u) << "a private copy's store reached the block";
    board.gpio[2] = 0;
    munmap(const_cast<uint32_t*>(own), 180);
    // One page whatever the length; a private mapping must be exactly that page.
    void* longer = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(longer, MAP_FAILED);
    static_cast<volatile uint32_t*>(longer)[1] = 0x4242;
    EXPECT_EQ(board.gpio[1], 0x4242u);
    board.gpio[1] = 0;
    munmap(longer, 8192);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(mmap(nullptr, 180, PROT_READ, MAP_SHARED, fd, 100), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL) << "an offset off a page boundary";
    close(fd);
    fd = open(gpiomem, O_RDONLY);
    // A shared writable mapping needs a descriptor opened for writing, so the read-only one is
    // refused with EACCES.
    EXPECT_EQ(mmap(nullptr, 180, PROT_READ | PROT_WRITE, MAP_SHARED, fd, gpioOffset), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    close(fd);
}

TEST_F(ShimTest, SetAndClearWordsActOnceAndTheLevelWordsFollow) {
    Board board;
    clearEvents();
    // Pins 19 and 5 use the first of the set, clear and level words, and pin 40 uses the second,
    // so both banks are covered.
    for (unsigned pin : {19u, 5u, 40u}) {
        SCOPED_TRACE(pin);
        board.setFunction(pin, 1);
        board.drive(pin, true);
        syncPoint();
        EXPECT_EQ(board.gpio[(0x1C + pin / 32 * 4) / 4], 0u) << "set reads back 0";
        EXPECT_TRUE(board.level(pin));
        board.drive(pin, false);
        syncPoint();
        EXPECT_EQ(board.gpio[(0x28 + pin / 32 * 4) / 4], 0u) << "clear reads back 0";
        EXPECT_FALSE(board.level(pin));
    }
    // Function select 1 carries pin 19 in bits 27-29.
    EXPECT_EQ(board.gpio[1], 1u << 27);

    auto functions = eventsNow<GpioFunctionEvent>();
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_EQ(functions[0].pin, 19u);
    EXPECT_EQ(functions[0].function, 1u);
    auto writes = eventsNow<GpioWriteEvent>();
    // Each of the three pins gives one set and one clear, six in all, so index 4 is the set of the
    // third pin, 40.
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[4].pin, 40u);
    EXPECT_TRUE(writes[4].high);
    EXPECT_EQ(writes[4].function, 1u);

    // An input pin takes the latch's level only once it becomes an output.
    board.setFunction(6, 0);
    // The low level goes into the latch while the pin is still an input, so the pull-up goes on
    // deciding the level. Making the pin an output later brings the stored low out without another
    // drive().
    board.drive(6, false);
    syncPoint();
    EXPECT_TRUE(board.level(6)) << "pins 0-8 are pulled up";
    board.setFunction(6, 1);
    syncPoint();
    EXPECT_FALSE(board.level(6));
}

TEST_F(ShimTest, ChipSelectFramesOneWindowAcrossTransfers) {
    Board board;
    board.setFunction(5, 1);
    board.drive(5, true);
    // Lets the shim take in the setup before the events are cleared, so that it does not show up
    // among the events checked below.
    syncPoint();
    clearEvents();
    const uint8_t a[2] = {0x80, 0x00}, b[3] = {0x10, 0x01, 0x02};
    board.drive(5, false);
    board.message({Board::record(a, nullptr, 2)});
    board.message({Board::record(b, nullptr, 3)});
    board.drive(5, true);
    // This message is also the call at which the shim sees the release above, so the window closes
    // before the byte is sent, and the byte is missing from tx.
    board.message({Board::record(a, nullptr, 1)}); // outside any window
    auto windows = eventsNow<ChipSelectWindow>();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].tx, (std::vector<uint8_t>{0x80, 0x00, 0x10, 0x01, 0x02}));

    // Release then select again between two calls: seen in that order, a new window.
    board.drive(5, false);
    board.message({Board::record(a, nullptr, 2)});
    // Two stores without a call between come out right here: the shim takes the set before the
    // clear, which is the program's own order of release and select.
    board.drive(5, true);
    board.drive(5, false);
    board.message({Board::record(b, nullptr, 3)});
    board.drive(5, true);
    syncPoint();
    windows = eventsNow<ChipSelectWindow>();
    // The events were not cleared, so index 0 is still the window from the first part.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[1].tx, (std::vector<uint8_t>{0x80, 0x00}));
    EXPECT_EQ(windows[2].tx, (std::vector<uint8_t>{0x10, 0x01, 0x02}));
}

// The controller on spidev0.0's own CE line (GPIO 8): the driver selects it for each message,
// as the kernel's SPI core does. The program never touches the line.
TEST_F(ShimTest, TheDriversOwnChipSelectFramesEachMessageAsTheKernelDoes) {
    Config wiring;
    wiring.chipSelectPin = 8;
    reset(wiring);
    Board board;
    // wake() is not used because it works pin 5 as the chip select. Here the power line alone is
    // driven, and ACTIVE is framed by the driver.
    board.setFunction(19, 1);
    board.drive(19, false);
    usleep(20000);
    board.drive(19, true);
    usleep(20000);
    const uint8_t active[3] = {0, 0, 0};
    ASSERT_EQ(board.message({Board::record(active, nullptr, 3)}), 3);
    usleep((config().model.bootMs + 100) * 1000);
    const std::vector<uint8_t> id = peek(0xC0000, 4);

    const uint8_t header[4] = {0x0C, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        uint32_t mode;
        bool csChangeOnHeader, csChangeOnData;
        bool readsId;
        size_t windows;     // closed by the end of the message
        bool selectedAfter; // the line low once the message is done
    };
    // A window is recorded when it closes. cs_change on the header ends the window before the data
    // record, so the data is read without an address and two windows are counted. On the last
    // record it leaves the line low, so no window has closed by the end of the message.
    const Case cases[] = {
        {"one message, one window", SPI_MODE_0, false, false, true, 1, false},
        {"cs_change between records splits it", SPI_MODE_0, true, false, false, 2, false},
        {"cs_change on the last record keeps it selected", SPI_MODE_0, false, true, true, 0, true},
        {"SPI_NO_CS never selects", SPI_NO_CS, false, false, false, 0, false},
        {"SPI_CS_HIGH changes nothing: the GPIO's polarity rules", SPI_CS_HIGH, false, false, true,
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the mode anew for each row also releases the line, so each row starts
        // deselected.
        ASSERT_EQ(ioctl(board.spi, SPI_IOC_WR_MODE32, &c.mode), 0);
        EXPECT_TRUE(board.level(8)) << "setting the mode deselects";
        clearEvents();
        std::vector<uint8_t> data(4, 0xEE);
        spi_ioc_transfer first = Board::record(header, nullptr, 4);
        spi_ioc_transfer second = Board::record(nullptr, data.data(), 4);
        first.cs_change = c.csChangeOnHeader;
        second.cs_change = c.csChangeOnData;
        ASSERT_EQ(board.message({first, second}), 8);
        EXPECT_EQ(data == id, c.readsId);
        EXPECT_EQ(eventsNow<ChipSelectWindow>().size(), c.windows);
        EXPECT_EQ(!board.level(8), c.selectedAfter);
        if (c.selectedAfter) {
            // The next message goes on in the same window and ends it.
            ASSERT_EQ(board.message({Board::record(active, nullptr, 1)}), 1);
            auto windows = eventsNow<ChipSelectWindow>();
            ASSERT_EQ(windows.size(), 1u);
            // The 8 bytes of the message before and this one make 9. This record has no cs_change,
            // so the line goes high when it is done.
            EXPECT_EQ(windows[0].tx.size(), 9u);
            EXPECT_TRUE(board.level(8));
        }
    }
    // read() and write() are one message each.
    const uint32_t mode = SPI_MODE_0;
    ioctl(board.spi, SPI_IOC_WR_MODE32, &mode);
    clearEvents();
    // The header and the data go out in separate calls and so in separate windows; the address
    // sent by write() is forgotten by the time read() begins.
    ASSERT_EQ(::write(board.spi, header, 4), 4);
    std::vector<uint8_t> data(4);
    ASSERT_EQ(::read(board.spi, data.data(), 4), 4);
    EXPECT_EQ(eventsNow<ChipSelectWindow>().size(), 2u);
    EXPECT_NE(data, id) << "the read began a window of its own";
}

// Until a program sets a speed the bus runs at the device tree's 125 MHz, more than the
// controller takes: what comes back means nothing. A record's own speed counts as the device's.
TEST_F(ShimTest, AClockTheControllerCannotTakeGarblesTheData) {
    Board board;
    board.wake();
    const std::vector<uint8_t> id = peek(0xC0000, 4);
    struct Case {
        uint32_t deviceHz, recordHz;
        bool readsId;
    };
    // The limit lies between 30 MHz, which works, and 31 MHz, which does not. The last two rows
    // show that the record's speed decides either way: 50 MHz spoils a slow device setting, and 20
    // MHz rescues a fast one.
    const Case cases[] = {
        {125000000, 0, false},      {30000000, 0, true},         {31000000, 0, false},
        {3000000, 50000000, false}, {125000000, 20000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceHz) + " Hz, record " + std::to_string(c.recordHz));
        ASSERT_EQ(ioctl(board.spi, SPI_IOC_WR_MAX_SPEED_HZ, &c.deviceHz), 0);
        const uint8_t header[4] = {0x0C, 0x00, 0x00, 0x00};
        std::vector<uint8_t> data(4);
        spi_ioc_transfer first = Board::record(header, nullptr, 4);
        spi_ioc_transfer second = Board::record(nullptr, data.data(), 4);
        // Both records need the speed, since a header sent too fast would spoil the address just
        // as the data would be spoilt.
        first.speed_hz = second.speed_hz = c.recordHz;
        board.drive(5, false);
        ASSERT_EQ(board.message({first, second}), 8);
        board.drive(5, true);
        EXPECT_EQ(data == id, c.readsId);
    }
}

// On a GPIO chip select the program drives, the driver's chip-select mode bits reach nothing.
TEST_F(ShimTest, ChipSelectModeBitsLeaveAGpioChipSelectAlone) {
    Board board;
    board.wake();
    const std::vector<uint8_t> id = peek(0xC0000, 4);
    // With these bits the driver would leave its own chip select idle or reverse it. The
    // controller listens to pin 5, which read() drives, so the identification must come back each
    // time.
    for (uint32_t mode :
         {uint32_t(SPI_NO_CS), uint32_t(SPI_CS_HIGH), uint32_t(SPI_CS_HIGH | SPI_NO_CS)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(ioctl(board.spi, SPI_IOC_WR_MODE32, &mode), 0);
        EXPECT_EQ(board.read(0xC0000, 4), id);
    }
}

// Set and clear are separate words, so the shim cannot tell which store came first and handles set
// first. A low pulse made without a call in between is therefore seen as high, then low. Tests and
// programs need an intercepted call between the two, as wake() has.
TEST_F(ShimTest, TwoWritesToOnePinBetweenCallsAreSeenSetBeforeClear) {
    Board board;
    board.setFunction(5, 1);
    board.drive(5, true);
    syncPoint();
    clearEvents();
    board.drive(5, false); // program order: low, then high
    board.drive(5, true);
    syncPoint();
    auto writes = eventsNow<GpioWriteEvent>();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(writes[0].high);
    EXPECT_FALSE(writes[1].high);
    EXPECT_FALSE(board.level(5)) << "the documented limitation: the pin ends low";
}

// ---- The test API against the model behind the wire ---------------------------------------

std::vector<uint8_t> bytesOf(std::initializer_list<uint32_t> words) {
    // Lowest byte first, the order in which the controller stores words: 0x00010108 becomes 08 01
    // 01 00.
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

uint32_t wordOf(const std::vector<uint8_t>& b) {
    // The reverse of bytesOf for one word; b must hold at least four bytes. The top byte is
    // widened to unsigned first, because shifting a value of 0x80 or more by 24 does not fit in an
    // int.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

TEST_F(ShimTest, TestApiSeesWhatTheWireSees) {
    // For each chip the same value is fetched over the wire and through the test API, so a mistake
    // in either path shows as a difference. The poke below goes the other way, written by the API
    // and read back by the wire.
    const std::pair<evesim::Chip, uint32_t> chips[] = {
        {evesim::Chip::EVE_1, 0x00010108},
        {evesim::Chip::EVE_2, 0x00011308},
        {evesim::Chip::EVE_3, 0x00011508},
    };
    for (auto [chip, id] : chips) {
        SCOPED_TRACE(id);
        Config c;
        c.model.chip = chip;
        reset(c);
        Board board;
        board.wake();
        EXPECT_EQ(wordOf(board.read(0xC0000, 4)), id);
        EXPECT_EQ(peek32(0xC0000), id);
        std::optional<uint32_t> regId = registerAddress("REG_ID");
        ASSERT_TRUE(regId);
        EXPECT_EQ(board.read(*regId, 1)[0], 0x7C);
        EXPECT_EQ(peekRegister("REG_ID") & 0xFF, 0x7Cu);
        pokeRegister("REG_TOUCH_TRANSFORM_A", 0x12345678);
        EXPECT_EQ(wordOf(board.read(*registerAddress("REG_TOUCH_TRANSFORM_A"), 4)), 0x12345678u);

        auto hosts = eventsNow<HostCommandEvent>();
        ASSERT_FALSE(hosts.empty());
        // ACTIVE is the last host command that wake() sends, and the later reads are memory
        // accesses that add none.
        EXPECT_EQ(hosts.back().command, 0x00);
        EXPECT_EQ(hosts.back().name, "ACTIVE");
    }
}

TEST_F(ShimTest, TestApiSeesTheCoprocessorFaultAndTheCalibrationTaps) {
    constexpr uint32_t ramCmd = 0x308000, cmdDlstart = 0xFFFFFF00, cmdCalibrate = 0xFFFFFF15;
    struct Case {
        const char* name;
        std::string cmdFault;
        std::vector<uint8_t> commands;
        bool faulted;
        size_t taps;
    };
    // The second row's command is valid and faults because cmdFault names it. The third sends 12
    // bytes: two commands and a zero word as the parameter of cmdCalibrate.
    const Case cases[] = {
        {"unknown command", "", bytesOf({0xFFFFFFF7}), true, 0},
        {"provoked fault", "DLSTART", bytesOf({cmdDlstart}), true, 0},
        {"calibration", "", bytesOf({cmdDlstart, cmdCalibrate, 0}), false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.model.cmdFault = c.cmdFault;
        reset(config);
        Board board;
        board.wake();
        uint32_t cmdWrite = *registerAddress("REG_CMD_WRITE");
        board.write(ramCmd, c.commands);
        // Moving the write pointer is what starts the coprocessor, so the commands must already be
        // in memory. They start at offset 0 after the reset, so the new pointer equals their
        // length in bytes.
        board.write(cmdWrite, bytesOf({uint32_t(c.commands.size())}));
        // Gives the coprocessor 3 s of virtual time, enough for the calibration with its three
        // taps. As an intercepted call it also ends the window of the write before.
        usleep(3000000);
        EXPECT_EQ(coprocessorFaulted(), c.faulted);
        uint32_t read = wordOf(board.read(*registerAddress("REG_CMD_READ"), 4));
        // On a fault the read pointer is 0xFFF. Otherwise it has caught up with the write pointer,
        // 12 in the calibration row.
        EXPECT_EQ(read, c.faulted ? 0xFFFu : c.commands.size());
        EXPECT_EQ(calibrationTaps().size(), c.taps);
        size_t calLines = 0;
        for (const ModelLineEvent& line : eventsNow<ModelLineEvent>())
            calLines += line.keyword == "CAL";
        // The calibration prints a CAL line for each of its 3 taps and one for the result, 4 in
        // all; the rows without taps print none.
        EXPECT_EQ(calLines, c.taps ? c.taps + 1 : 0) << "one line per tap and the result";
    }
}

} // namespace
