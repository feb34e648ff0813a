// Every encoder's words, sent through the ring, run on the simulated coprocessor: each command is
// decoded where the previous one ended (so the model consumed exactly the encoder's length), no
// fault is raised, and commands with result slots come back with the model's results.

#include "encode_image.h"
#include "sim_controller.h"

#include <zlib.h>

#include <cstring>
#include <numeric>

using namespace eve_test;

namespace {

using Call = void (*)(Gpu_Hal_Context_t*);

// The name is what the model should report and need not resemble the encoder's: FLASHWRITE, for
// example, is expected from both Gpu_CoCmd_FlashWrite and Gpu_CoCmd_FlashWriteExt.
struct Step {
    const char* name; // as the model reports it
    Call call;
    // Left empty when the encoder stages the data itself, as Gpu_CoCmd_FlashWriteExt does; giving
    // it here as well would stage it twice and shift the commands that follow.
    std::vector<uint8_t> data = {}; // what the command reads from the ring after its words
};

// A test calls open() with a chip first, then run(), and may then use wordOf() to look at result
// slots. Tests that need control over the flush skip run() and stage their commands directly.
class RoundTrip : public SimulatedController {
  protected:
    // Stages every step with its data, flushes once, and compares the coprocessor's account with
    // the offsets the encoders' own lengths imply.
    void run(const std::vector<Step>& steps) {
        // A fatal assertion below leaves only this function, not the test that called it. With the
        // list emptied first, a later wordOf() then reports a missing command instead of reading
        // the results of an earlier run.
        ran.clear();
        std::vector<Executed> expected;
        // Deliberately kept unwrapped while it grows; it is reduced modulo the ring's 4096 bytes
        // only where it is compared, so the total length of the run can still be taken from it.
        uint32_t offset = ringOffset();
        for (const Step& step : steps) {
            const uint32_t before = CmdBuffer_Count();
            step.call(&host);
            // The length is measured from what the encoder staged rather than written in the
            // table. Calibrate, for instance, adds 8 bytes: its code and one result slot.
            const uint32_t length = CmdBuffer_Count() - before;
            // The coprocessor reads 32-bit words, so an unpadded string or a half-filled word
            // would put each later command at a broken offset.
            ASSERT_EQ(length % 4, 0u) << step.name;
            expected.push_back({offset % 4096, step.name});
            for (size_t i = 0; i < step.data.size(); i += 4) {
                uint32_t word = 0;
                // The last piece may be shorter than a word. The limit stops the copy at the end
                // of the data, and the zeroed word supplies the padding: 6 bytes become two words,
                // the second holding 2 data bytes and 2 zeros.
                std::memcpy(&word, step.data.data() + i, std::min<size_t>(4, step.data.size() - i));
                CmdBuffer_WriteWord(&host, word);
            }
            // Rounds the data up to whole words, matching the loop above: 6 bytes count as (6 + 3)
            // & ~3 = 8, 12 bytes stay 12, and empty data adds nothing.
            offset += length + ((uint32_t(step.data.size()) + 3) & ~3u);
        }
        // Nothing has been flushed yet, so ringOffset() still gives the start and the difference
        // is the number of bytes staged. A longer list of steps has to be split over several runs.
        ASSERT_LT(offset - ringOffset(), CMD_BUFFER_SIZE) << "keep one run within CmdBuffer";
        CmdBuffer_Flush(&host);
        ran = executed();
        // An encoder that stages a word too many or too few shows up here, because the model would
        // decode the next command at another offset or take a parameter for a command code.
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(faults(), std::vector<std::string>{});
        EXPECT_FALSE(evesim::test::coprocessorFaulted());
        // The last command has no successor whose offset would reveal a wrong length, so the read
        // pointer is compared with the end of the run.
        EXPECT_EQ(Gpu_Hal_Read16(&host, constant("__REG_CMD_READ")), offset % 4096);
    }

