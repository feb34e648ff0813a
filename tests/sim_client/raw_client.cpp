// A client of the display controller written from the hardware's documented interface alone:
// raw spidev and gpiomem system calls, the controller's SPI framing and its register map, with
// no code shared with the product's layer or with the simulator, so that a mistake the two share
// still shows. Every transfer carries whole buffers: header and data in one record, or several
// records in one SPI_IOC_MESSAGE within one chip-select window (reads, and writes into the
// command ring).
//
//   sim_raw_client EVE_1|EVE_2|EVE_3 [BUFSIZ]
//
// BUFSIZ is the spidev buffer the board is expected to have (default 4096, the driver's own).
//
// Runs the steps a host relies on one after another and prints what it saw; the first step that
// goes wrong ends the run with "FAILED <step>: ..." and status 2 (1: bad usage).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Register addresses of the two register layouts (FT80x; FT81x and BT81x share theirs).
struct MemoryMap {
    uint32_t ramCmd;
    uint32_t id, cpuReset;
    uint32_t hcycle; // HCYCLE, HOFFSET, HSIZE, HSYNC0/1, VCYCLE, VOFFSET, VSIZE, VSYNC0/1 follow
    uint32_t pclkPol, pclk;
    uint32_t cmdRead, cmdWrite, cmdDl;
    uint32_t touchTransformA; // A to F, one word apart
};

constexpr MemoryMap ft80x{.ramCmd = 0x108000,
                          .id = 0x102400,
                          .cpuReset = 0x10241C,
                          .hcycle = 0x102428,
                          .pclkPol = 0x102468,
                          .pclk = 0x10246C,
                          .cmdRead = 0x1024E4,
                          .cmdWrite = 0x1024E8,
                          .cmdDl = 0x1024EC,
                          .touchTransformA = 0x10251C};
constexpr MemoryMap ft81x{.ramCmd = 0x308000,
                          .id = 0x302000,
                          .cpuReset = 0x302020,
                          .hcycle = 0x30202C,
                          .pclkPol = 0x30206C,
                          .pclk = 0x302070,
                          .cmdRead = 0x3020F8,
                          .cmdWrite = 0x3020FC,
                          .cmdDl = 0x302100,
                          .touchTransformA = 0x302150};

struct Generation {
    const char* name;
    const MemoryMap* map;
    uint8_t firstModel, lastModel; // byte 1 of the identification word
};

constexpr Generation generations[] = {
    {"EVE_1", &ft80x, 0x00, 0x01}, // FT800, FT801
    {"EVE_2", &ft81x, 0x10, 0x13}, // FT810 … FT813
    {"EVE_3", &ft81x, 0x15, 0x16}, // BT815, BT816
};

constexpr uint32_t chipIdAddress = 0xC0000;
constexpr uint32_t ringSize = 4096;
constexpr uint32_t faultPointer = 0xFFF;

// 480 x 272 panel, HCYCLE to VSYNC1 in register order.
constexpr uint32_t panelTiming[] = {548, 43, 480, 0, 41, 292, 12, 272, 0, 10};

namespace cmd {
constexpr uint32_t dlStart = 0xFFFFFF00, swap = 0xFFFFFF01, fgColor = 0xFFFFFF0A, text = 0xFFFFFF0C,
                   calibrate = 0xFFFFFF15, memSet = 0xFFFFFF1B, inflate = 0xFFFFFF22,
                   getPtr = 0xFFFFFF23, unknown = 0xFFFFFF7F;
}
namespace dl {
constexpr uint32_t display = 0x00000000;
constexpr uint32_t clearColorRgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0x02000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}
constexpr uint32_t clearAll = 0x26000007;
constexpr uint32_t colorA(uint8_t a) {
    return 0x10000000u | a;
}
} // namespace dl

const MemoryMap* map = nullptr;
const char* step = "usage";
volatile uint32_t* gpio = nullptr;
int spi = -1;
uint32_t writePointer = 0; // the host's copy of REG_CMD_WRITE

[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    std::printf("FAILED %s: ", step);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::exit(2);
}

uint64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// BCM2835 GPIO block: function select words from 0x00, output set 0x1C, output clear 0x28.
constexpr unsigned chipSelectPin = 5, powerDownPin = 19;

