// The words the command and display-list encoders stage, checked against the documented layouts
// with literal command codes, so that a wrong constant name shows as well as a wrong packing.
// Nothing here is flushed: the controller is never touched.

#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "displaysettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Words = std::vector<uint32_t>;
using Call = void (*)(Gpu_Hal_Context_t*);

// Coprocessor commands are told from display-list words by the 24 set bits at the top, so the
// append code 0x1E becomes 0xFFFFFF1E.
constexpr uint32_t cmd(uint32_t low) {
    return 0xFFFFFF00u | low;
}

// A string as the ring holds it, with zero fill (CmdBuffer is zeroed first, see stagedBy).
Words str(const char* s) {
    // The extra 4 makes room for the terminator and rounds up: "OK" takes (2 + 4) / 4 = 1 word,
    // "abcd" takes 2, the second all zero, and an empty string still takes 1.
    Words w((std::strlen(s) + 4) / 4, 0);
    // The copy leaves out the terminator, which the zeroed vector already supplies. The byte order
    // is that of a little-endian host: "abc" gives 0x00636261, its first character lowest.
    std::memcpy(w.data(), s, std::strlen(s));
    return w;
}

// Lets a case join its head words, its text and its values. Words is an alias of std::vector, so
// this operator is not found through its arguments; it has to be declared before the tables in the
// same namespace.
Words operator+(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CmdBuffer is shared state and takes no context to read, so this sees whatever was staged last.
// Its count is in bytes and must be a multiple of four: the vector is sized by the rounded-down
// words, the copy by the bytes. Reading leaves the count as it is.
Words stagedWords() {
    Words w(CmdBuffer_Count() / 4);
    std::memcpy(w.data(), CmdBuffer_Data(), CmdBuffer_Count());
    return w;
}

// Runs one encoder on the given generation and returns what it staged. The bytes a string leaves
// unwritten are zeroed beforehand, so they compare as the zero fill of str().
Words stagedBy(ChipGeneration generation, Call call) {
    // Comes before the call because encoders go by the generation that is current when they run.
    // The setting outlives this function, which is why each case brings its own.
    DisplaySettings::instance().setChipGeneration(generation);
    Gpu_Hal_Context_t host{};
    CmdBuffer_SetCount(0);
    for (uint32_t i = 0; i < CMD_BUFFER_SIZE / 4; ++i)
        CmdBuffer_WriteWord(&host, 0);
    // Only the count goes back; the zeros stay in the buffer. Without this the encoder would start
    // behind a full buffer.
    CmdBuffer_SetCount(0);
    call(&host);
    return stagedWords();
}

struct StagedCase {
    const char* label;
    ChipGeneration generation;
    // A plain function pointer: the generic lambdas in the tables convert to it only while they
    // capture nothing, and their auto parameter is then deduced as the context pointer.
    Call call;
    // The command word first, then the arguments in order. Two 16-bit arguments share a word, the
    // first in the lower half: Button at x 10 and y -20 gives 0xFFEC000A, since -20 is 0xFFEC and
    // 10 is 0x000A.
    Words words;
};

void PrintTo(const StagedCase& c, std::ostream* os) {
    *os << c.label;
}

// One body for the three tables below. Their prefixes Shared, Format and Later keep the full names
// apart where labels recur, as Button and Toggle do.
class Staged : public testing::TestWithParam<StagedCase> {};

TEST_P(Staged, WordsAndLength) {
    const StagedCase& c = GetParam();
    const Words got = stagedBy(c.generation, c.call);
    EXPECT_EQ(got, c.words);
    // Every command is whole words; its length is what the count advanced by.
    EXPECT_EQ(CmdBuffer_Count(), 4 * c.words.size());
}

// The label becomes part of the test name, so it may hold letters, digits and underscores only and
// must be unique within its table.
std::string label(const testing::TestParamInfo<StagedCase>& info) {
    return info.param.label;
}

// ---- Commands of every generation, on EVE_1 ---------------------------------------------------

const StagedCase sharedCommands[] = {
    {"Append", EVE_1, [](auto h) { Gpu_CoCmd_Append(h, 0x1000, 64); }, {cmd(0x1E), 0x1000, 64}},
    {"BgColor", EVE_1, [](auto h) { Gpu_CoCmd_BgColor(h, 0x402000); }, {cmd(0x09), 0x402000}},
    {"BitmapTransform",
     EVE_1,
     [](auto h) { Gpu_CoCmd_BitmapTransform(h, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12, 0xFFFF); },
     {cmd(0x21), 0xFFFFFFFF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFFFFF4, 0x0000FFFF}},
    {"Button", EVE_1, [](auto h) { Gpu_CoCmd_Button(h, 10, -20, 100, 40, 28, 0x0400, "OK"); },
     Words{cmd(0x0D), 0xFFEC000A, 0x00280064, 0x0400001C} + str("OK")},
    {"Clock",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Clock(h, 240, 136, 100, 0x2000, 10, 9, 30, 500); },
     {cmd(0x14), 0x008800F0, 0x20000064, 0x0009000A, 0x01F4001E}},
    {"ColdStart", EVE_1, [](auto h) { Gpu_CoCmd_ColdStart(h); }, {cmd(0x32)}},
    // A negative first half does not spill into the second; a lone uint16_t is zero-extended.
    {"Dial",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Dial(h, -5, 10, 50, 0, 0xFFFF); },
     {cmd(0x2D), 0x000AFFFB, 0x00000032, 0x0000FFFF}},
    {"DlStart", EVE_1, [](auto h) { Gpu_CoCmd_DlStart(h); }, {cmd(0x00)}},
    {"FgColor", EVE_1, [](auto h) { Gpu_CoCmd_FgColor(h, 0xFF0000); }, {cmd(0x0A), 0xFF0000}},
    {"Gauge",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Gauge(h, 100, 100, 80, 0x4000, 4, 2, 35, 100); },
     {cmd(0x13), 0x00640064, 0x40000050, 0x00020004, 0x00640023}},
    {"GetMatrix",
     EVE_1,
     [](auto h) { Gpu_CoCmd_GetMatrix(h, 1, -2, 3, -4, 5, -6); },
     {cmd(0x33), 1, 0xFFFFFFFE, 3, 0xFFFFFFFC, 5, 0xFFFFFFFA}},
    {"GetProps",
     EVE_1,
     [](auto h) { Gpu_CoCmd_GetProps(h, 0x100, 0x200, 0x300); },
     {cmd(0x25), 0x100, 0x200, 0x300}},
    {"GetPtr", EVE_1, [](auto h) { Gpu_CoCmd_GetPtr(h, 0); }, {cmd(0x23), 0}},
    {"GradColor", EVE_1, [](auto h) { Gpu_CoCmd_GradColor(h, 0x808080); }, {cmd(0x34), 0x808080}},
    {"Gradient",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Gradient(h, 0, 0, 0xFF, -1, 272, 0xFF0000); },
     {cmd(0x0B), 0, 0xFF, 0x0110FFFF, 0xFF0000}},
    {"Inflate", EVE_1, [](auto h) { Gpu_CoCmd_Inflate(h, 0x2000); }, {cmd(0x22), 0x2000}},
    {"Interrupt", EVE_1, [](auto h) { Gpu_CoCmd_Interrupt(h, 5); }, {cmd(0x02), 5}},
    {"KeysThreeCharacters",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Keys(h, 0, 0, 320, 30, 26, 0, "abc"); },
     {cmd(0x0E), 0, 0x001E0140, 0x0000001A, 0x00636261}},
    // Keys has no format values: a conversion with the format bit set on EVE_3 sends none.
    {"KeysIgnoresFormat", EVE_3, [](auto h) { Gpu_CoCmd_Keys(h, 0, 0, 320, 30, 26, 0x1000, "%d"); },
     Words{cmd(0x0E), 0, 0x001E0140, 0x1000001A} + str("%d")},
    {"LoadIdentity", EVE_1, [](auto h) { Gpu_CoCmd_LoadIdentity(h); }, {cmd(0x26)}},
    {"LoadImage", EVE_1, [](auto h) { Gpu_CoCmd_LoadImage(h, 0x4000, 2); }, {cmd(0x24), 0x4000, 2}},
    {"Logo", EVE_1, [](auto h) { Gpu_CoCmd_Logo(h); }, {cmd(0x31)}},
    {"MemCpy",
     EVE_1,
     [](auto h) { Gpu_CoCmd_MemCpy(h, 4, 0x302614, 4); },
     {cmd(0x1D), 4, 0x302614, 4}},
    {"MemCrc", EVE_1, [](auto h) { Gpu_CoCmd_MemCrc(h, 0, 1024, 0); }, {cmd(0x18), 0, 1024, 0}},
    {"MemSet",
     EVE_1,
     [](auto h) { Gpu_CoCmd_MemSet(h, 0x100, 0xAB, 16); },
     {cmd(0x1B), 0x100, 0xAB, 16}},
    {"MemWrite", EVE_1, [](auto h) { Gpu_CoCmd_MemWrite(h, 0x100, 8); }, {cmd(0x1A), 0x100, 8}},
    {"MemZero", EVE_1, [](auto h) { Gpu_CoCmd_MemZero(h, 0, 256); }, {cmd(0x1C), 0, 256}},
    {"Number",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Number(h, 20, 60, 31, 0x100, -42); },
     {cmd(0x2E), 0x003C0014, 0x0100001F, 0xFFFFFFD6}},
    {"Progress",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Progress(h, 10, 10, 200, 20, 0, 50, 65535); },
     {cmd(0x0F), 0x000A000A, 0x001400C8, 0x00320000, 0x0000FFFF}},
    {"RegReadResultSlotZero",
     EVE_1,
     [](auto h) { Gpu_CoCmd_RegRead(h, 0x302000); },
     {cmd(0x19), 0x302000, 0}},
    {"Rotate", EVE_1, [](auto h) { Gpu_CoCmd_Rotate(h, -8192); }, {cmd(0x29), 0xFFFFE000}},
    {"Scale",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Scale(h, 0x20000, -0x10000); },
     {cmd(0x28), 0x20000, 0xFFFF0000}},
    {"ScreenSaver", EVE_1, [](auto h) { Gpu_CoCmd_ScreenSaver(h); }, {cmd(0x2F)}},
    {"Scrollbar",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Scrollbar(h, 1, 2, 3, 4, 5, 6, 7, 8); },
     {cmd(0x11), 0x00020001, 0x00040003, 0x00060005, 0x00080007}},
    {"SetFont", EVE_1, [](auto h) { Gpu_CoCmd_SetFont(h, 7, 0x1000); }, {cmd(0x2B), 7, 0x1000}},
    {"SetMatrix", EVE_1, [](auto h) { Gpu_CoCmd_SetMatrix(h); }, {cmd(0x2A)}},
    {"Sketch",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Sketch(h, -1, 0, 480, 272, 0x1000, 0x8001); },
     {cmd(0x30), 0x0000FFFF, 0x011001E0, 0x1000, 0x00008001}},
    {"SliderRangeZeroExtended",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Slider(h, 10, 100, 200, 10, 0, 30, 65535); },
     {cmd(0x10), 0x0064000A, 0x000A00C8, 0x001E0000, 0x0000FFFF}},
    {"Snapshot", EVE_1, [](auto h) { Gpu_CoCmd_Snapshot(h, 0); }, {cmd(0x1F), 0}},
    {"Spinner",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Spinner(h, 240, 136, 0, 1); },
     {cmd(0x16), 0x008800F0, 0x00010000}},
    {"Stop", EVE_1, [](auto h) { Gpu_CoCmd_Stop(h); }, {cmd(0x17)}},
    {"Swap", EVE_1, [](auto h) { Gpu_CoCmd_Swap(h); }, {cmd(0x01)}},
    {"TextWellDone",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Text(h, 240, 136, 27, 0x0600, "Well Done!!"); },
     {cmd(0x0C), 0x008800F0, 0x0600001B, 0x6C6C6557, 0x6E6F4420, 0x00212165}},
    {"TextEmptyString",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0, ""); },
     {cmd(0x0C), 0, 0x0000001A, 0}},
    {"TextFourCharacters",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0, "abcd"); },
     {cmd(0x0C), 0, 0x0000001A, 0x64636261, 0}},
    {"Toggle", EVE_1, [](auto h) { Gpu_CoCmd_Toggle(h, 50, 60, 40, 27, 0, 65535, "on"); },
     Words{cmd(0x12), 0x003C0032, 0x001B0028, 0xFFFF0000} + str("on")},
    {"TouchTransform",
     EVE_1,
     [](auto h) { Gpu_CoCmd_TouchTransform(h, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x8000); },
     {cmd(0x20), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00008000}},
    // The one sign-extended lone half.
    {"TrackTagSignExtended",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Track(h, 10, 20, 30, 40, -1); },
     {cmd(0x2C), 0x0014000A, 0x0028001E, 0xFFFFFFFF}},
    {"TrackPositiveTag",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Track(h, -10, 20, 30, 40, 0x7FFF); },
     {cmd(0x2C), 0x0014FFF6, 0x0028001E, 0x00007FFF}},
    {"Translate",
     EVE_1,
     [](auto h) { Gpu_CoCmd_Translate(h, -10 * 65536, 5 * 65536); },
     {cmd(0x27), 0xFFF60000, 0x00050000}},
};
// KeysThreeCharacters and the three Text cases spell their characters out as literal words instead
// of using str, so an error in str cannot hide one in the encoder. Negative 32-bit arguments show
// as two's complement, Rotate by -8192 as 0xFFFFE000. RegRead is given an address alone, yet a
// zero word for the result follows it.
INSTANTIATE_TEST_SUITE_P(Shared, Staged, testing::ValuesIn(sharedCommands), label);