    // A word of the nth command of that name in the last run, as the coprocessor left it; word 0
    // is the command code.
    uint32_t wordOf(const char* name, uint32_t word, int nth = 0) {
        // The count goes down only on a matching name, because && skips the decrement otherwise.
        // With nth = 1 the first match is passed over and the second one is returned.
        for (const Executed& e : ran)
            if (e.name == name && nth-- == 0)
                return ringWord(e.offset + 4 * word);
        // The zero returned next could equal what the caller expects, as in the FLASHFAST check,
        // so the failure has to be recorded here.
        ADD_FAILURE() << name << " did not run";
        return 0;
    }

    // Filled by run() after the flush and searched by wordOf(); it holds where each command
    // started, not its words.
    std::vector<Executed> ran;
};

// compressBound gives the largest size the zlib stream can need, and compress then overwrites size
// with the length actually used. Trimming to that length matters, since bytes left behind the
// stream would be decoded as commands.
std::vector<uint8_t> deflated(const std::vector<uint8_t>& plain) {
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, plain.data(), uLong(plain.size())), Z_OK);
    out.resize(size);
    return out;
}

// Gives 3, 10, 17 and so on, wrapping at 256: index 37 gives 262, stored as 6. As 7 is odd, 256
// consecutive bytes are all different, so shifted or truncated copies are noticed.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

// The arguments cover cases that change an encoder's words: negative coordinates, an empty string,
// a string with a separator byte, and a format string with an argument.
TEST_F(RoundTrip, CommandsOfEveryGeneration) {
    open(evesim::Chip::EVE_1);
    // The memory steps build on each other. MEMSET, MEMZERO and MEMCPY fill three adjacent blocks
    // of 16 bytes from 0x1000, MEMCRC then covers these 48 bytes, and APPEND takes its 8 bytes
    // from the zeroed block. MEMWRITE brings 6 bytes, so its padding is exercised too.
    run({
        {"DLSTART", [](auto h) { Gpu_CoCmd_DlStart(h); }},
        {"BGCOLOR", [](auto h) { Gpu_CoCmd_BgColor(h, 0x402000); }},
        {"FGCOLOR", [](auto h) { Gpu_CoCmd_FgColor(h, 0x003870); }},
        {"GRADCOLOR", [](auto h) { Gpu_CoCmd_GradColor(h, 0xFFFFFF); }},
        {"GRADIENT", [](auto h) { Gpu_CoCmd_Gradient(h, -5, 0, 0xFF, 479, 271, 0xFF0000); }},
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 240, 136, 27, 0x0600, "Well Done!!"); }},
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0, ""); }},
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "abcd %d", {5}); }},
        {"BUTTON", [](auto h) { Gpu_CoCmd_Button(h, 10, 10, 100, 40, 28, 0, "OK"); }},
        {"KEYS", [](auto h) { Gpu_CoCmd_Keys(h, 0, 200, 320, 30, 26, 0, "abc"); }},
        {"TOGGLE", [](auto h) { Gpu_CoCmd_Toggle(h, 50, 60, 40, 27, 0, 65535, "on\xFFoff"); }},
        {"PROGRESS", [](auto h) { Gpu_CoCmd_Progress(h, 10, 10, 200, 20, 0, 50, 100); }},
        {"SLIDER", [](auto h) { Gpu_CoCmd_Slider(h, 10, 100, 200, 10, 0, 30, 65535); }},
        {"SCROLLBAR", [](auto h) { Gpu_CoCmd_Scrollbar(h, 1, 2, 300, 20, 0, 6, 7, 80); }},
        {"GAUGE", [](auto h) { Gpu_CoCmd_Gauge(h, 100, 100, 80, 0, 4, 2, 35, 100); }},
        {"CLOCK", [](auto h) { Gpu_CoCmd_Clock(h, 240, 136, 100, 0, 10, 9, 30, 500); }},
        {"DIAL", [](auto h) { Gpu_CoCmd_Dial(h, -5, 10, 50, 0, 0xFFFF); }},
        {"NUMBER", [](auto h) { Gpu_CoCmd_Number(h, 20, 60, 31, 0, -42); }},
        {"TRACK", [](auto h) { Gpu_CoCmd_Track(h, 10, 20, 30, 40, -1); }},
        {"SETFONT", [](auto h) { Gpu_CoCmd_SetFont(h, 7, 0x1000); }},
        {"LOADIDENTITY", [](auto h) { Gpu_CoCmd_LoadIdentity(h); }},
        {"TRANSLATE", [](auto h) { Gpu_CoCmd_Translate(h, -10 * 65536, 5 * 65536); }},
        {"SCALE", [](auto h) { Gpu_CoCmd_Scale(h, 2 * 65536, 65536); }},
        {"ROTATE", [](auto h) { Gpu_CoCmd_Rotate(h, -8192); }},
        {"SETMATRIX", [](auto h) { Gpu_CoCmd_SetMatrix(h); }},
        {"GETMATRIX", [](auto h) { Gpu_CoCmd_GetMatrix(h, 0, 0, 0, 0, 0, 0); }},
        {"MEMSET", [](auto h) { Gpu_CoCmd_MemSet(h, 0x1000, 0xAB, 16); }},
        {"MEMZERO", [](auto h) { Gpu_CoCmd_MemZero(h, 0x1010, 16); }},
        {"MEMCPY", [](auto h) { Gpu_CoCmd_MemCpy(h, 0x1020, 0x1000, 16); }},
        {"MEMWRITE", [](auto h) { Gpu_CoCmd_MemWrite(h, 0x1100, 6); }, pattern(6)},
        {"MEMCRC", [](auto h) { Gpu_CoCmd_MemCrc(h, 0x1000, 48, 0); }},
        {"APPEND", [](auto h) { Gpu_CoCmd_Append(h, 0x1010, 8); }},
        {"REGREAD", [](auto h) { Gpu_CoCmd_RegRead(h, DisplaySettings::instance()["__REG_ID"]); }},
        {"GETPTR", [](auto h) { Gpu_CoCmd_GetPtr(h, 0); }},
        {"GETPROPS", [](auto h) { Gpu_CoCmd_GetProps(h, 0, 0, 0); }},
        {"SNAPSHOT", [](auto h) { Gpu_CoCmd_Snapshot(h, 0x20000); }},
        {"SKETCH", [](auto h) { Gpu_CoCmd_Sketch(h, 0, 0, 480, 272, 0x30000, 1); }},
        {"STOP", [](auto h) { Gpu_CoCmd_Stop(h); }},
        {"SPINNER", [](auto h) { Gpu_CoCmd_Spinner(h, 240, 136, 0, 1); }},
        {"STOP", [](auto h) { Gpu_CoCmd_Stop(h); }},
        {"SCREENSAVER", [](auto h) { Gpu_CoCmd_ScreenSaver(h); }},
        {"STOP", [](auto h) { Gpu_CoCmd_Stop(h); }},
        {"INTERRUPT", [](auto h) { Gpu_CoCmd_Interrupt(h, 0); }},
        {"COLDSTART", [](auto h) { Gpu_CoCmd_ColdStart(h); }},
        {"SWAP", [](auto h) { Gpu_CoCmd_Swap(h); }},
    });
}

