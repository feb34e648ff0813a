#pragma once

// Internal state of the controller model, shared by its source files.

#include "chip_map.h"
#include "commands.h"
#include "eve_model.h"
#include "render.h"
#include "user.h"
#include "widgets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace evesim {

// splitmix64: the same sequence on every platform for a given seed.
struct Random {
    uint64_t state = 1;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % uint64_t(hi - lo + 1)); }
};

// One data stream that a command consumes: a zlib stream, a memory write, an image, ...
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    // Consumes up to n bytes; returns how many it took. Sets done at the stream's end, error
    // (with a message) on malformed data.
    virtual size_t feed(const uint8_t* data, size_t n, bool& done, std::string& error) = 0;
    // How many of the bytes it has taken a new sink needs to be fed, as they were, to come to
    // where this one is; for the others, any bytes will do (a saved state keeps only these).
    virtual size_t history() const { return SIZE_MAX; }
};

// The bitmap the last LOADIMAGE left in RAM_G, as GETPROPS and the appended set-up describe it.
struct LoadedImage {
    uint32_t source = 0, format = 0, stride = 0, width = 0, height = 0;
    uint32_t palette = 0; // PALETTE_SOURCE of a paletted image; 0 for the others
    uint32_t end = 0;     // the address after the decoded data (GETPTR)
};

// Register bytes written and not yet acted on.
struct Dirty {
    uint32_t lo = 0, hi = 0; // hi == 0: none
    void add(uint32_t a, uint32_t n) {
        lo = hi ? std::min(lo, a) : a;
        hi = std::max(hi, a + n);
    }
    bool covers(uint32_t word) const { return hi && word + 4 > lo && word < hi; }
};

// ---- the parts of the chip's state; each model file takes the ones it needs ------------------

// The chip's byte order: the word at `b`.
inline uint32_t le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The address space as bytes, and what each 1 KiB block of it is (memory.cpp).
struct Memory {
    MemoryMap map{};
    std::vector<uint8_t> bytes; // the whole 22-bit address space
    std::array<Area, kAddressSpace / 1024> areas{};

    void layout(Chip chip); // the chip's map, all bytes 0
    uint32_t rd32(uint32_t a) const;
    void wr32(uint32_t a, uint32_t v);
    Area areaOf(uint32_t a) const { return areas[(a & (kAddressSpace - 1)) >> 10]; }
    // Writes as the host or the coprocessor does (ring wrap, read-only areas), noting the
    // register bytes in `dirty`; returns the address after the last byte.
    uint32_t write(uint32_t a, const uint8_t* data, size_t n, Dirty& dirty);
    uint32_t read(uint32_t a, uint8_t* out, size_t n) const;
};

// The register names of the configured chip, and the addresses of those with behaviour (0
// where the generation lacks one).
struct Registers {
    std::unique_ptr<RegisterMap> map;
    uint32_t id, frames, clock, frequency, cpuReset, hcycle, vcycle, pclk, dlswap, rotate, play,
        sound, cmdRead, cmdWrite, cmdDl, cmdbSpace, cmdbWrite, spiWidth, touchRawXY, touchScreenXY,
        touchTag, touchTagXY, touchRz, transform[6], intFlags, flashStatus, flashSize,
        mediafifoRead, mediafifoWrite, mediafifoBase, mediafifoSize;
};

// Power, clock and boot.
struct Power {
    bool powerDownLow = false;
    bool active = false; // clock running (after ACTIVE)
    bool booted = false;
    uint64_t bootDoneAt = 0;
    uint32_t sysClockHz = 0;
    uint64_t clockEpoch = 0; // REG_CLOCK counts from here
    uint32_t clockBase = 0;

    uint32_t clockTicks(uint64_t t) const; // REG_CLOCK at time t
};

// What the chip puts out besides SPI: display frames and the sound effect.
struct Outputs {
    uint64_t frameEpoch = 0;
    uint64_t periodNs = 0; // 0: no frames (pixel clock off)
    uint32_t framesBase = 0;
    bool swapPending = false;
    uint64_t swapDoneAt = 0;
    uint64_t soundUntil = 0;
};

// What the panel shows: the display list as it was at the last swap (the chip shows one list
// while the next is built) and the renderer that draws it when a picture is asked for.
struct Display {
    std::vector<uint32_t> shown; // empty until the first swap
    FrameSink frameSink;         // told of every swap, with the picture then shown
    std::unique_ptr<render::Renderer> renderer;
};

// The SPI slave: the window in progress.
struct Spi {
    enum class Phase : uint8_t { Header, Dummy, Read, Write, Ignore };
    uint32_t mode = 0;
    bool chipSelectLow = false;
    Phase phase{};
    uint8_t header[3]{};
    uint32_t windowBytes = 0;
    uint32_t address = 0; // the auto-incrementing address
    uint32_t windowAddress = 0;
    uint32_t dummies = 0;
    uint32_t dataBytes = 0;
    std::vector<uint8_t> traceData; // the first bytes of a window, for the trace
    bool garbageNoted = false;
    bool silentNoted = false;
    bool wideNoted = false;
    Dirty dirty; // register bytes of the open write window, acted on at chip-select high
};

