/*
 * Turns C++ calls into command words for the coprocessor of EVE display controllers. An encoder
 * packs its arguments into 32-bit words and hands them to stage with the command's name and any
 * string, format values or raw bytes; stage looks up the code and writes it all to CmdBuffer. The
 * flash helpers and Set_GpuClock build on these encoders: they stage, flush, wait and then read
 * registers or chip memory, so order matters there. Between calls the code relies on the clock
 * sample selector kept here and on the layer's buffer, ring pointer and wait limit. Block
 * reordering and the ASTC lookup send no command.
 */
#include "CoPro_Cmds.h"

#include "displaysettings.h"
#include "eve_check.h"
#include "internal/eve_layer_internal.h"

#include <cstring>
#include <span>

// Expanded inside each encoder, so that the report names the encoder rather than a helper.
#define REQUIRE_EVE2_OR_EVE3() EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3")
// The string literal is a non-null pointer, so it never changes the outcome: EVE3 alone decides,
// and the text merely travels with the condition.
#define REQUIRE_EVE3() EVE_CHECK(EVE3 && "This function worked only on EVE3 device")

namespace {

// Two 16-bit arguments sharing a word, first in the low half; each keeps its own 16 bits.
uint32_t pair(uint16_t low, uint16_t high) {
    // The high half is widened before the shift because a bare uint16_t would be promoted to
    // signed int. Signed arguments arrive in two's complement, so pair(-10, 20) gives 0x0014FFF6
    // and the sign of the first cannot spill into the second.
    return low | uint32_t(high) << 16;
}
// For an unsigned 16-bit argument that has a word to itself: 0xFFFF is sent as 0x0000FFFF.
uint32_t zeroExtended(uint16_t value) {
    return value;
}
// Widening while still signed copies the sign into the upper half: -1 becomes 0xFFFFFFFF, where
// zeroExtended would send 0x0000FFFF.
uint32_t signExtended(int16_t value) {
    return uint32_t(int32_t(value));
}
// Keeps the bit pattern, so -5 becomes 0xFFFFFFFB. The explicit conversion is needed because a
// braced list of uint32_t does not accept a non-constant int32_t.
uint32_t word(int32_t value) {
    return uint32_t(value);
}

// What a command carries after its argument words.
struct Tail {
    const char* text = nullptr;            // NUL-terminated, filled to a word boundary
    // The span only refers to the values, so their storage must live until stage returns.
    std::span<const uint32_t> values = {}; // format values, one word each
    const uint8_t* bytes = nullptr;        // raw data, packed into words
    // Counted in bytes before padding; while it is 0, bytes is never dereferenced and may stay
    // null.
    uint32_t byteCount = 0;
};

// The size of the string with its NUL, rounded up to whole words: "abc" takes 4 bytes, "abcd"
// takes 8, and an empty string still takes 4.
uint32_t stringBytes(const char* s) {
    return (uint32_t(std::strlen(s)) + 1 + 3) & ~3u;
}

// The byte count of a whole command, where the 1 stands for the code word. A button labelled "OK"
// without values has three argument words, so 4 * (1 + 3) + 4 = 20. The sum must match what stage
// writes, so a new kind of tail has to be added in both places.
uint32_t commandLength(size_t argumentWords, const Tail& tail) {
    uint32_t length = 4 * uint32_t(1 + argumentWords + tail.values.size());
    // A null text means that the command has no string at all, which differs from an empty one.
    if (tail.text)
        length += stringBytes(tail.text);
    // Raw data counts as whole words because writeDataWords pads it: 6 bytes add 8.
    return length + ((tail.byteCount + 3) & ~3u);
}

// Data words, least significant byte first; a last partial word is filled with 0xFF so that no
// byte past the end of the caller's data is read.
void writeDataWords(Gpu_Hal_Context_t* phost, const uint8_t* bytes, uint32_t count) {
    // With a count of 0 the body never runs, which lets stage call this for every command, with or
    // without data.
    for (uint32_t offset = 0; offset < count; offset += 4) {
        // Starting from all ones makes the padding come by itself, since the inner loop replaces
        // only the bytes that exist. Six bytes 01 02 03 04 05 06 give 0x04030201 and then
        // 0xFFFF0605.
        uint32_t value = 0xFFFFFFFFu;
        // Compares the distance left, which cannot underflow because offset is below count here.
        const uint32_t take = count - offset < 4 ? count - offset : 4;
        for (uint32_t i = 0; i < take; ++i)
            value = (value & ~(0xFFu << (8 * i))) | uint32_t(bytes[offset + i]) << (8 * i);
        // The word is passed by value, so the caller's bytes are no longer needed once this
        // function has returned.
        CmdBuffer_WriteWord(phost, value);
    }
}

// The one place that writes a command: length, a fresh lookup of the code, the argument words,
// then the string, the format values or the data.
void stage(Gpu_Hal_Context_t* phost, const char* name, std::initializer_list<uint32_t> words,
           const Tail& tail = {}) {
    // Computed once, so that both hooks are given the same length.
    const uint32_t length = commandLength(words.size(), tail);
    Gpu_CoCmd_BeginCommand(phost, length);
    CmdBuffer_WriteWord(phost, DisplaySettings::instance()[name]);
    // The words go out in list order, so the order in an encoder's braces is the order of the
    // command's arguments.
    for (uint32_t w : words)
        CmdBuffer_WriteWord(phost, w);
    if (tail.text)
        CmdBuffer_WriteString(phost, tail.text);
    // Format values come after the padded string, never before it; commands without them have an
    // empty span here.
    for (uint32_t v : tail.values)
        CmdBuffer_WriteWord(phost, v);
    writeDataWords(phost, tail.bytes, tail.byteCount);
    Gpu_CoCmd_EndCommand(phost, length);
}

// Room for as many values as COUNT_ARGS can count, without allocating. More conversions than
// values given send 0 for the missing ones, so the command keeps the length that the coprocessor
// will consume.
struct FormatValues {
    // COUNT_ARGS returns a uint8_t, so count is at most 255 and indexing cannot pass the end.
    // Entries from count upwards stay uninitialised and must not be read.
    uint32_t words[256];
    uint32_t count;
};

// "__OPT_FORMAT" exists only in the EVE_3 table, so it is not looked up elsewhere.
std::span<const uint32_t> formatValues(uint16_t options, const char* s,
                                       std::initializer_list<uint32_t> given, FormatValues& out) {
    // Stays 0 unless the format option applies, which gives an empty span whatever values the
    // caller passed.
    out.count = 0;
    if (DisplaySettings::instance().chipGeneration() == EVE_3 &&
        (options & DisplaySettings::instance()["__OPT_FORMAT"]) != 0)
        out.count = COUNT_ARGS(s);
    // The number of conversions in the string decides how many words are sent, not the number of
    // values given. For "%d/%d" with {5} the words are 5 and 0; with {5, 6, 7} the 7 is dropped.
    auto it = given.begin();
    for (uint32_t i = 0; i < out.count; ++i)
        out.words[i] = it != given.end() ? *it++ : 0;
    // The span points into out, which is why each encoder keeps its FormatValues as a local until
    // stage has finished.
    return {out.words, out.count};
}

} // namespace