TEST_F(RoundTrip, TransformsAndCalibrationReturnResults) {
    open(evesim::Chip::EVE_1);
    // GETMATRIX is staged with sevens in its slots, a value the expected matrix does not contain,
    // so a slot the coprocessor left alone is noticed.
    run({
        {"LOADIDENTITY", [](auto h) { Gpu_CoCmd_LoadIdentity(h); }},
        {"SCALE", [](auto h) { Gpu_CoCmd_Scale(h, 2 * 65536, 3 * 65536); }},
        {"GETMATRIX", [](auto h) { Gpu_CoCmd_GetMatrix(h, 7, 7, 7, 7, 7, 7); }},
        {"REGREAD", [](auto h) { Gpu_CoCmd_RegRead(h, DisplaySettings::instance()["__REG_ID"]); }},
        {"CALIBRATE", [](auto h) { Gpu_CoCmd_Calibrate(h, 0); }},
    });
    // GETMATRIX's six slots hold the current matrix.
    const uint32_t matrix[] = {0x20000, 0, 0, 0, 0x30000, 0};
    // Word 0 is the command code, so the six elements are words 1 to 6. In 16.16 fixed point the
    // scale factors 2 and 3 are 0x20000 and 0x30000.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(wordOf("GETMATRIX", 1 + i), matrix[i]) << "matrix element " << i;
    // The result follows the code and the register address, hence word 2.
    EXPECT_EQ(wordOf("REGREAD", 2), 0x7Cu);
    // The slot was staged as 0, so another value can only have been written by the coprocessor.
    EXPECT_NE(wordOf("CALIBRATE", 1), 0u) << "a completed calibration reports success";
    EXPECT_EQ(evesim::test::calibrationTaps().size(), 3u);
}