enum class Wait : uint8_t { None, Stream, Stop, Until, Calibrate };

// The coprocessor's engine (coprocessor.cpp) and what its commands keep between them.
struct Coprocessor {
    uint64_t clock = 0;
    uint32_t rp = 0; // read offset into the ring
    uint32_t wp = 0; // write offset, from REG_CMD_WRITE
    uint32_t dl = 0; // REG_CMD_DL: where the next display-list word goes
    bool faulted = false;
    bool inReset = false;
    bool readPtrLost = false; // the fault hid the read pointer from the host
    bool faultDone = false;   // the configured fault has happened
    int faultCode = -1;       // the command that faults when it first runs
    Wait wait = Wait::None;
    uint64_t waitUntil = 0;
    bool stopNoted = false;
    uint32_t start = 0;  // ring offset of the command in progress
    uint32_t length = 0; // its length in bytes (fixed part)
    const CommandInfo* cmd = nullptr;
    uint32_t args[16]{};
    uint32_t lastPtr = 0; // for GETPTR
    uint32_t fonts[32]{}; // the metric block of each font handle (0: none), for TEXT and NUMBER
    double matrix[6] = {1, 0, 0, 0, 1, 0};

    void sleepUntil(uint64_t t) {
        waitUntil = t;
        wait = Wait::Until;
    }
};

enum class Source : uint8_t { Ring, MediaFifo, Flash };

// The data stream a command consumes, where it comes from, and what the media commands keep.
struct Media {
    std::unique_ptr<StreamSink> sink; // the stream in progress
    Source source = Source::Ring;
    uint32_t pos = 0;      // byte offset in the ring (ring source), may be unaligned
    uint32_t total = 0;    // bytes consumed so far
    uint32_t dest = 0;     // where a writing stream puts its next byte
    uint32_t produced = 0; // bytes written by the stream in progress
    uint32_t flashSource = 0;
    // The bytes of the stream in progress that its sink's history() asks for: a saved state
    // cannot hold the sink itself (a zlib stream, a half-read image), so loading it feeds these
    // (and as many more as `total` says) to a new one.
    std::vector<uint8_t> consumed;
    uint32_t fifoBase = 0, fifoSize = 0, fifoRead = 0;
    LoadedImage image;
};

// The widgets' colours and what the widgets that run until CMD_STOP keep (widget_commands.cpp).
struct WidgetState {
    widgets::Colours colours;
    uint32_t scratch = 15; // the bitmap handle the widgets set up (SETSCRATCH)
    // SPINNER: where in RAM_DL its frames go, the frame shown and when the next one is due.
    uint32_t animationAt = 0;
    uint32_t frame = 0;
    uint64_t nextFrameAt = 0;
    // SKETCH: the last point it drew, while the panel is touched.
    bool sketchDown = false;
    int32_t sketchX = 0, sketchY = 0;

    void defaults() { *this = WidgetState{}; }
};
// The 256-byte L8 ramp 0 .. 255 that the gradients draw from: in ROM, below the font table.
uint32_t widgetRampAddress(const MemoryMap& map);
void installWidgetRom(Memory& memory);

// The touch engine: the finger's raw position and CMD_CALIBRATE's progress and taps.
struct Touch {
    bool touching = false;
    uint16_t rawX = 0, rawY = 0;
    int calStep = 0; // dot index; odd steps hold the finger down
    std::vector<Model::CalibrationTap> taps;
};

// The controller's flash: a small NOR flash, kept sparse (flash.cpp).
struct Flash {
    static constexpr uint32_t kSize = 8u << 20;
    static constexpr uint8_t kDetached = 1, kBasic = 2, kFull = 3; // the states after boot
    uint8_t state = 0;                                             // REG_FLASH_STATUS
    std::map<uint32_t, std::vector<uint8_t>> sectors;              // absent = erased

    bool attached() const { return state >= kBasic; }
    void read(uint32_t a, uint8_t* out, size_t n) const;
    void program(uint32_t a, const uint8_t* data, size_t n); // NOR: bits 1 -> 0 only
    void replace(uint32_t a, const uint8_t* data, size_t n);
    void erase() { sectors.clear(); }
    uint8_t& byteAt(uint32_t a); // its sector made present (erased) first
};

struct Model::Impl {
    ModelConfig config;
    TraceSink sink;
    Random random;
    uint64_t now = 0;

    Memory memory;
    Registers reg{};
    Power power;
    Outputs out;
    Display display;
    Spi spi;
    Coprocessor co;
    Media media;
    WidgetState widgets;
    Touch touch;
    User user; // the simulated user, which the touch engine and CMD_CALIBRATE ask
    Flash flash;
    // A loaded state's stream is being rebuilt: writes land in memory without acting on
    // registers, whose state is loaded over it afterwards.
    bool replaying = false;