// stage calls this before the first word of each command and Gpu_CoCmd_EndCommand after the last
// one, with an equal length.
void Gpu_CoCmd_BeginCommand(Gpu_Hal_Context_t*, uint32_t) {}
void Gpu_CoCmd_EndCommand(Gpu_Hal_Context_t*, uint32_t) {}

// Walks from one percent sign to the next without parsing the conversions, so flags, widths and
// letters make no difference. "%d%% %s" gives 2. A lone percent sign at the end counts as one,
// since the NUL after it is not a percent sign.
uint8_t COUNT_ARGS(const char* s) {
    REQUIRE_EVE3();
    uint8_t count = 0;
    for (const char* p = std::strchr(s, '%'); p; p = std::strchr(p, '%')) {
        // Both characters of the pair are skipped; stepping over only one would count the second
        // as a conversion.
        if (p[1] == '%') {
            p += 2;
        } else {
            // The count wraps from 255 to 0, as it is 8 bits wide.
            ++count;
            ++p;
        }
    }
    return count;
}

// ---- Commands of every generation -------------------------------------------------------------

void Gpu_CoCmd_Append(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    stage(phost, "__CMD_APPEND", {ptr, num});
}

void Gpu_CoCmd_BgColor(Gpu_Hal_Context_t* phost, uint32_t c) {
    stage(phost, "__CMD_BGCOLOR", {c});
}

// The twelve coordinates take a full word each because they are 16.16 values. Only result is 16
// bits wide, and it still fills a word of its own, so the command is 14 words long with its code.
void Gpu_CoCmd_BitmapTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                               int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2,
                               uint16_t result) {
    stage(phost, "__CMD_BITMAP_TRANSFORM",
          {word(x0), word(y0), word(x1), word(y1), word(x2), word(y2), word(tx0), word(ty0),
           word(tx1), word(ty1), word(tx2), word(ty2), zeroExtended(result)});
}

void Gpu_CoCmd_Button(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      int16_t font, uint16_t options, const char* s,
                      std::initializer_list<uint32_t> values) {
    // Left uninitialised on purpose of cost: formatValues sets count and as many words as it
    // reports.
    FormatValues format;
    const auto sent = formatValues(options, s, values, format);
    stage(phost, "__CMD_BUTTON", {pair(x, y), pair(w, h), pair(font, options)},
          {.text = s, .values = sent});
}

void Gpu_CoCmd_Calibrate(Gpu_Hal_Context_t* phost, uint32_t result) {
    stage(phost, "__CMD_CALIBRATE", {result});
}

// Eight 16-bit arguments fill four words in pairs, so inserting or removing one would shift the
// halves of those after it.
void Gpu_CoCmd_Clock(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t h, uint16_t m, uint16_t s, uint16_t ms) {
    stage(phost, "__CMD_CLOCK", {pair(x, y), pair(r, options), pair(h, m), pair(s, ms)});
}

void Gpu_CoCmd_ColdStart(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_COLDSTART", {});
}

void Gpu_CoCmd_Dial(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                    uint16_t val) {
    stage(phost, "__CMD_DIAL", {pair(x, y), pair(r, options), zeroExtended(val)});
}

void Gpu_CoCmd_DlStart(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_DLSTART", {});
}

void Gpu_CoCmd_FgColor(Gpu_Hal_Context_t* phost, uint32_t c) {
    stage(phost, "__CMD_FGCOLOR", {c});
}

void Gpu_CoCmd_Gauge(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t major, uint16_t minor, uint16_t val, uint16_t range) {
    stage(phost, "__CMD_GAUGE",
          {pair(x, y), pair(r, options), pair(major, minor), pair(val, range)});
}