TEST_F(RoundTrip, InflateAndMemCrcAndGetPtr) {
    open(evesim::Chip::EVE_1);
    const std::vector<uint8_t> plain = pattern(1000);
    const std::vector<uint8_t> stream = deflated(plain);
    // GETPTR has to come after INFLATE, whose end address it returns, and MEMCRC reads the bytes
    // that INFLATE unpacked.
    run({
        {"INFLATE", [](auto h) { Gpu_CoCmd_Inflate(h, 0x2000); }, stream},
        {"GETPTR", [](auto h) { Gpu_CoCmd_GetPtr(h, 0); }},
        {"MEMCRC", [](auto h) { Gpu_CoCmd_MemCrc(h, 0x2000, 1000, 0); }},
    });
    EXPECT_EQ(evesim::test::peek(0x2000, plain.size()), plain);
    // The end of the output is 0x2000 + 1000 = 0x23E8, counted in unpacked bytes and not in the
    // length of the stream.
    EXPECT_EQ(wordOf("GETPTR", 1), 0x2000u + 1000u);
    // The result stands behind the code, the address and the length. It has to equal zlib's CRC-32
    // of the same bytes.
    EXPECT_EQ(wordOf("MEMCRC", 3), uint32_t(crc32(0, plain.data(), uInt(plain.size()))));
}

TEST_F(RoundTrip, TransformsSolvedByTheCoprocessor) {
    open(evesim::Chip::EVE_1);
    // Three points and their images: x doubled, y tripled.
    run({
        {"TOUCH_TRANSFORM",
         [](auto h) {
             // The points (0,0), (100,0) and (0,100) come first, then their images (0,0), (200,0)
             // and (0,300). The last argument is the result slot, staged as 0.
             Gpu_CoCmd_TouchTransform(h, 0, 0, 100, 0, 0, 100, 0, 0, 200, 0, 0, 300, 0);
         }},
        {"BITMAP_TRANSFORM",
         [](auto h) {
             // The same mapping in 16.16 fixed point, where 65536 is 1.0: (1,0) goes to (2,0) and
             // (0,1) to (0,3).
             Gpu_CoCmd_BitmapTransform(h, 0, 0, 65536, 0, 0, 65536, 0, 0, 2 * 65536, 0, 0,
                                       3 * 65536, 0);
         }},
        {"GETMATRIX", [](auto h) { Gpu_CoCmd_GetMatrix(h, 0, 0, 0, 0, 0, 0); }},
    });
    // Twelve coordinates follow the code, so the result is word 13; the coprocessor replaces the
    // staged 0 with -1.
    EXPECT_EQ(wordOf("TOUCH_TRANSFORM", 13), 0xFFFFFFFFu) << "touch transform solved";
    EXPECT_EQ(wordOf("BITMAP_TRANSFORM", 13), 0xFFFFFFFFu) << "bitmap transform solved";
    EXPECT_EQ(Gpu_Hal_Read32(&host, constant("__REG_TOUCH_TRANSFORM_A")), 0x20000u);
    EXPECT_EQ(Gpu_Hal_Read32(&host, constant("__REG_TOUCH_TRANSFORM_E")), 0x30000u);
    // Words 1 and 5 are the first and fifth matrix elements, the factors for x and y, now set by
    // BITMAP_TRANSFORM.
    EXPECT_EQ(wordOf("GETMATRIX", 1), 0x20000u);
    EXPECT_EQ(wordOf("GETMATRIX", 5), 0x30000u);
}