    // ---- eve_model.cpp: registers, SPI, power, time
    void powerOnReset();
    void coreReset();
    uint32_t touchConfigAtReset() const;
    void applyConfig(const ModelConfig& c);
    void trace(const std::string& line) {
        if (sink)
            sink(line);
    }
    bool tracing() const { return static_cast<bool>(sink); }
    void note(const std::string& text) { trace("NOTE " + text); }
    // The chip's own value of a register; 0 is a register the generation lacks, and bytes the
    // host is writing in the open window win over it.
    void putReg(uint32_t a, uint32_t v) {
        if (a && !spi.dirty.covers(a))
            memory.wr32(a, v);
    }
    // Writes as the coprocessor or poke does: the registers' behaviour applies at once.
    uint32_t writeNow(uint32_t a, const uint8_t* data, size_t n);
    void fillNow(uint32_t a, uint8_t value, uint32_t n);
    void applyRegisterWrites(Dirty& dirty);
    void onRegisterWrite(uint32_t a);
    void setRegister(const char* name, uint32_t value);
    std::string areaName(uint32_t a) const;
    // The registers whose value the chip keeps changing, as they read at time t.
    void refreshRegisters(uint64_t t);
    void refreshRegisters() { refreshRegisters(now); }
    uint64_t framePeriodNs() const;
    uint32_t framesAt(uint64_t t) const;
    uint64_t nextFrameAfter(uint64_t t) const;
    void retime(); // display timing changed
    void requestSwap(uint32_t kind, uint64_t t);
    void updateSwap() { updateSwapAt(now); }
    void updateSwapAt(uint64_t t); // a swap due by t happens: the list is copied to the panel

    // ---- display.cpp: the panel's picture
    render::Image picture();
    const render::Image& renderShown(); // the shown list as it draws now

    // ---- eve_model.cpp: boot, host commands, the SPI byte stream and time
    void updateBoot();
    void hostCommand(uint8_t command, uint8_t parameter);
    void countData(const uint8_t* bytes, size_t k);
    void endWindow();
    void byteStream(const uint8_t* tx, uint8_t* rx, size_t n);
    void advanceTo(uint64_t t);

    // ---- coprocessor.cpp: the engine; the commands are in the *_commands.cpp files
    void runCoprocessor();
    void resetCoprocessor();
    bool startCommand();
    bool readText(const CommandInfo& c, const char* name, uint32_t avail, uint32_t& length,
                  std::string& s, std::vector<uint32_t>& values);
    void finishCommand();
    void fault(const std::string& what);
    uint32_t ringWord(uint32_t offset) const;
    void setRingWord(uint32_t offset, uint32_t value);
    void appendDl(uint32_t word);
    void appendDl(std::span<const uint32_t> words); // up to the first fault
    bool continueWait();
    void traceCommand(uint32_t offset, const CommandInfo& c, const std::string& s,
                      const std::vector<uint32_t>& values);
    // For the handlers: a result slot of the command in progress (word index after the code,
    // as in its layout), a fault that names it ("CMD_X" + why), a range check in RAM_G.
    void writeResult(uint32_t word, uint32_t value);
    void faultCommand(const std::string& why);
    bool withinRamG(uint32_t at, uint32_t num);

    // ---- streams.cpp
    // The command's data from here on goes to `sink`; the command ends with the stream.
    void startStream(std::unique_ptr<StreamSink> sink, Source from);
    bool continueStream();

    // ---- calibration.cpp
    // The panel's raster and the program's frame as REG_ROTATE turns it.
    struct Frame {
        int panelW, panelH; // REG_HSIZE, REG_VSIZE
        int w, h;           // the program's frame
        uint32_t rotate;
    };
    Frame frame() const;
    void glassPoint(int x, int y, int& gx, int& gy) const;
    void startCalibration();
    void showDot(int index);
    // The raw touch value of a finger on the program's point (x, y).
    void rawFor(int x, int y, uint16_t& rx, uint16_t& ry) const;
    void dotFor(int index, int& x, int& y) const;
    bool continueCalibration(); // true when done
    void tapCalibrationDot(int index);
    void solveCalibration();
    void touchRegisters();
    // The touch registers map raw positions onto themselves.
    bool transformIsIdentity() const;
    // The user's taps on what the panel shows: a new display list has appeared at shownAt; the
    // finger goes down and up as time passes.
    void userSeesList(uint64_t shownAt);
    void updateUser();
};

using ByteWriter = std::function<void(const uint8_t* data, size_t n)>;
// Passes the first `total` bytes to `write`.
std::unique_ptr<StreamSink> makeWriterSink(ByteWriter write, uint32_t total);
// Inflates a zlib stream into out[0 .. capacity); *produced counts the bytes written.
std::unique_ptr<StreamSink> makeInflateSink(uint8_t* out, size_t capacity, uint32_t* produced);
// A JPEG up to its EOI marker or (with `pngToo`) a PNG up to its IEND chunk, handed whole to
// `decode`, which returns "" or why the image is rejected.
using ImageDecoder = std::function<std::string(std::span<const uint8_t> image, bool png)>;
std::unique_ptr<StreamSink> makeImageSink(ImageDecoder decode, bool pngToo);
// A RIFF chunk: "RIFF", its 32-bit length, that many bytes.
std::unique_ptr<StreamSink> makeVideoSink();

} // namespace evesim