// The six arguments only reserve places in the command; the values passed do not affect the
// matrix.
void Gpu_CoCmd_GetMatrix(Gpu_Hal_Context_t* phost, int32_t a, int32_t b, int32_t c, int32_t d,
                         int32_t e, int32_t f) {
    stage(phost, "__CMD_GETMATRIX", {word(a), word(b), word(c), word(d), word(e), word(f)});
}

void Gpu_CoCmd_GetProps(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t w, uint32_t h) {
    stage(phost, "__CMD_GETPROPS", {ptr, w, h});
}

void Gpu_CoCmd_GetPtr(Gpu_Hal_Context_t* phost, uint32_t result) {
    stage(phost, "__CMD_GETPTR", {result});
}

void Gpu_CoCmd_GradColor(Gpu_Hal_Context_t* phost, uint32_t c) {
    stage(phost, "__CMD_GRADCOLOR", {c});
}

void Gpu_CoCmd_Gradient(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t rgb0, int16_t x1,
                        int16_t y1, uint32_t rgb1) {
    stage(phost, "__CMD_GRADIENT", {pair(x0, y0), rgb0, pair(x1, y1), rgb1});
}

void Gpu_CoCmd_Inflate(Gpu_Hal_Context_t* phost, uint32_t ptr) {
    stage(phost, "__CMD_INFLATE", {ptr});
}

void Gpu_CoCmd_Interrupt(Gpu_Hal_Context_t* phost, uint32_t ms) {
    stage(phost, "__CMD_INTERRUPT", {ms});
}

// Does not go through formatValues, so a percent sign in s is just another key and no value words
// follow the string.
void Gpu_CoCmd_Keys(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                    int16_t font, uint16_t options, const char* s) {
    stage(phost, "__CMD_KEYS", {pair(x, y), pair(w, h), pair(font, options)}, {.text = s});
}

void Gpu_CoCmd_LoadIdentity(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_LOADIDENTITY", {});
}

void Gpu_CoCmd_LoadImage(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options) {
    stage(phost, "__CMD_LOADIMAGE", {ptr, options});
}

void Gpu_CoCmd_Logo(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_LOGO", {});
}

void Gpu_CoCmd_MemCpy(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num) {
    stage(phost, "__CMD_MEMCPY", {dest, src, num});
}

void Gpu_CoCmd_MemCrc(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num, uint32_t result) {
    stage(phost, "__CMD_MEMCRC", {ptr, num, result});
}

void Gpu_CoCmd_MemSet(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t value, uint32_t num) {
    stage(phost, "__CMD_MEMSET", {ptr, value, num});
}

// The length given to the hooks covers only these three words, 12 bytes, and leaves out the num
// bytes that the caller adds.
void Gpu_CoCmd_MemWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    stage(phost, "__CMD_MEMWRITE", {ptr, num});
}

void Gpu_CoCmd_MemZero(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    stage(phost, "__CMD_MEMZERO", {ptr, num});
}

void Gpu_CoCmd_Number(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font,
                      uint16_t options, int32_t n) {
    stage(phost, "__CMD_NUMBER", {pair(x, y), pair(font, options), word(n)});
}

// Seven 16-bit arguments leave range without a partner, so it is widened into the fourth word.
void Gpu_CoCmd_Progress(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                        uint16_t options, uint16_t val, uint16_t range) {
    stage(phost, "__CMD_PROGRESS",
          {pair(x, y), pair(w, h), pair(options, val), zeroExtended(range)});
}

// The second word is the result slot, which the coprocessor fills.
void Gpu_CoCmd_RegRead(Gpu_Hal_Context_t* phost, uint32_t ptr) {
    stage(phost, "__CMD_REGREAD", {ptr, 0});
}

// A negative angle keeps its two's complement pattern: a quarter turn back is -16384, sent as
// 0xFFFFC000.
void Gpu_CoCmd_Rotate(Gpu_Hal_Context_t* phost, int32_t a) {
    stage(phost, "__CMD_ROTATE", {word(a)});
}

// Factors are 16.16, so 1.5 is passed as 98304 (0x18000) and 1.0 as 65536.
void Gpu_CoCmd_Scale(Gpu_Hal_Context_t* phost, int32_t sx, int32_t sy) {
    stage(phost, "__CMD_SCALE", {word(sx), word(sy)});
}

void Gpu_CoCmd_ScreenSaver(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_SCREENSAVER", {});
}

void Gpu_CoCmd_Scrollbar(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                         uint16_t options, uint16_t val, uint16_t size, uint16_t range) {
    stage(phost, "__CMD_SCROLLBAR",
          {pair(x, y), pair(w, h), pair(options, val), pair(size, range)});
}

void Gpu_CoCmd_SetFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr) {
    stage(phost, "__CMD_SETFONT", {font, ptr});
}

void Gpu_CoCmd_SetMatrix(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_SETMATRIX", {});
}

// Here ptr needs a whole word between the packed pairs, and format ends up alone in the last word.
void Gpu_CoCmd_Sketch(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t w, uint16_t h,
                      uint32_t ptr, uint16_t format) {
    stage(phost, "__CMD_SKETCH", {pair(x, y), pair(w, h), ptr, zeroExtended(format)});
}

void Gpu_CoCmd_Slider(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      uint16_t options, uint16_t val, uint16_t range) {
    stage(phost, "__CMD_SLIDER", {pair(x, y), pair(w, h), pair(options, val), zeroExtended(range)});
}