// Calibrate only stages its words: nothing is read or sent before the flush that runs it, even
// while earlier commands are still executing.
TEST_F(RoundTrip, CalibrateStagesWithoutTouchingTheBus) {
    open(evesim::Chip::EVE_3);
    const uint32_t start = ringOffset();
    // Sent without waiting, so the coprocessor is still busy while the next command is staged.
    Gpu_CoCmd_FlashErase(&host); // the model's erase lasts 20 ms
    CmdBuffer_FlushNoWait(&host);
    // Comes after the erase has been sent, so that its transfers are not counted against
    // Calibrate.
    sim::clearEvents();
    Gpu_CoCmd_Calibrate(&host, 0);
    EXPECT_TRUE(transfers().empty());
    // One word for the code and one for the result slot; a fatal check, because the copy below
    // reads exactly these 8 bytes.
    ASSERT_EQ(CmdBuffer_Count(), 8u);
    uint32_t staged[2];
    std::memcpy(staged, CmdBuffer_Data(), sizeof staged);
    EXPECT_EQ(staged[0], 0xFFFFFF15u);
    EXPECT_EQ(staged[1], 0u);
    CmdBuffer_Flush(&host);
    // The erase is listed as well, so clearing the events did not clear the account of executed
    // commands.
    EXPECT_EQ(names(executed()), (std::vector<std::string>{"FLASHERASE", "CALIBRATE"}));
    EXPECT_EQ(executed().front().offset, start);
    EXPECT_EQ(evesim::test::calibrationTaps().size(), 3u);
}

// LOGO resets the ring when it ends, so it runs on its own.
TEST_F(RoundTrip, LogoRunsAndResetsTheRing) {
    open(evesim::Chip::EVE_1);
    // Taken before the command runs, because the ring's position is back at zero afterwards.
    const uint32_t start = ringOffset();
    Gpu_CoCmd_Logo(&host);
    CmdBuffer_FlushNoWait(&host);
    // Waits for the ring to be reset. run() would not do here, as it expects the read pointer just
    // behind the last command.
    Gpu_Hal_WaitCmdFifoReset(&host);
    EXPECT_EQ(executed(), (std::vector<Executed>{{start, "LOGO"}}));
    // The host's own write pointer has to follow the reset, or the next command would be written
    // at the old position.
    EXPECT_EQ(host.cmd_fifo_wp, 0u);
    EXPECT_FALSE(evesim::test::coprocessorFaulted());
}

TEST_F(RoundTrip, CommandsOfEve2AndEve3) {
    open(evesim::Chip::EVE_2);
    // The media FIFO is set up before VIDEOSTART, which gets no data through the ring here. Its
    // range, 0xF0000 plus 0x10000, ends at 0x100000.
    run({
        {"SETBITMAP", [](auto h) { Gpu_CoCmd_SetBitmap(h, 0x1000, 7, 64, 32); }},
        {"SETSCRATCH", [](auto h) { Gpu_CoCmd_SetScratch(h, 15); }},
        {"SETBASE", [](auto h) { Gpu_CoCmd_SetBase(h, 16); }},
        {"ROMFONT", [](auto h) { Gpu_CoCmd_RomFont(h, 1, 34); }},
        {"SYNC", [](auto h) { Gpu_CoCmd_Sync(h); }},
        {"SNAPSHOT2", [](auto h) { Gpu_CoCmd_Snapshot2(h, 7, 0x20000, -10, 20, 100, 50); }},
        {"SETFONT2", [](auto h) { Gpu_CoCmd_SetFont2(h, 1, 0x1000, 32); }},
        {"SETROTATE", [](auto h) { Gpu_CoCmd_SetRotate(h, 0); }},
        {"INT_RAMSHARED", [](auto h) { Gpu_CoCmd_Int_RAMShared(h, 0); }},
        {"INT_SWLOADIMAGE", [](auto h) { Gpu_CoCmd_Int_SWLoadImage(h, 0, 0); }},
        {"MEDIAFIFO", [](auto h) { Gpu_CoCmd_MediaFifo(h, 0xF0000, 0x10000); }},
        {"VIDEOSTART", [](auto h) { Gpu_CoCmd_VideoStart(h); }},
    });
}