void setOutput(unsigned pin) {
    volatile uint32_t& select = gpio[pin / 10];
    const unsigned shift = pin % 10 * 3;
    select = (select & ~(7u << shift)) | 1u << shift;
}

void drive(unsigned pin, bool high) {
    gpio[(high ? 0x1C : 0x28) / 4] = 1u << pin;
}

spi_ioc_transfer record(const void* tx, void* rx, size_t len) {
    spi_ioc_transfer r{};
    r.tx_buf = uintptr_t(tx);
    r.rx_buf = uintptr_t(rx);
    r.len = uint32_t(len);
    return r;
}

// One chip-select window holding all the records.
template <size_t N> void message(std::array<spi_ioc_transfer, N> records) {
    drive(chipSelectPin, false);
    const int rc = ioctl(spi, SPI_IOC_MESSAGE(N), records.data());
    drive(chipSelectPin, true);
    if (rc < 0)
        fail("SPI transfer: %s", std::strerror(errno));
}

void hostCommand(uint8_t command) {
    const uint8_t bytes[3] = {command, 0, 0};
    message<1>({record(bytes, nullptr, 3)});
}

std::array<uint8_t, 3> writeHeader(uint32_t address) {
    return {uint8_t(0x80 | (address >> 16 & 0x3F)), uint8_t(address >> 8), uint8_t(address)};
}

void writeMem(uint32_t address, std::span<const uint8_t> data) {
    const std::array<uint8_t, 3> header = writeHeader(address);
    std::vector<uint8_t> buffer(header.begin(), header.end());
    buffer.insert(buffer.end(), data.begin(), data.end());
    message<1>({record(buffer.data(), nullptr, buffer.size())});
}

// The same as two records of one message, the data sent from where it lies.
void writeMemInPlace(uint32_t address, std::span<const uint8_t> data) {
    const std::array<uint8_t, 3> header = writeHeader(address);
    message<2>({record(header.data(), nullptr, 3), record(data.data(), nullptr, data.size())});
}