void Gpu_CoCmd_Snapshot(Gpu_Hal_Context_t* phost, uint32_t ptr) {
    stage(phost, "__CMD_SNAPSHOT", {ptr});
}

void Gpu_CoCmd_Spinner(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t style,
                       uint16_t scale) {
    stage(phost, "__CMD_SPINNER", {pair(x, y), pair(style, scale)});
}

void Gpu_CoCmd_Stop(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_STOP", {});
}

void Gpu_CoCmd_Swap(Gpu_Hal_Context_t* phost) {
    stage(phost, "__CMD_SWAP", {});
}

// With formatting active, "%d" and {42} give the code, two argument words, one word of string and
// the word 42, 20 bytes in all. Without it the value word is absent and the command is 16 bytes.
void Gpu_CoCmd_Text(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font, uint16_t options,
                    const char* s, std::initializer_list<uint32_t> values) {
    FormatValues format;
    const auto sent = formatValues(options, s, values, format);
    stage(phost, "__CMD_TEXT", {pair(x, y), pair(font, options)}, {.text = s, .values = sent});
}

// The 0xFF between the two labels is not a NUL, so both labels are measured and sent as one
// string. Three packed pairs come before it, with w sharing a word with font because the command
// carries no height.
void Gpu_CoCmd_Toggle(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t font,
                      uint16_t options, uint16_t state, const char* s,
                      std::initializer_list<uint32_t> values) {
    FormatValues format;
    const auto sent = formatValues(options, s, values, format);
    stage(phost, "__CMD_TOGGLE", {pair(x, y), pair(w, font), pair(options, state)},
          {.text = s, .values = sent});
}

void Gpu_CoCmd_TouchTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                              int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, uint16_t result) {
    stage(phost, "__CMD_TOUCH_TRANSFORM",
          {word(x0), word(y0), word(x1), word(y1), word(x2), word(y2), word(tx0), word(ty0),
           word(tx1), word(ty1), word(tx2), word(ty2), zeroExtended(result)});
}

// The tag is the one argument here that is sign-extended rather than zero-extended, so a negative
// tag fills the upper half with ones.
void Gpu_CoCmd_Track(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                     int16_t tag) {
    stage(phost, "__CMD_TRACK", {pair(x, y), pair(w, h), signExtended(tag)});
}

void Gpu_CoCmd_Translate(Gpu_Hal_Context_t* phost, int32_t tx, int32_t ty) {
    stage(phost, "__CMD_TRANSLATE", {word(tx), word(ty)});
}

// ---- EVE_2 and EVE_3 --------------------------------------------------------------------------

void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t* phost, uint32_t source, uint16_t fmt, uint16_t width,
                         uint16_t height) {
    // Comes ahead of stage, so on a refused generation the command's name is not looked up and no
    // word is staged.
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SETBITMAP", {source, pair(fmt, width), zeroExtended(height)});
}

void Gpu_CoCmd_SetScratch(Gpu_Hal_Context_t* phost, uint32_t handle) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SETSCRATCH", {handle});
}

void Gpu_CoCmd_VideoStart(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_VIDEOSTART", {});
}

void Gpu_CoCmd_SetBase(Gpu_Hal_Context_t* phost, uint32_t base) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SETBASE", {base});
}

void Gpu_CoCmd_VideoFrame(Gpu_Hal_Context_t* phost, uint32_t dst, uint32_t ptr) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_VIDEOFRAME", {dst, ptr});
}

void Gpu_CoCmd_RomFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t romslot) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_ROMFONT", {font, romslot});
}

void Gpu_CoCmd_PlayVideo(Gpu_Hal_Context_t* phost, uint32_t options) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_PLAYVIDEO", {options});
}

void Gpu_CoCmd_Sync(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SYNC", {});
}

void Gpu_CoCmd_Int_RAMShared(Gpu_Hal_Context_t* phost, uint32_t value) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_INT_RAMSHARED", {value});
}

void Gpu_CoCmd_Int_SWLoadImage(Gpu_Hal_Context_t* phost, uint32_t value1, uint32_t value2) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_INT_SWLOADIMAGE", {value1, value2});
}

void Gpu_CoCmd_MediaFifo(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t size) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_MEDIAFIFO", {ptr, size});
}

// The format and the address come first as whole words; the area follows in two pairs, and
// negative positions keep their 16-bit pattern.
void Gpu_CoCmd_Snapshot2(Gpu_Hal_Context_t* phost, uint32_t fmt, uint32_t ptr, int16_t x, int16_t y,
                         int16_t w, int16_t h) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SNAPSHOT2", {fmt, ptr, pair(x, y), pair(w, h)});
}

void Gpu_CoCmd_SetFont2(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr, uint32_t firstchar) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SETFONT2", {font, ptr, firstchar});
}

void Gpu_CoCmd_SetRotate(Gpu_Hal_Context_t* phost, uint32_t r) {
    REQUIRE_EVE2_OR_EVE3();
    stage(phost, "__CMD_SETROTATE", {r});
}

// ---- EVE_3 only -------------------------------------------------------------------------------

void Gpu_CoCmd_VideoStartF(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_VIDEOSTARTF", {});
}

void Gpu_CoCmd_FillWidth(Gpu_Hal_Context_t* phost, uint32_t width) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FILLWIDTH", {width});
}

void Gpu_CoCmd_Nop(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_NOP", {});
}