TEST_F(RoundTrip, CommandsOfEve3) {
    open(evesim::Chip::EVE_3);
    // The format strings vary the number of argument words: one beside an escaped percent, a lone
    // percent at the end, none for "%%", and two for "%d:%d". A miscount would shift the next
    // command. ANIMSTART comes before the other commands on channel 1.
    run({
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "Load %d%%", {42}); }},
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "100%", {7}); }},
        {"TEXT", [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%%"); }},
        {"BUTTON",
         [](auto h) {
             Gpu_CoCmd_Button(h, 1, 2, 3, 4, 26, 0x1000, "%d:%d", {1, 2});
         }},
        {"TOGGLE", [](auto h) { Gpu_CoCmd_Toggle(h, 1, 2, 3, 26, 0x1000, 0, "%s", {0}); }},
        {"FILLWIDTH", [](auto h) { Gpu_CoCmd_FillWidth(h, 100); }},
        {"NOP", [](auto h) { Gpu_CoCmd_Nop(h); }},
        {"GETPOINT", [](auto h) { Gpu_CoCmd_GetPoint(h, -3, 4, 0x10000, 0x20000); }},
        {"ROTATEAROUND", [](auto h) { Gpu_CoCmd_RotateAround(h, 100, 50, 8192, 65536); }},
        {"RESETFONTS", [](auto h) { Gpu_CoCmd_ResetFonts(h); }},
        {"SHA1", [](auto h) { Gpu_CoCmd_Sha1(h, 0, 64, 0x100); }},
        {"GRADIENTA",
         [](auto h) { Gpu_CoCmd_GradientA(h, 0, 0, 0x80FF0000, 480, 272, 0xFF0000FF); }},
        {"ANIMSTART", [](auto h) { Gpu_CoCmd_AnimStart(h, 1, 0x1000, 1); }},
        {"ANIMXY", [](auto h) { Gpu_CoCmd_AnimXY(h, 1, -10, 20); }},
        {"ANIMDRAW", [](auto h) { Gpu_CoCmd_AnimDraw(h, 1); }},
        {"ANIMSTOP", [](auto h) { Gpu_CoCmd_AnimStop(h, 1); }},
        {"ANIMFRAME", [](auto h) { Gpu_CoCmd_AnimFrame(h, 240, 136, 0x2000, 5); }},
        {"APPENDF", [](auto h) { Gpu_CoCmd_AppendF(h, 0x100, 64); }},
        {"INT_RAMSHARED", [](auto h) { Gpu_CoCmd_Int_RamShared(h, 0); }},
        {"VIDEOSTARTF", [](auto h) { Gpu_CoCmd_VideoStartF(h); }},
        {"SYNC", [](auto h) { Gpu_CoCmd_Sync(h); }},
    });
}

// A PNG of the given size, as the coprocessor decodes it.
std::vector<uint8_t> png(uint32_t width, uint32_t height) {
    // Each pixel takes three bytes, so a 16 by 8 image has 384. Widening before the multiplication
    // keeps the product from wrapping in 32 bits.
    evesim::test::PngParams params;
    params.width = width;
    params.height = height;
    params.rows = pattern(size_t(width) * height * 3);
    return evesim::test::encodePng(params);
}

// A RIFF container of four bytes: the smallest video the coprocessor reads to its end.
const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};

TEST_F(RoundTrip, VideoCommandsWithTheirData) {
    open(evesim::Chip::EVE_2);
    run({
        {"PLAYVIDEO", [](auto h) { Gpu_CoCmd_PlayVideo(h, 0); }, riff},
        {"VIDEOSTART", [](auto h) { Gpu_CoCmd_VideoStart(h); }},
        {"VIDEOFRAME", [](auto h) { Gpu_CoCmd_VideoFrame(h, 0x1000, 0x2000); }},
    });
    // VIDEOFRAME is given 0x1000 for the picture and 0x2000 for its status word, which is the one
    // read here.
    EXPECT_EQ(evesim::test::peek32(0x2000), 1u) << "the frame request reports the video's end";
}

// Static so that the captureless lambda can name it; the test fills it before the run.
uint8_t flashBlock[256];