// Header and data as two records of one message; spidev clocks out zeros for the data.
std::vector<uint8_t> readMem(uint32_t address, size_t length) {
    const uint8_t header[4] = {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0};
    std::vector<uint8_t> data(length);
    message<2>({record(header, nullptr, 4), record(nullptr, data.data(), length)});
    return data;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Full duplex in one record: the value arrives after header and dummy byte.
uint32_t read32(uint32_t address) {
    const uint8_t tx[8] = {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    uint8_t rx[8] = {};
    message<1>({record(tx, rx, 8)});
    return le32(rx + 4);
}

void write32(uint32_t address, uint32_t value) {
    std::vector<uint8_t> bytes;
    putLe32(bytes, value);
    writeMem(address, bytes);
}

// Coprocessor words, strings NUL-terminated and padded to a word.
struct Words {
    std::vector<uint8_t> bytes;
    Words& operator<<(uint32_t word) {
        putLe32(bytes, word);
        return *this;
    }
    Words& text(const char* s) {
        const size_t n = std::strlen(s) + 1;
        bytes.insert(bytes.end(), s, s + n);
        bytes.resize((bytes.size() + 3) & ~size_t(3));
        return *this;
    }
};

uint32_t readPointer() {
    const uint32_t rp = read32(map->cmdRead);
    if (rp == faultPointer)
        fail("coprocessor fault (REG_CMD_READ 0xFFF), write pointer 0x%03X", writePointer);
    return rp;
}

uint32_t freeSpace(uint32_t rp) {
    return ringSize - 4 - ((writePointer - rp) & (ringSize - 1));
}

// Writes as much as fits each round, split at the ring's end (the chip's address counter runs
// on past it), and publishes the write pointer once per round.
void ringSend(std::span<const uint8_t> data, uint64_t limitMs = 5000) {
    const uint64_t start = nowMs();
    while (!data.empty()) {
        const uint32_t space = freeSpace(readPointer());
        if (space == 0) {
            if (nowMs() - start > limitMs)
                fail("no space in the ring within %llu ms", (unsigned long long)limitMs);
            continue;
        }
        size_t chunk = std::min<size_t>(space, data.size());
        while (chunk > 0) {
            const size_t piece = std::min<size_t>(chunk, ringSize - writePointer);
            writeMemInPlace(map->ramCmd + writePointer, data.first(piece));
            writePointer = (writePointer + uint32_t(piece)) & (ringSize - 1);
            data = data.subspan(piece);
            chunk -= piece;
        }
        write32(map->cmdWrite, writePointer);
    }
}

void waitIdle(uint64_t limitMs = 5000) {
    const uint64_t start = nowMs();
    uint32_t rp = 0;
    while ((rp = readPointer()) != writePointer)
        if (nowMs() - start > limitMs)
            fail("ring not empty after %llu ms: REG_CMD_READ 0x%03X, REG_CMD_WRITE 0x%03X",
                 (unsigned long long)limitMs, rp, writePointer);
}

void run(const Words& words, uint64_t limitMs = 5000) {
    ringSend(words.bytes, limitMs);
    waitIdle(limitMs);
}

// The result slot of the last command sent: the word before the write pointer.
uint32_t lastResult() {
    return read32(map->ramCmd + ((writePointer - 4) & (ringSize - 1)));
}

void openDevices() {
    step = "open";
    const int mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (mem < 0)
        fail("/dev/gpiomem: %s", std::strerror(errno));
    void* block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x3F200000);
    if (block == MAP_FAILED)
        fail("mmap: %s", std::strerror(errno));
    close(mem);
    gpio = static_cast<volatile uint32_t*>(block);

    spi = open("/dev/spidev0.0", O_RDWR);
    if (spi < 0)
        fail("/dev/spidev0.0: %s", std::strerror(errno));
    uint32_t mode = SPI_MODE_0, speed = 3000000;
    uint8_t bits = 8;
    if (ioctl(spi, SPI_IOC_WR_MODE32, &mode) < 0 ||
        ioctl(spi, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
        ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0)
        fail("configuring the bus: %s", std::strerror(errno));
}

void powerCycle() {
    step = "power-cycle";
    setOutput(chipSelectPin);
    setOutput(powerDownPin);
    drive(chipSelectPin, true);
    drive(powerDownPin, false);
    usleep(20000);
    drive(powerDownPin, true);
    usleep(20000);
}

void pollRegister(uint32_t address, const char* name, uint32_t expected) {
    const uint64_t start = nowMs();
    uint32_t value = 0;
    while ((value = read32(address)) != expected) {
        if (nowMs() - start > 3000)
            fail("%s (0x%06X) reads 0x%X after 3 s, expected 0x%X", name, address, value, expected);
        usleep(10000);
    }
}

void wake() {
    step = "wake";
    hostCommand(0x44); // external clock
    hostCommand(0x62); // system clock select
    hostCommand(0x00); // active
    pollRegister(map->id, "REG_ID", 0x7C);
    pollRegister(map->cpuReset, "REG_CPURESET", 0);
    std::printf("reg-id 0x%02X\n", read32(map->id) & 0xFF);
}

void identify(const Generation& gen) {
    step = "identification";
    const uint32_t id = read32(chipIdAddress);
    std::printf("chip-id 0x%08X\n", id);
    const uint8_t model = uint8_t(id >> 8);
    if ((id & 0xFF) != 0x08 || (id >> 16) != 0x0001 || model < gen.firstModel ||
        model > gen.lastModel)
        fail("0x%08X is no %s controller", id, gen.name);
}

void setUpPanel() {
    step = "panel";
    Words timing;
    for (uint32_t v : panelTiming)
        timing << v;
    writeMem(map->hcycle, timing.bytes);
    if (readMem(map->hcycle, timing.bytes.size()) != timing.bytes)
        fail("the timing registers do not read back as written");
    write32(map->pclkPol, 1);
    write32(map->pclk, 5);
}

void roundTripRamG() {
    step = "ram-g";
    constexpr uint32_t address = 0x1235;
    std::vector<uint8_t> pattern(2000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 13 + (i >> 8));
    writeMem(address, pattern);
    const std::vector<uint8_t> back = readMem(address, pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i)
        if (back[i] != pattern[i])
            fail("byte %zu at 0x%06zX reads 0x%02X, wrote 0x%02X", i, address + i, back[i],
                 pattern[i]);
    std::printf("ram-g %zu bytes ok\n", pattern.size());
}

// spidev copies a whole message through its send buffer, each record's share rounded up to the
// kernel's alignment (128 bytes on a 64-bit Pi): header and data that fill it are carried out,
// a longer one is refused with EMSGSIZE before anything reaches the bus.
void driverBuffer(size_t bufsiz) {
    step = "bufsiz";
    constexpr uint32_t address = 0x20000;
    constexpr size_t alignment = 128;
    std::vector<uint8_t> fits(bufsiz - alignment);
    for (size_t i = 0; i < fits.size(); ++i)
        fits[i] = uint8_t(i * 5 + 1 + (i >> 10));
    writeMemInPlace(address, fits);
    const std::vector<uint8_t> head = readMem(address, 64);
    const std::vector<uint8_t> tail = readMem(address + uint32_t(fits.size()) - 64, 64);
    if (!std::equal(head.begin(), head.end(), fits.begin()) ||
        !std::equal(tail.begin(), tail.end(), fits.end() - 64))
        fail("a message of %zu bytes did not land in RAM_G", bufsiz);

    const std::array<uint8_t, 3> header = writeHeader(address);
    const std::vector<uint8_t> over(bufsiz - 2, 0xC3);
    std::array<spi_ioc_transfer, 2> records = {record(header.data(), nullptr, 3),
                                               record(over.data(), nullptr, over.size())};
    drive(chipSelectPin, false);
    const int rc = ioctl(spi, SPI_IOC_MESSAGE(2), records.data());
    const int error = errno;
    drive(chipSelectPin, true);
    if (rc >= 0 || error != EMSGSIZE)
        fail("a message of %zu bytes gave %s, expected EMSGSIZE", bufsiz + 1,
             rc >= 0 ? "success" : std::strerror(error));
    if (readMem(address, 64) != head)
        fail("the refused message changed RAM_G");
    std::printf("bufsiz %zu ok\n", bufsiz);
}

void displayList() {
    step = "display-list";
    Words list;
    list << cmd::dlStart << dl::clearColorRgb(0x20, 0x40, 0x80) << dl::clearAll << dl::display
         << cmd::swap;
    run(list);
    const uint32_t dlOffset = read32(map->cmdDl);
    if (dlOffset != 12)
        fail("REG_CMD_DL 0x%X after three display-list words, expected 0xC", dlOffset);
    std::printf("display-list ok write-pointer 0x%03X\n", writePointer);
}

void inflate() {
    step = "inflate";
    std::string text;
    for (int i = 0; text.size() < 4000; ++i)
        text += "line " + std::to_string(i * i % 997) + " of the inflate check\n";
    std::vector<uint8_t> stream(compressBound(uLong(text.size())));
    uLongf streamSize = uLongf(stream.size());
    if (compress2(stream.data(), &streamSize, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), 9) != Z_OK)
        fail("zlib could not compress the text");
    stream.resize((streamSize + 3) & ~uLongf(3));

    constexpr uint32_t destination = 0x8000;
    Words words;
    words << cmd::inflate << destination;
    words.bytes.insert(words.bytes.end(), stream.begin(), stream.end());
    words << cmd::getPtr << 0;
    run(words);
    const uint32_t end = lastResult();
    if (end != destination + text.size())
        fail("CMD_GETPTR gives 0x%X, expected 0x%zX", end, destination + text.size());
    const std::vector<uint8_t> back = readMem(destination, text.size());
    if (std::memcmp(back.data(), text.data(), text.size()) != 0)
        fail("RAM_G does not hold the inflated text");
    std::printf("inflate %lu -> %zu bytes ok\n", (unsigned long)streamSize, text.size());
}

void appendFiller(Words& words, uint32_t bytes) {
    for (; bytes >= 8; bytes -= 8)
        words << cmd::fgColor << 0x003870;
    if (bytes == 4)
        words << dl::colorA(255);
}

// A burst from offset 4000 over the ring's end, with a MEMSET whose four words straddle it, so
// that the RAM_G it sets shows the wrapped words were read right.
void ringWrap() {
    step = "ring-wrap";
    constexpr uint32_t burstStart = 4000, target = 0x10000, count = 64;
    Words filler;
    appendFiller(filler, (burstStart - writePointer) & (ringSize - 1));
    run(filler);
    if (writePointer != burstStart)
        fail("write pointer 0x%03X before the burst, expected 0x%03X", writePointer, burstStart);

    const std::vector<uint8_t> guard(count + 8, 0x5A);
    writeMem(target - 4, guard);
    Words burst;
    appendFiller(burst, ringSize - 8 - burstStart);
    burst << cmd::memSet << target << 0xA5 << count;
    appendFiller(burst, 96);
    if (burst.bytes.size() != 200)
        fail("burst of %zu bytes, expected 200", burst.bytes.size());
    run(burst);
    if (writePointer != (burstStart + 200) % ringSize)
        fail("write pointer 0x%03X after the burst", writePointer);

    const std::vector<uint8_t> back = readMem(target - 4, guard.size());
    for (size_t i = 0; i < back.size(); ++i) {
        const uint8_t expected = i >= 4 && i < 4 + count ? 0xA5 : 0x5A;
        if (back[i] != expected)
            fail("RAM_G 0x%06zX reads 0x%02X after the wrapped MEMSET, expected 0x%02X",
                 target - 4 + i, back[i], expected);
    }
    std::printf("ring-wrap 0x%03X -> 0x%03X ok\n", burstStart, writePointer);
}

int32_t s32(uint32_t v) {
    return int32_t(v);
}

void calibrate() {
    step = "calibrate";
    Words words;
    words << cmd::dlStart << dl::clearColorRgb(0, 0, 0) << dl::clearAll;
    words << cmd::text << (136u << 16 | 240) << (0x0600u << 16 | 28);
    words.text("Please tap on a dot");
    words << cmd::calibrate << 0;
    run(words, 60000);
    const uint32_t result = lastResult();
    std::printf("calibrate result %u\n", result);
    if (result == 0)
        fail("the controller rejected the taps (result 0)");

    const std::vector<uint8_t> raw = readMem(map->touchTransformA, 24);
    int64_t c[6];
    for (int i = 0; i < 6; ++i) {
        const uint32_t v = le32(raw.data() + 4 * i);
        c[i] = s32(v);
        std::printf("transform %c 0x%08X\n", 'A' + i, v);
    }
    // 16.16 values: scale terms within ±4, offsets within ±4096 pixels, an invertible mapping.
    for (int i : {0, 1, 3, 4})
        if (c[i] == 0 || c[i] <= -(4 << 16) || c[i] >= (4 << 16))
            fail("coefficient %c = %lld is no plausible scale term", 'A' + i, (long long)c[i]);
    for (int i : {2, 5})
        if (c[i] <= -(int64_t(4096) << 16) || c[i] >= (int64_t(4096) << 16))
            fail("coefficient %c = %lld is no plausible offset", 'A' + i, (long long)c[i]);
    if (c[0] * c[4] - c[1] * c[3] == 0)
        fail("the coefficients map the panel onto a line");
}

void fault() {
    step = "fault";
    Words words;
    words << cmd::unknown;
    ringSend(words.bytes);
    const uint64_t start = nowMs();
    uint32_t rp = 0;
    while ((rp = read32(map->cmdRead)) != faultPointer)
        if (nowMs() - start > 1000)
            fail("REG_CMD_READ 0x%03X 1 s after an unknown command, expected 0xFFF", rp);
    std::printf("fault REG_CMD_READ 0x%03X\n", rp);
}

// What a host does after a fault: hold the coprocessor in reset, zero the pointers, release.
void recover() {
    step = "recover";
    write32(map->cpuReset, 1);
    write32(map->cmdRead, 0);
    write32(map->cmdWrite, 0);
    write32(map->cmdDl, 0);
    write32(map->cpuReset, 0);
    writePointer = 0;
    Words list;
    list << cmd::dlStart << dl::display << cmd::swap;
    run(list);
    std::printf("recovered write-pointer 0x%03X\n", writePointer);
}

const Generation* findGeneration(const char* name) {
    for (const Generation& g : generations)
        if (std::strcmp(g.name, name) == 0)
            return &g;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const Generation* gen = argc == 2 || argc == 3 ? findGeneration(argv[1]) : nullptr;
    const long bufsiz = argc == 3 ? std::atol(argv[2]) : 4096;
    if (!gen || bufsiz < 64) {
        std::fprintf(stderr, "usage: %s EVE_1|EVE_2|EVE_3 [BUFSIZ]\n", argv[0]);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    map = gen->map;
    openDevices();
    powerCycle();
    wake();
    identify(*gen);
    setUpPanel();
    roundTripRamG();
    driverBuffer(size_t(bufsiz));
    displayList();
    inflate();
    ringWrap();
    calibrate();
    fault();
    recover();
    std::printf("done\n");
    return 0;
}