// Stricter than the tables: every generation has a code for it, only EVE_3 the command.
void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t sx, uint32_t sy) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_GETPOINT", {pair(x, y), sx, sy});
}

void Gpu_CoCmd_Inflate2(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_INFLATE2", {ptr, options});
}

// Unlike most positions in these commands, x and y are 32-bit and take a word each instead of
// sharing one.
void Gpu_CoCmd_RotateAround(Gpu_Hal_Context_t* phost, int32_t x, int32_t y, int32_t a,
                            int32_t scale) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ROTATEAROUND", {word(x), word(y), word(a), word(scale)});
}

void Gpu_CoCmd_FlashErase(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHERASE", {});
}

// num is staged as given while the data after it is padded. With num = 6 the command has three
// header words and two data words, 20 bytes. The data is read before this returns, so the buffer
// may be reused at once.
void Gpu_CoCmd_FlashWriteExt(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t num, uint8_t* data) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHWRITE", {dest, num}, {.bytes = data, .byteCount = num});
}

// Uses the same command code as Gpu_CoCmd_FlashWriteExt but stages no data, so the next bytes put
// into the buffer must be that data.
void Gpu_CoCmd_FlashWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHWRITE", {ptr, num});
}

void Gpu_CoCmd_FlashUpdate(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHUPDATE", {dest, src, num});
}

void Gpu_CoCmd_FlashRead(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHREAD", {dest, src, num});
}

void Gpu_CoCmd_FlashSource(Gpu_Hal_Context_t* phost, uint32_t ptr) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHSOURCE", {ptr});
}

void Gpu_CoCmd_FlashSpiTx(Gpu_Hal_Context_t* phost, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHSPITX", {num});
}

// The result slot is the last word of this two-word command. Gpu_CoCmd_FlashHelper_SwitchState
// finds it by that position, so an argument added behind it would break that read.
void Gpu_CoCmd_FlashFast(Gpu_Hal_Context_t* phost, uint32_t result) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHFAST", {result});
}

void Gpu_CoCmd_FlashSpiRx(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHSPIRX", {ptr, num});
}

void Gpu_CoCmd_FlashAttach(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHATTACH", {});
}

void Gpu_CoCmd_FlashDetach(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHDETACH", {});
}

void Gpu_CoCmd_FlashSpiDesel(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_FLASHSPIDESEL", {});
}

void Gpu_CoCmd_ClearCache(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_CLEARCACHE", {});
}

// Same command as Gpu_CoCmd_Int_RAMShared, but refused before EVE_3.
void Gpu_CoCmd_Int_RamShared(Gpu_Hal_Context_t* phost, uint32_t value) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_INT_RAMSHARED", {value});
}

void Gpu_CoCmd_Sha1(Gpu_Hal_Context_t* phost, uint32_t src, uint32_t num, uint32_t hash) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_SHA1", {src, num, hash});
}

void Gpu_CoCmd_ResetFonts(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_RESETFONTS", {});
}

void Gpu_CoCmd_AnimStart(Gpu_Hal_Context_t* phost, int32_t ch, uint32_t aoptr, uint32_t loop) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ANIMSTART", {word(ch), aoptr, loop});
}

void Gpu_CoCmd_GradientA(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t argb0,
                         int16_t x1, int16_t y1, uint32_t argb1) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_GRADIENTA", {pair(x0, y0), argb0, pair(x1, y1), argb1});
}

// The channel is signed so that -1 can be passed; it is sent as 0xFFFFFFFF.
void Gpu_CoCmd_AnimStop(Gpu_Hal_Context_t* phost, int32_t ch) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ANIMSTOP", {word(ch)});
}

void Gpu_CoCmd_AnimXY(Gpu_Hal_Context_t* phost, int32_t ch, int16_t x, int16_t y) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ANIMXY", {word(ch), pair(x, y)});
}

void Gpu_CoCmd_AnimDraw(Gpu_Hal_Context_t* phost, int32_t ch) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ANIMDRAW", {word(ch)});
}

void Gpu_CoCmd_AnimFrame(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t aoptr,
                         uint32_t frame) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_ANIMFRAME", {pair(x, y), aoptr, frame});
}

void Gpu_CoCmd_AppendF(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num) {
    REQUIRE_EVE3();
    stage(phost, "__CMD_APPENDF", {ptr, num});
}

// ---- ASTC -------------------------------------------------------------------------------------

void Gpu_CoCmd_ReorderAstcBlocks(const uint8_t* src, uint16_t widthBlocks, uint16_t heightBlocks,
                                 uint32_t size, uint8_t* dst) {
    constexpr uint32_t blockBytes = 16;
    // Rounds down, so bytes after the last complete block are not counted.
    const uint32_t blocks = size / blockBytes;
    // Captures dst by reference and advances it, so the output is filled in call order and dst
    // stands just behind the last block written.
    auto copyBlock = [&](uint32_t row, uint32_t col) {
        std::memcpy(dst, src + (row * widthBlocks + col) * blockBytes, blockBytes);
        dst += blockBytes;
    };
    // A single row has no partner to form tiles with, so its blocks keep their order.
    if (heightBlocks == 1) {
        std::memcpy(dst, src, blocks * blockBytes);
        return;
    }
    // Stops before a last row without a partner; writing the test as r + 1 also makes a height of
    // 0 copy nothing.
    for (uint32_t r = 0; r + 1 < heightBlocks; r += 2) {
        for (uint32_t c = 0; c < widthBlocks; c += 2) {
            copyBlock(r, c);
            copyBlock(r + 1, c);
            // With an odd width the last column has no right neighbour and gives a tile of two
            // blocks instead of four.
            if (c + 1 < widthBlocks) {
                copyBlock(r + 1, c + 1);
                copyBlock(r, c + 1);
            }
        }
    }
    if (heightBlocks % 2 == 0)
        return;
    // The index of the first block in the unpaired last row, which is also the number of blocks
    // already written. For 3 by 3 blocks it is 6, leaving blocks 6, 7 and 8 to be copied in order.
    const uint32_t first = uint32_t(widthBlocks) * (heightBlocks - 1);
    // Keeps the unsigned subtraction from wrapping when size covers no more than the paired rows.
    if (blocks > first)
        std::memcpy(dst, src + first * blockBytes, (blocks - first) * blockBytes);
}