// ---- Format values: EVE_3 only, only with the option, one per conversion -----------------------

constexpr uint32_t textHead = 0x0000001A;       // font 26, options 0
constexpr uint32_t textFormatHead = 0x1000001A; // font 26, "__OPT_FORMAT" (0x1000 on EVE_3)

// The values come after the padded text, and the conversions in the text, not the length of the
// list, say how many are sent. A lone percent at the end counts as one, so "100%" sends 7, while
// "%%" sends none. Toggle differs in layout: its font shares a word with the width, 0x001A0003,
// and its options share the next with the state.
const StagedCase formatValues[] = {
    {"LoadPercent", EVE_3, [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "Load %d%%", {42}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("Load %d%%") + Words{42}},
    {"TrailingPercent", EVE_3, [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "100%", {7}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("100%") + Words{7}},
    {"LiteralPercentOnly", EVE_3, [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%%", {7}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("%%")},
    {"WithoutOption", EVE_3, [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0, "%d", {7}); },
     Words{cmd(0x0C), 0, textHead} + str("%d")},
    // The same bit on older generations: nothing sent, the option kept, "__OPT_FORMAT" (absent
    // from their tables) never looked up.
    {"Eve1KeepsBitSendsNothing", EVE_1,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%d", {7}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("%d")},
    {"Eve2KeepsBitSendsNothing", EVE_2,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%d", {7}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("%d")},
    {"SurplusValuesIgnored", EVE_3,
     [](auto h) {
         // Two conversions, so 12 and 5 go out and 99 is dropped. The seven characters and their
         // terminator fill exactly two words before them.
         Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%d:%02d", {12, 5, 99});
     },
     Words{cmd(0x0C), 0, textFormatHead} + str("%d:%02d") + Words{12, 5}},
    {"MissingValuesSentAsZero", EVE_3,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%d/%d", {3}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("%d/%d") + Words{3, 0}},
    {"ValuesAreWholeWords", EVE_3,
     [](auto h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%d", {0xFFFFFFFF}); },
     Words{cmd(0x0C), 0, textFormatHead} + str("%d") + Words{0xFFFFFFFF}},
    {"Button", EVE_3,
     [](auto h) {
         Gpu_CoCmd_Button(h, 1, 2, 3, 4, 26, 0x1000, "%s=%d", {0x100, 9});
     },
     Words{cmd(0x0D), 0x00020001, 0x00040003, textFormatHead} + str("%s=%d") + Words{0x100, 9}},
    {"Toggle", EVE_3, [](auto h) { Gpu_CoCmd_Toggle(h, 1, 2, 3, 26, 0x1000, 0, "%d", {5}); },
     Words{cmd(0x12), 0x00020001, 0x001A0003, 0x00001000} + str("%d") + Words{5}},
};
INSTANTIATE_TEST_SUITE_P(Format, Staged, testing::ValuesIn(formatValues), label);

// ---- Later generations ------------------------------------------------------------------------

const StagedCase laterCommands[] = {
    {"SetBitmap",
     EVE_2,
     [](auto h) { Gpu_CoCmd_SetBitmap(h, 0x1000, 7, 64, 32); },
     {cmd(0x43), 0x00001000, 0x00400007, 0x00000020}},
    {"SetScratch", EVE_2, [](auto h) { Gpu_CoCmd_SetScratch(h, 15); }, {cmd(0x3C), 15}},
    {"VideoStart", EVE_2, [](auto h) { Gpu_CoCmd_VideoStart(h); }, {cmd(0x40)}},
    {"SetBase", EVE_2, [](auto h) { Gpu_CoCmd_SetBase(h, 16); }, {cmd(0x38), 16}},
    {"VideoFrame",
     EVE_2,
     [](auto h) { Gpu_CoCmd_VideoFrame(h, 0x1000, 0x2000); },
     {cmd(0x41), 0x1000, 0x2000}},
    {"RomFont", EVE_2, [](auto h) { Gpu_CoCmd_RomFont(h, 1, 34); }, {cmd(0x3F), 1, 34}},
    {"PlayVideo", EVE_2, [](auto h) { Gpu_CoCmd_PlayVideo(h, 8); }, {cmd(0x3A), 8}},
    {"Sync", EVE_2, [](auto h) { Gpu_CoCmd_Sync(h); }, {cmd(0x42)}},
    {"Int_RAMShared", EVE_2, [](auto h) { Gpu_CoCmd_Int_RAMShared(h, 1); }, {cmd(0x3D), 1}},
    {"Int_SWLoadImage",
     EVE_2,
     [](auto h) { Gpu_CoCmd_Int_SWLoadImage(h, 2, 3); },
     {cmd(0x3E), 2, 3}},
    {"MediaFifo",
     EVE_2,
     [](auto h) { Gpu_CoCmd_MediaFifo(h, 0xF0000, 0x10000); },
     {cmd(0x39), 0xF0000, 0x10000}},
    {"Snapshot2",
     EVE_2,
     [](auto h) { Gpu_CoCmd_Snapshot2(h, 0x20, 0x1000, -10, 20, 100, 50); },
     {cmd(0x37), 0x20, 0x1000, 0x0014FFF6, 0x00320064}},
    {"SetFont2",
     EVE_2,
     [](auto h) { Gpu_CoCmd_SetFont2(h, 1, 0x1000, 32); },
     {cmd(0x3B), 1, 0x1000, 32}},
    {"SetRotate", EVE_2, [](auto h) { Gpu_CoCmd_SetRotate(h, 2); }, {cmd(0x36), 2}},
    {"SyncOnEve3", EVE_3, [](auto h) { Gpu_CoCmd_Sync(h); }, {cmd(0x42)}},
    {"VideoStartF", EVE_3, [](auto h) { Gpu_CoCmd_VideoStartF(h); }, {cmd(0x5F)}},
    {"FillWidth", EVE_3, [](auto h) { Gpu_CoCmd_FillWidth(h, 100); }, {cmd(0x58), 100}},
    {"Nop", EVE_3, [](auto h) { Gpu_CoCmd_Nop(h); }, {cmd(0x5B)}},
    {"GetPoint",
     EVE_3,
     [](auto h) { Gpu_CoCmd_GetPoint(h, -3, 4, 0x10000, 0x20000); },
     {cmd(0x08), 0x0004FFFD, 0x10000, 0x20000}},
    {"Inflate2",
     EVE_3,
     [](auto h) { Gpu_CoCmd_Inflate2(h, 0x100, 0x40); },
     {cmd(0x50), 0x100, 0x40}},
    {"RotateAround",
     EVE_3,
     [](auto h) { Gpu_CoCmd_RotateAround(h, 100, 50, 8192, -65536); },
     {cmd(0x51), 100, 50, 8192, 0xFFFF0000}},
    {"FlashErase", EVE_3, [](auto h) { Gpu_CoCmd_FlashErase(h); }, {cmd(0x44)}},
    {"FlashWrite",
     EVE_3,
     [](auto h) { Gpu_CoCmd_FlashWrite(h, 0x1000, 256); },
     {cmd(0x45), 0x1000, 256}},
    {"FlashUpdate",
     EVE_3,
     [](auto h) { Gpu_CoCmd_FlashUpdate(h, 0, 0x1000, 4096); },
     {cmd(0x47), 0, 0x1000, 4096}},
    {"FlashRead",
     EVE_3,
     [](auto h) { Gpu_CoCmd_FlashRead(h, 0, 4096, 64); },
     {cmd(0x46), 0, 4096, 64}},
    {"FlashSource", EVE_3, [](auto h) { Gpu_CoCmd_FlashSource(h, 0x800); }, {cmd(0x4E), 0x800}},
    {"FlashSpiTx", EVE_3, [](auto h) { Gpu_CoCmd_FlashSpiTx(h, 4); }, {cmd(0x4C), 4}},
    {"FlashFast", EVE_3, [](auto h) { Gpu_CoCmd_FlashFast(h, 0); }, {cmd(0x4A), 0}},
    {"FlashSpiRx", EVE_3, [](auto h) { Gpu_CoCmd_FlashSpiRx(h, 0x100, 4); }, {cmd(0x4D), 0x100, 4}},
    {"FlashAttach", EVE_3, [](auto h) { Gpu_CoCmd_FlashAttach(h); }, {cmd(0x49)}},
    {"FlashDetach", EVE_3, [](auto h) { Gpu_CoCmd_FlashDetach(h); }, {cmd(0x48)}},
    {"FlashSpiDesel", EVE_3, [](auto h) { Gpu_CoCmd_FlashSpiDesel(h); }, {cmd(0x4B)}},
    {"ClearCache", EVE_3, [](auto h) { Gpu_CoCmd_ClearCache(h); }, {cmd(0x4F)}},
    {"Int_RamShared", EVE_3, [](auto h) { Gpu_CoCmd_Int_RamShared(h, 7); }, {cmd(0x3D), 7}},
    {"Sha1", EVE_3, [](auto h) { Gpu_CoCmd_Sha1(h, 0, 64, 0x100); }, {cmd(0x5C), 0, 64, 0x100}},
    {"ResetFonts", EVE_3, [](auto h) { Gpu_CoCmd_ResetFonts(h); }, {cmd(0x52)}},
    {"AnimStart",
     EVE_3,
     [](auto h) { Gpu_CoCmd_AnimStart(h, -1, 0x1000, 1); },
     {cmd(0x53), 0xFFFFFFFF, 0x1000, 1}},
    {"GradientA",
     EVE_3,
     [](auto h) { Gpu_CoCmd_GradientA(h, 0, 0, 0x80FF0000, 480, 272, 0xFF0000FF); },
     {cmd(0x57), 0, 0x80FF0000, 0x011001E0, 0xFF0000FF}},
    {"AnimStop", EVE_3, [](auto h) { Gpu_CoCmd_AnimStop(h, 3); }, {cmd(0x54), 3}},
    {"AnimXY", EVE_3, [](auto h) { Gpu_CoCmd_AnimXY(h, 2, -10, 20); }, {cmd(0x55), 2, 0x0014FFF6}},
    {"AnimDraw", EVE_3, [](auto h) { Gpu_CoCmd_AnimDraw(h, -1); }, {cmd(0x56), 0xFFFFFFFF}},
    {"AnimFrame",
     EVE_3,
     [](auto h) { Gpu_CoCmd_AnimFrame(h, 240, 136, 0x2000, 5); },
     {cmd(0x5A), 0x008800F0, 0x2000, 5}},
    {"AppendF", EVE_3, [](auto h) { Gpu_CoCmd_AppendF(h, 0x100, 64); }, {cmd(0x59), 0x100, 64}},
    {"FlashWriteExtNoData",
     EVE_3,
     [](auto h) { Gpu_CoCmd_FlashWriteExt(h, 0x1000, 0, nullptr); },
     {cmd(0x45), 0x1000, 0}},
};
// Int_RAMShared and Int_RamShared are two encoders whose names differ only in case, one run here
// on EVE_2 and the other on EVE_3; both give code 0x3D. FlashWriteExt shares code 0x45 with
// FlashWrite, and with a length of 0 it stages just the three head words and accepts a null
// pointer. An argument left without a partner fills a word of its own: SetBitmap packs 7 and 64 as
// 0x00400007, then 32 as 0x00000020.
INSTANTIATE_TEST_SUITE_P(Later, Staged, testing::ValuesIn(laterCommands), label);

// ---- FlashWriteExt data words -----------------------------------------------------------------

uint8_t* flashData; // what the encoder calls below write

// Three head words, code, address and length, and 256 / 4 = 64 data words make 67.
TEST(FlashWriteExt, FullBlockIsSixtySevenWords) {
    std::vector<uint8_t> data(256);
    // Each byte holds its own index, so the words checked below tell which bytes they were taken
    // from.
    for (int i = 0; i < 256; ++i)
        data[i] = uint8_t(i);
    // Passed through the global because the lambda may not capture. The pointer is good only while
    // data lives, so a test sets it anew before staging.
    flashData = data.data();
    const Words got =
        stagedBy(EVE_3, [](auto h) { Gpu_CoCmd_FlashWriteExt(h, 0x2000, 256, flashData); });
    ASSERT_EQ(got.size(), 67u);
    EXPECT_EQ(got[0], cmd(0x45));
    EXPECT_EQ(got[1], 0x2000u);
    EXPECT_EQ(got[2], 256u);
    EXPECT_EQ(got[3], 0x03020100u);
    // The last four bytes, 252 to 255, with the first of them lowest: the data begins at word 3
    // and ends at 3 + 63.
    EXPECT_EQ(got[66], 0xFFFEFDFCu);
}

// The caller's buffer ends at num: the bytes past it in the last word are 0xFF and never read
// (an over-read here shows under AddressSanitizer).
TEST(FlashWriteExt, PartialLastWordFilledWithFF) {
    // Exactly six bytes on the heap, with no spare room behind them for a whole-word read to land
    // in unnoticed.
    std::unique_ptr<uint8_t[]> data(new uint8_t[6]{1, 2, 3, 4, 5, 6});
    flashData = data.get();
    const Words got = stagedBy(EVE_3, [](auto h) { Gpu_CoCmd_FlashWriteExt(h, 0, 6, flashData); });
    // Bytes 5 and 6 fill the lower half of the last word and 0xFFFF the upper. The length word
    // stays 6, not rounded up to 8. The parentheses keep the commas in the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(got, (Words{cmd(0x45), 0, 6, 0x04030201, 0xFFFF0605}));
}

// ---- CmdBuffer capacity -----------------------------------------------------------------------

TEST(Staging, ThousandTwentyFourSwapsFillTheBufferExactly) {
    // Swap is one word, so 1024 of them come to 4096 bytes. The loop bound is a literal, so the
    // test also pins the size of the buffer.
    const Words got = stagedBy(EVE_1, [](auto h) {
        for (int i = 0; i < 1024; ++i)
            Gpu_CoCmd_Swap(h);
    });
    EXPECT_EQ(CmdBuffer_Count(), CMD_BUFFER_SIZE);
    EXPECT_EQ(got, Words(1024, cmd(0x01)));
}

// ---- COUNT_ARGS -------------------------------------------------------------------------------

struct CountCase {
    // Owned text rather than a pointer, because some cases are built by repeated and would
    // otherwise dangle.
    std::string text;
    unsigned count;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << '"' << (c.text.size() > 16 ? c.text.substr(0, 16) + "..." : c.text) << '"';
}

class CountArgs : public testing::TestWithParam<CountCase> {};

TEST_P(CountArgs, CountsConversionsNotLiteralPercents) {
    DisplaySettings::instance().setChipGeneration(EVE_3);
    EXPECT_EQ(COUNT_ARGS(GetParam().text.c_str()), GetParam().count) << GetParam().text;
}

std::string repeated(const char* piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Percents are read from the left in pairs: in "%%%d" the first two are literal and the third
// opens a conversion, giving 1. In "100%" the last one has no partner and counts. 255 is the
// largest count that fits 8 bits; 257 comes out as 257 - 256 = 1.
INSTANTIATE_TEST_SUITE_P(
    Strings, CountArgs,
    testing::Values(CountCase{"", 0}, CountCase{"plain", 0}, CountCase{"%d", 1},
                    CountCase{"%5.2f", 1}, CountCase{"%s", 1}, CountCase{"%%", 0},
                    CountCase{"%%%d", 1}, CountCase{"%d%%", 1}, CountCase{"Load %d%%", 1},
                    CountCase{"100%", 1}, CountCase{"%%%%", 0}, CountCase{"%d %x %s", 3},
                    // An 8-bit count wraps.
                    CountCase{repeated("%d", 255), 255}, CountCase{repeated("%d", 257), 1}),
    [](const testing::TestParamInfo<CountCase>& info) {
        // The texts hold percents and blanks, which test names may not, and counts repeat; the
        // index makes the name unique, as in Case2Counts1 for "%d".
        return "Case" + std::to_string(info.index) + "Counts" + std::to_string(info.param.count);
    });

// ---- Display-list encoders --------------------------------------------------------------------

struct DlCase {
    const char* label;
    ChipGeneration generation;
    // A function to be called, not a finished word: the encoders read the generation when they
    // run, and the table is built before a test has set one.
    uint32_t (*encode)();
    uint32_t word;
};

void PrintTo(const DlCase& c, std::ostream* os) {
    *os << c.label;
}

class DisplayList : public testing::TestWithParam<DlCase> {};

TEST_P(DisplayList, Word) {
    DisplaySettings::instance().setChipGeneration(GetParam().generation);
    EXPECT_EQ(GetParam().encode(), GetParam().word);
}

// Field widths and positions can depend on the generation. SCISSOR_XY on EVE_1 keeps 9 bits of x,
// so 800 becomes 800 - 512 = 288, shifted by 9; on EVE_2 the full 800 is shifted by 11. Oversized
// arguments are cut to their field instead of spilling into the next: VERTEX_FORMAT(9) leaves 9 &
// 7 = 1. BITMAP_SWIZZLE gives each argument three bits, the first highest, so 2, 3, 4, 5 become
// 0x400 + 0xC0 + 0x20 + 5 = 0x4E5.
INSTANTIATE_TEST_SUITE_P(
    Encoders, DisplayList,
    testing::Values(
        DlCase{"BitmapSourceEve1", EVE_1, [] { return BITMAP_SOURCE(0x123456); }, 0x01023456},
        DlCase{"BitmapSourceEve2", EVE_2, [] { return BITMAP_SOURCE(0x123456); }, 0x01123456},
        DlCase{"BitmapSourceEve3", EVE_3, [] { return BITMAP_SOURCE(0xFFFFFFFF); }, 0x013FFFFF},
        DlCase{"BitmapSource2Flash", EVE_3, [] { return BITMAP_SOURCE2(1, 0x800000); }, 0x01800000},
        DlCase{"BitmapSource2Ram", EVE_3, [] { return BITMAP_SOURCE2(0, 0x7FFFFF); }, 0x017FFFFF},
        DlCase{"ScissorXYEve1", EVE_1, [] { return SCISSOR_XY(800, 480); }, 0x1B0241E0},
        DlCase{"ScissorXYEve2", EVE_2, [] { return SCISSOR_XY(800, 480); }, 0x1B1901E0},
        DlCase{"ScissorSizeEve1", EVE_1, [] { return SCISSOR_SIZE(800, 480); }, 0x1C0C81E0},
        DlCase{"ScissorSizeEve2", EVE_2, [] { return SCISSOR_SIZE(800, 480); }, 0x1C3201E0},
        DlCase{"ScissorSizeEve3", EVE_3, [] { return SCISSOR_SIZE(4095, 4096); }, 0x1CFFF000},
        DlCase{"VertexFormat", EVE_2, [] { return VERTEX_FORMAT(4); }, 0x27000004},
        DlCase{"VertexFormatMasked", EVE_3, [] { return VERTEX_FORMAT(9); }, 0x27000001},
        DlCase{"BitmapLayoutH", EVE_2, [] { return BITMAP_LAYOUT_H(1, 2); }, 0x28000006},
        DlCase{"BitmapSizeH", EVE_2, [] { return BITMAP_SIZE_H(3, 3); }, 0x2900000F},
        DlCase{"BitmapSizeHMasked", EVE_3, [] { return BITMAP_SIZE_H(7, 4); }, 0x2900000C},
        DlCase{"PaletteSource", EVE_2, [] { return PALETTE_SOURCE(0xFFC00001); }, 0x2A000001},
        DlCase{"VertexTranslateX", EVE_2, [] { return VERTEX_TRANSLATE_X(0xFFFFFFF0); },
               0x2B01FFF0},
        DlCase{"VertexTranslateY", EVE_3, [] { return VERTEX_TRANSLATE_Y(0x10); }, 0x2C000010},
        DlCase{"Nop", EVE_2, [] { return NOP(); }, 0x2D000000},
        DlCase{"BitmapExtFormat", EVE_3, [] { return BITMAP_EXT_FORMAT(0x193B0); }, 0x2E0093B0},
        DlCase{"BitmapSwizzle", EVE_3, [] { return BITMAP_SWIZZLE(2, 3, 4, 5); }, 0x2F0004E5},
        DlCase{"IntFrr", EVE_3, [] { return INT_FRR(); }, 0x30000000}),
    [](const testing::TestParamInfo<DlCase>& info) { return std::string(info.param.label); });

// The generation is read at every call, not remembered.
TEST(DisplayListGeneration, FollowsAReload) {
    // The same argument in both halves: EVE_1 cuts 0x123456 to 20 bits, EVE_3 keeps the leading 1.
    // A generation remembered from the first call would give the first word twice.
    DisplaySettings::instance().setChipGeneration(EVE_1);
    EXPECT_EQ(BITMAP_SOURCE(0x123456), 0x01023456u);
    DisplaySettings::instance().setChipGeneration(EVE_3);
    EXPECT_EQ(BITMAP_SOURCE(0x123456), 0x01123456u);
}

// The instructions laid out alike on every generation. The table is constexpr, so it also shows
// that each word can be named at compile time.
TEST(DisplayListShared, Words) {
    // No generation is set here, so the words must hold under whatever an earlier test left. Each
    // argument is cut to its field before it is placed: CLEAR_COLOR_RGB(0x1FF, 0, 0x100) keeps
    // 0xFF of red and 0 of blue. Negative values arrive as two's complement and lose their upper
    // bits; VERTEX2F keeps 15, so -16 becomes 0x7FF0. In the masked VERTEX2II case each argument
    // is one past its widest, and nothing but the instruction's own top bit remains.
    constexpr struct {
        const char* label;
        uint32_t got, word;
    } cases[] = {
        {"DISPLAY", DISPLAY(), 0x00000000},
        {"CLEAR_COLOR_RGB", CLEAR_COLOR_RGB(0x12, 0x34, 0x56), 0x02123456},
        {"CLEAR_COLOR_RGB masked", CLEAR_COLOR_RGB(0x1FF, 0, 0x100), 0x02FF0000},
        {"COLOR_RGB", COLOR_RGB(35, 31, 32), 0x04231F20},
        {"COLOR_RGB masked", COLOR_RGB(0, 0x1AB, 0), 0x0400AB00},
        {"BITMAP_HANDLE", BITMAP_HANDLE(15), 0x0500000F},
        {"BITMAP_HANDLE masked", BITMAP_HANDLE(33), 0x05000001},
        {"BITMAP_LAYOUT", BITMAP_LAYOUT(2, 37, 145), 0x07104A91},
        {"BITMAP_LAYOUT masked", BITMAP_LAYOUT(0x23, 0x401, 0x202), 0x07180202},
        {"BITMAP_SIZE", BITMAP_SIZE(1, 0, 1, 45, 87), 0x08145A57},
        {"BITMAP_SIZE masked", BITMAP_SIZE(2, 3, 0, 512, 513), 0x08080001},
        {"POINT_SIZE", POINT_SIZE(320), 0x0D000140},
        {"POINT_SIZE masked", POINT_SIZE(0x2005), 0x0D000005},
        {"COLOR_A", COLOR_A(0x80), 0x10000080},
        {"COLOR_A masked", COLOR_A(0x1FF), 0x100000FF},
        {"BITMAP_TRANSFORM_A", BITMAP_TRANSFORM_A(256), 0x15000100},
        {"BITMAP_TRANSFORM_A negative", BITMAP_TRANSFORM_A(uint32_t(-256)), 0x1501FF00},
        {"BITMAP_TRANSFORM_B", BITMAP_TRANSFORM_B(0xFFFFFFFF), 0x1601FFFF},
        {"BITMAP_TRANSFORM_C", BITMAP_TRANSFORM_C(uint32_t(-32768)), 0x17FF8000},
        {"BITMAP_TRANSFORM_D", BITMAP_TRANSFORM_D(0x12345), 0x18012345},
        {"BITMAP_TRANSFORM_E", BITMAP_TRANSFORM_E(0x20100), 0x19000100},
        {"BITMAP_TRANSFORM_F", BITMAP_TRANSFORM_F(0x01ABCDEF), 0x1AABCDEF},
        {"BEGIN", BEGIN(1), 0x1F000001},
        {"BEGIN masked", BEGIN(0x12), 0x1F000002},
        {"END", END(), 0x21000000},
        {"SAVE_CONTEXT", SAVE_CONTEXT(), 0x22000000},
        {"RESTORE_CONTEXT", RESTORE_CONTEXT(), 0x23000000},
        {"CLEAR all", CLEAR(1, 1, 1), 0x26000007},
        {"CLEAR colour", CLEAR(1, 0, 0), 0x26000004},
        {"CLEAR masked", CLEAR(2, 3, 0), 0x26000002},
        {"VERTEX2F", VERTEX2F(160, 320), 0x40500140},
        {"VERTEX2F negative", VERTEX2F(uint32_t(-16), uint32_t(-32)), 0x7FF87FE0},
        {"VERTEX2II", VERTEX2II(100, 200, 15, 3), 0x8C8C8783},
        {"VERTEX2II widest", VERTEX2II(511, 511, 31, 127), 0xBFFFFFFF},
        {"VERTEX2II masked", VERTEX2II(512, 512, 32, 128), 0x80000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.word) << c.label;
}

// ---- ASTC -------------------------------------------------------------------------------------

TEST(AstcFormat, FootprintsOnEve3) {
    DisplaySettings::instance().setChipGeneration(EVE_3);
    // Width comes before height: 5 by 4 has a format, 4 by 5 has none. A pair that is not a known
    // footprint, such as 12 by 8 or 0 by 0, answers 0 rather than the nearest one. The fourteen
    // known ones have consecutive codes, 0x93B0 to 0x93BD.
    const struct {
        uint16_t w, h;
        uint32_t format;
    } cases[] = {{4, 4, 0x93B0},   {5, 4, 0x93B1},   {5, 5, 0x93B2},  {6, 5, 0x93B3},
                 {6, 6, 0x93B4},   {8, 5, 0x93B5},   {8, 6, 0x93B6},  {8, 8, 0x93B7},
                 {10, 5, 0x93B8},  {10, 6, 0x93B9},  {10, 8, 0x93BA}, {10, 10, 0x93BB},
                 {12, 10, 0x93BC}, {12, 12, 0x93BD}, {4, 5, 0},       {0, 0, 0},
                 {12, 8, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Get_AstcFormat(c.w, c.h), c.format) << c.w << "x" << c.h;
}

// On older generations nothing is looked up: the ASTC names are absent from their tables, so a
// lookup would end the program.
TEST(AstcFormat, ZeroBeforeEve3) {
    for (ChipGeneration g : {EVE_1, EVE_2}) {
        DisplaySettings::instance().setChipGeneration(g);
        // Both footprints have a format on EVE_3, so the 0 comes from the generation and not from
        // the size.
        EXPECT_EQ(Get_AstcFormat(8, 8), 0u);
        EXPECT_EQ(Get_AstcFormat(4, 4), 0u);
    }
}

// Blocks are 16 bytes and are numbered along the rows of the source. The size is in bytes and is
// given apart from the dimensions, since some cases make it smaller or larger than the picture.
struct ReorderCase {
    uint16_t widthBlocks, heightBlocks;
    uint32_t size;
    std::vector<int> order; // source block written at each destination position
};

void PrintTo(const ReorderCase& c, std::ostream* os) {
    *os << c.widthBlocks << "x" << c.heightBlocks << " blocks, size " << c.size;
}

// The size is part of the name because 2x2 and 2x3 occur twice with different sizes.
std::string reorderName(const testing::TestParamInfo<ReorderCase>& info) {
    return std::to_string(info.param.widthBlocks) + "x" + std::to_string(info.param.heightBlocks) +
           "Size" + std::to_string(info.param.size);
}

class ReorderAstc : public testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderAstc, TileOrder) {
    const ReorderCase& c = GetParam();
    // Each source block is filled with its own index; the destination starts as 0xEE to show how
    // far it was written.
    std::vector<uint8_t> src(std::max<uint32_t>(c.size, c.widthBlocks * c.heightBlocks * 16u));
    // Block numbers stay far below 0xEE, as no case has more than nine source blocks, so a copied
    // block is never taken for untouched destination.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i / 16);
    // Two spare blocks behind the source length, so that writing too much shows as extra entries
    // in the order instead of running off the end.
    std::vector<uint8_t> dst(src.size() + 32, 0xEE);
    Gpu_CoCmd_ReorderAstcBlocks(src.data(), c.widthBlocks, c.heightBlocks, c.size, dst.data());
    std::vector<int> order;
    // Stops at the first block still holding 0xEE, or at the end of the buffer; the first byte of
    // a block decides.
    for (size_t b = 0; b * 16 < dst.size() && dst[b * 16] != 0xEE; ++b) {
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(dst[b * 16 + i], dst[b * 16]) << "block " << b << " is not one whole block";
        order.push_back(dst[b * 16]);
    }
    EXPECT_EQ(order, c.order);
}

// Rows are taken in pairs and the columns snake down, then up: 2x2 with source rows 0 1 and 2 3
// gives 0, 2, 3, 1. An odd last column goes down, as 2, 5 in 3x2. With an odd height, what is left
// after the pairs is copied in source order up to the size, even beyond the picture: 2x3 with size
// 128 ends in 6, 7. With an even height a surplus stays unwritten: 2x2 with size 96 writes four
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ReorderAstc,
    testing::Values(ReorderCase{2, 2, 64, {0, 2, 3, 1}}, ReorderCase{3, 2, 96, {0, 3, 4, 1, 2, 5}},
                    ReorderCase{3, 3, 144, {0, 3, 4, 1, 2, 5, 6, 7, 8}},
                    ReorderCase{2, 3, 128, {0, 2, 3, 1, 4, 5, 6, 7}},
                    ReorderCase{2, 3, 64, {0, 2, 3, 1}}, ReorderCase{2, 2, 96, {0, 2, 3, 1}},
                    ReorderCase{4, 1, 64, {0, 1, 2, 3}}, ReorderCase{1, 1, 48, {0, 1, 2}}),
    reorderName);

} // namespace