// The flash commands in the order the flash interface allows them: raw SPI while detached, the
// rest attached at full speed; then the image and stream commands of EVE_3.
TEST_F(RoundTrip, FlashAndStreamCommandsOfEve3) {
    open(evesim::Chip::EVE_3);
    // Descending values, unlike those of pattern(), so swapped or repeated blocks show in the
    // read-back.
    for (int i = 0; i < 256; ++i)
        flashBlock[i] = uint8_t(255 - i);
    const std::vector<uint8_t> first = pattern(256);
    const std::vector<uint8_t> image = png(16, 8);
    const std::vector<uint8_t> plain = pattern(300);
    const std::vector<uint8_t> stream = deflated(plain);
    evesim::test::poke(0x1000, pattern(4096));
    // The erase precedes both writes, and the update goes to flash address 4096, clear of the 512
    // bytes written before it. The memory targets are spaced apart so that each result is still
    // intact when it is checked after the run.
    run({
        {"FLASHDETACH", [](auto h) { Gpu_CoCmd_FlashDetach(h); }},
        {"FLASHSPIDESEL", [](auto h) { Gpu_CoCmd_FlashSpiDesel(h); }},
        {"FLASHSPITX", [](auto h) { Gpu_CoCmd_FlashSpiTx(h, 4); }, {0x9F, 0, 0, 0}},
        {"FLASHSPIRX", [](auto h) { Gpu_CoCmd_FlashSpiRx(h, 0x3000, 4); }},
        {"FLASHATTACH", [](auto h) { Gpu_CoCmd_FlashAttach(h); }},
        {"FLASHFAST", [](auto h) { Gpu_CoCmd_FlashFast(h, 0x1234); }},
        {"FLASHERASE", [](auto h) { Gpu_CoCmd_FlashErase(h); }},
        {"FLASHWRITE", [](auto h) { Gpu_CoCmd_FlashWrite(h, 0, 256); }, first},
        {"FLASHWRITE", [](auto h) { Gpu_CoCmd_FlashWriteExt(h, 256, 256, flashBlock); }},
        {"FLASHUPDATE", [](auto h) { Gpu_CoCmd_FlashUpdate(h, 4096, 0x1000, 4096); }},
        {"FLASHREAD", [](auto h) { Gpu_CoCmd_FlashRead(h, 0x4000, 0, 512); }},
        {"FLASHSOURCE", [](auto h) { Gpu_CoCmd_FlashSource(h, 4096); }},
        {"CLEARCACHE", [](auto h) { Gpu_CoCmd_ClearCache(h); }},
        {"INFLATE2", [](auto h) { Gpu_CoCmd_Inflate2(h, 0x8000, 0); }, stream},
        {"GETPTR", [](auto h) { Gpu_CoCmd_GetPtr(h, 0); }},
        {"LOADIMAGE", [](auto h) { Gpu_CoCmd_LoadImage(h, 0x9000, 0); }, image},
        {"GETPROPS", [](auto h) { Gpu_CoCmd_GetProps(h, 0, 0, 0); }},
    });
    EXPECT_EQ(evesim::test::peek(0x3000, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(wordOf("FLASHFAST", 1), 0u) << "the model's success code replaced 0x1234";
    // The first 256 bytes reached the flash as data behind the command, the next 256 through the
    // encoder that stages its own data. One read of 512 bytes checks both.
    std::vector<uint8_t> written = first;
    written.insert(written.end(), flashBlock, flashBlock + 256);
    EXPECT_EQ(evesim::test::peek(0x4000, 512), written);
    EXPECT_EQ(evesim::test::peek(0x8000, plain.size()), plain);
    // 0x8000 + 300 = 0x812C, the end of what INFLATE2 unpacked; GETPTR ran before LOADIMAGE could
    // change it.
    EXPECT_EQ(wordOf("GETPTR", 1), 0x8000u + uint32_t(plain.size()));
    // The three slots come back as the image's address, width and height, in that order, matching
    // the 16 by 8 picture loaded just before.
    EXPECT_EQ(wordOf("GETPROPS", 1), 0x9000u);
    EXPECT_EQ(wordOf("GETPROPS", 2), 16u);
    EXPECT_EQ(wordOf("GETPROPS", 3), 8u);
}

} // namespace