namespace {
// Ties a footprint to the name of its constant. The code itself is looked up only after a match,
// so building the table needs no loaded settings.
struct AstcFootprint {
    uint16_t width, height;
    const char* name;
};
constexpr AstcFootprint astcFootprints[] = {
    {4, 4, "__COMPRESSED_RGBA_ASTC_4x4_KHR"},     {5, 4, "__COMPRESSED_RGBA_ASTC_5x4_KHR"},
    {5, 5, "__COMPRESSED_RGBA_ASTC_5x5_KHR"},     {6, 5, "__COMPRESSED_RGBA_ASTC_6x5_KHR"},
    {6, 6, "__COMPRESSED_RGBA_ASTC_6x6_KHR"},     {8, 5, "__COMPRESSED_RGBA_ASTC_8x5_KHR"},
    {8, 6, "__COMPRESSED_RGBA_ASTC_8x6_KHR"},     {8, 8, "__COMPRESSED_RGBA_ASTC_8x8_KHR"},
    {10, 5, "__COMPRESSED_RGBA_ASTC_10x5_KHR"},   {10, 6, "__COMPRESSED_RGBA_ASTC_10x6_KHR"},
    {10, 8, "__COMPRESSED_RGBA_ASTC_10x8_KHR"},   {10, 10, "__COMPRESSED_RGBA_ASTC_10x10_KHR"},
    {12, 10, "__COMPRESSED_RGBA_ASTC_12x10_KHR"}, {12, 12, "__COMPRESSED_RGBA_ASTC_12x12_KHR"},
};
} // namespace

// Width and height must match in that order: 5 by 4 is in the table, 4 by 5 is not and gives 0.
// Callers have to treat 0 as no format found.
uint32_t Get_AstcFormat(uint16_t blockWidth, uint16_t blockHeight) {
    // Returns before any name is looked up, so other generations do not need these constants in
    // their tables.
    if (DisplaySettings::instance().chipGeneration() != EVE_3)
        return 0;
    for (const AstcFootprint& f : astcFootprints)
        if (f.width == blockWidth && f.height == blockHeight)
            return DisplaySettings::instance()[f.name];
    return 0;
}

// ---- Flash helper -----------------------------------------------------------------------------

namespace {

// Reads the register afresh at each call; commands still waiting in CmdBuffer cannot have affected
// it yet.
uint8_t flashStatus(Gpu_Hal_Context_t* phost) {
    return Gpu_Hal_Read8(phost, DisplaySettings::instance()["__REG_FLASH_STATUS"]);
}

// Cut to 8 bits to have the same type and range as flashStatus, with which it is compared.
uint8_t flashState(const char* name) {
    return uint8_t(DisplaySettings::instance()[name]);
}

// The flush has to come first: staged commands have not reached the controller, and waiting alone
// would not run them. Registers or memory read afterwards show the effect of those commands.
void sendAndWait(Gpu_Hal_Context_t* phost) {
    CmdBuffer_Flush(phost);
    Gpu_Hal_WaitCoprocessorIdle(phost);
}

// A flash that never reaches the awaited state would keep the state loops sending for ever; they
// give up after the layer's wait limit, through the layer's wait-failure handler.
class FlashStateWait {
  public:
    // The deadline is fixed on construction and covers the whole loop, not each pass, so the
    // object must be created just before the loop that it guards.
    FlashStateWait(Gpu_Hal_Context_t* phost, const char* name)
        : m_phost(phost), m_name(name), m_limitMs(Gpu_Hal_WaitLimitMs()),
          m_deadline(Eve_MonotonicMs() + m_limitMs) {}

    void checkTime() const {
        // The unlimited setting is tested first, since the deadline has no meaning then.
        if (m_limitMs == GPU_HAL_NO_WAIT_LIMIT || Eve_MonotonicMs() < m_deadline)
            return;
        // Every pass ends with the ring idle, so both pointers stand at the host's write pointer.
        const Gpu_Hal_WaitFailureInfo_t info{GPU_WAIT_TIMEOUT, m_name, m_phost->cmd_fifo_wp,
                                             m_phost->cmd_fifo_wp, m_limitMs};
        // checkTime returns nothing to its caller, so ending the loop is left to the handler.
        Gpu_Hal_ReportWaitFailure(m_phost, &info);
    }

  private:
    Gpu_Hal_Context_t* m_phost;
    const char* m_name;
    // Must stay declared before m_deadline: members are initialised in declaration order, and the
    // deadline is computed from this one.
    uint32_t m_limitMs;
    uint64_t m_deadline;
};

// Repeats one command until the flash reports the awaited state.
void repeatUntilState(Gpu_Hal_Context_t* phost, void (*command)(Gpu_Hal_Context_t*),
                      uint8_t awaited, const char* waitName) {
    // waitName is what a timeout report shows, so callers pass the name of the public function.
    const FlashStateWait wait(phost, waitName);
    // The command goes out at least once even if the state is already reached, so callers test the
    // state beforehand. Each pass flushes before the status is read, otherwise the loop would test
    // a state the command had not yet touched.
    do {
        wait.checkTime();
        command(phost);
        CmdBuffer_Flush(phost);
    } while (flashStatus(phost) != awaited);
}

// A real erase or sector update takes tens of seconds, far past an ordinary wait's limit.
constexpr uint32_t longFlashOperationMs = 5 * 60 * 1000;

// Raises the layer's wait limit for the lifetime of a local object and restores the saved value at
// scope exit, on every return path. The object has to be created before the wait it is meant for,
// and must outlive it.
class WaitLimitWidened {
  public:
    WaitLimitWidened() : m_saved(Gpu_Hal_WaitLimitMs()) {
        // Only ever raises the limit, so a caller's larger value stays in force.
        if (m_saved < longFlashOperationMs)
            Gpu_Hal_SetWaitLimitMs(longFlashOperationMs);
    }
    ~WaitLimitWidened() { Gpu_Hal_SetWaitLimitMs(m_saved); }
    // A copy would restore the limit a second time, possibly while the original still needs it
    // widened.
    WaitLimitWidened(const WaitLimitWidened&) = delete;
    WaitLimitWidened& operator=(const WaitLimitWidened&) = delete;

  private:
    uint32_t m_saved;
};

} // namespace

// Sends nothing if the flash is not detached on entry, and stops at the first other state, which
// need not be full speed.
void Gpu_CoCmd_FlashHelper_Init(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    const FlashStateWait wait(phost, "Gpu_CoCmd_FlashHelper_Init");
    while (flashStatus(phost) == flashState("__FLASH_STATUS_DETACHED")) {
        wait.checkTime();
        Gpu_CoCmd_FlashAttach(phost);
        CmdBuffer_Flush(phost);
    }
}

// Reads the state once and picks the shortest route from it. DETACHED and BASIC targets return
// after the last command is flushed without checking the status again, so a caller that depends on
// the state should read it with Gpu_CoCmd_FlashHelper_GetState.
uint32_t Gpu_CoCmd_FlashHelper_SwitchState(Gpu_Hal_Context_t* phost, uint8_t nextState) {
    REQUIRE_EVE3();
    const uint8_t current = flashStatus(phost);
    if (current == nextState)
        return 0;
    if (nextState == flashState("__FLASH_STATUS_DETACHED")) {
        Gpu_CoCmd_FlashDetach(phost);
        CmdBuffer_Flush(phost);
        return 0;
    }
    // From FULL the flash is first brought to DETACHED, and only then attached; from other states
    // one attach is enough.
    if (nextState == flashState("__FLASH_STATUS_BASIC")) {
        if (current == flashState("__FLASH_STATUS_FULL"))
            repeatUntilState(phost, Gpu_CoCmd_FlashDetach, flashState("__FLASH_STATUS_DETACHED"),
                             "Gpu_CoCmd_FlashHelper_SwitchState");
        Gpu_CoCmd_FlashAttach(phost);
        CmdBuffer_Flush(phost);
        return 0;
    }
    if (nextState != flashState("__FLASH_STATUS_FULL"))
        return 0xFFFF;
    // FLASHFAST is sent from BASIC only. FULL cannot be the current state here, because the
    // equality test above has already returned.
    if (current != flashState("__FLASH_STATUS_BASIC"))
        repeatUntilState(phost, Gpu_CoCmd_FlashAttach, flashState("__FLASH_STATUS_BASIC"),
                         "Gpu_CoCmd_FlashHelper_SwitchState");
    // Nothing may be staged between this command and the read below, as the slot is found relative
    // to the write pointer.
    Gpu_CoCmd_FlashFast(phost, 0);
    CmdBuffer_Flush(phost);
    // The write pointer now stands just behind FLASHFAST, whose last word is its result slot.
    const uint32_t slot = (uint32_t(phost->cmd_fifo_wp) - 1) & 0xFFC;
    // Subtracting 1 and masking with 0xFFC steps back one word and wraps within the 4096-byte
    // ring. A write pointer of 16 gives slot 12, and 0 gives 4092, the last word.
    return Gpu_Hal_Read32(phost, DisplaySettings::instance()["__RAM_CMD"] + slot);
}

// Goes through all three steps whatever the starting state, even from full speed. Success is
// judged by the status register after each wait; the error code that FLASHFAST leaves in its slot
// is not read.
uint32_t Gpu_CoCmd_FlashHelper_SwitchFullMode(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    Gpu_CoCmd_FlashDetach(phost);
    sendAndWait(phost);
    if (flashStatus(phost) != flashState("__FLASH_STATUS_DETACHED"))
        return 0;
    Gpu_CoCmd_FlashAttach(phost);
    sendAndWait(phost);
    if (flashStatus(phost) != flashState("__FLASH_STATUS_BASIC"))
        return 0;
    Gpu_CoCmd_FlashFast(phost, 0);
    sendAndWait(phost);
    return flashStatus(phost) == flashState("__FLASH_STATUS_FULL") ? 1 : 0;
}

uint8_t Gpu_CoCmd_FlashHelper_GetState(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    return flashStatus(phost);
}

void Gpu_CoCmd_FlashHelper_Erase(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    // Declared before the command so that the longer limit covers sendAndWait and is undone on
    // return.
    const WaitLimitWidened widened;
    Gpu_CoCmd_FlashErase(phost);
    sendAndWait(phost);
}

void Gpu_CoCmd_FlashHelper_ClearCache(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE3();
    Gpu_CoCmd_ClearCache(phost);
    sendAndWait(phost);
}

// Whole 256-byte blocks go out directly, and a remainder goes in a padded block of its own. For
// num = 600 the first command writes 512 bytes and the second writes 88 bytes plus 168 of 0xFF at
// dest + 512. A num of 100 needs only the second.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Write(Gpu_Hal_Context_t* phost, uint32_t dest,
                                               uint32_t num, uint8_t* data) {
    REQUIRE_EVE3();
    constexpr uint32_t blockBytes = 256;
    // Tested before anything is staged, so a refused call leaves the buffer and the flash as they
    // were.
    if (dest % blockBytes != 0)
        return FLASH_CMD_MISALIGNED;
    const uint32_t rest = num % blockBytes;
    if (rest == 0) {
        Gpu_CoCmd_FlashWriteExt(phost, dest, num, data);
    } else {
        if (num >= blockBytes) {
            Gpu_CoCmd_FlashWriteExt(phost, dest, num - rest, data);
            // Lets the coprocessor finish the full blocks before the padded one is staged.
            sendAndWait(phost);
        }
        uint8_t block[blockBytes];
        // The value of erased NOR flash, so the padding programs no bits behind the data.
        std::memset(block, 0xFF, sizeof block);
        std::memcpy(block, data + num - rest, rest);
        // block lives only in this scope, yet the wait comes after it: the encoder has already
        // passed its bytes on word by word.
        Gpu_CoCmd_FlashWriteExt(phost, dest + num - rest, blockBytes, block);
    }
    sendAndWait(phost);
    return FLASH_CMD_OK;
}

Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Update(Gpu_Hal_Context_t* phost, uint32_t dest,
                                                uint32_t src, uint32_t num) {
    REQUIRE_EVE3();
    constexpr uint32_t sectorBytes = 4096;
    // The limit is not yet widened here, so a refused call changes nothing in the layer.
    if (dest % sectorBytes != 0 || src % 4 != 0)
        return FLASH_CMD_MISALIGNED;
    const WaitLimitWidened widened;
    const uint32_t rest = num % sectorBytes;
    // Less than one sector still updates a full one, so 4096 bytes are taken from src and those
    // past num reach the flash too.
    if (num < sectorBytes) {
        Gpu_CoCmd_FlashUpdate(phost, dest, src, sectorBytes);
    } else if (rest == 0) {
        Gpu_CoCmd_FlashUpdate(phost, dest, src, num);
    } else {
        // For num = 10000 the rest is 1808: this updates 8192 bytes, and the second command a full
        // sector at offset 8192. In total 12288 bytes of RAM_G are used, so the source area must
        // hold that many.
        Gpu_CoCmd_FlashUpdate(phost, dest, src, num - rest);
        sendAndWait(phost);
        Gpu_CoCmd_FlashUpdate(phost, dest + num - rest, src + num - rest, sectorBytes);
    }
    sendAndWait(phost);
    return FLASH_CMD_OK;
}

Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Read(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src,
                                              uint32_t num, uint8_t* data) {
    REQUIRE_EVE3();
    if (dest % 4 != 0 || src % 64 != 0)
        return FLASH_CMD_MISALIGNED;
    // Rounds down to whole words: for num = 10 only 8 bytes are read and the last 2 of data stay
    // untouched.
    const uint32_t n = num & ~3u;
    Gpu_CoCmd_FlashRead(phost, dest, src, n);
    // Without this wait the next line could fetch what RAM_G held before the flash contents
    // arrived.
    sendAndWait(phost);
    Gpu_Hal_ReadMem(phost, dest, data, n);
    return FLASH_CMD_OK;
}

// ---- Clock sampling ---------------------------------------------------------------------------

namespace {
// Which of the two sample words at RAM_G 0 and 4 the next sample goes to.
uint32_t clockSampleSelector = 1;
} // namespace

void Set_GpuClock(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE2_OR_EVE3();
    Gpu_CoCmd_Sync(phost);
    // Takes over one word at RAM_G 0 or 4, so both words must be kept free of other data while
    // sampling is in use.
    Gpu_CoCmd_MemCpy(phost, clockSampleSelector * 4, DisplaySettings::instance()["__REG_CLOCK"], 4);
    sendAndWait(phost);
    // Flipped only after the wait, so the next call overwrites the older sample and the two latest
    // are kept.
    clockSampleSelector ^= 1;
}

// Needs two earlier calls of Set_GpuClock; before that at least one word is whatever RAM_G held.
uint32_t Get_GpuClock(Gpu_Hal_Context_t* phost) {
    REQUIRE_EVE2_OR_EVE3();
    const uint32_t a = Gpu_Hal_Read32(phost, 0);
    const uint32_t b = Gpu_Hal_Read32(phost, 4);
    // The words do not tell which sample is newer, so the smaller is taken from the larger: 5000
    // and 1000 give 4000 in either order.
    return a >= b ? a - b : b - a;
}
