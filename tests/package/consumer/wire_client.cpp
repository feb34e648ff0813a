// Built against the installed package only and run under the installed evesim. It uses the layer
// as another program would and leaves the judging of the wire to the driver script, which reads
// the simulator's trace; the command layouts it checks itself, against words written down here.
//
//   wire_client wire                register accesses, host commands and the command ring (EVE_3)
//   wire_client encoders EVE_n      encoders flushed and read back from the ring; exit 1 on a
//                                   mismatch
//   wire_client wrong NAME EVE_n    one call on a generation that lacks it (must not return)
#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "Gpu_Hal.h"
#include "bring_up.h"
#include "displaysettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the simulated controller through the layer in one of three modes picked by main. Each
// mode wakes the chip with Consumer_BringUp, which also loads host.cmd_fifo_wp; from then on the
// calls that send commands move that pointer through the 4096-byte ring. The encoder mode turns a
// table of expected words into bytes with layoutOf, and runCase compares them with the staged
// bytes and with the ring. The one host context is shared by the modes and sits at file scope, so
// the lambdas of kWrong can use it without a capture.
Gpu_Hal_Context_t host;
DisplaySettings& store() {
    return DisplaySettings::instance();
}

// Exit 2 keeps a wrong call of the program apart from exit 1, which reports a mismatch.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wire_client: %s\n", what);
    std::exit(2);
}

// Copies count bytes of the ring from offset, going on at the ring's start when they run past its
// end. The offset must lie below 4096, or the subtraction wraps around, and count may be at most
// 4096, since only one wrap is handled.
std::vector<uint8_t> readRing(uint32_t offset, uint32_t count) {
    const uint32_t ring = store()["__RAM_CMD"];
    std::vector<uint8_t> bytes(count);
    // For offset 4000 and count 200 this is 96; the other 104 bytes then come from offset 0.
    const uint32_t first = std::min(count, 4096 - offset);
    Gpu_Hal_ReadMem(&host, ring + offset, bytes.data(), first);
    if (count > first)
        Gpu_Hal_ReadMem(&host, ring, bytes.data() + first, count - first);
    return bytes;
}

// Appends the word lowest byte first, the order in which the ring holds it: 0xFFFFFF09 becomes 09
// FF FF FF.
void putWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(word >> (8 * i)));
}

// ---- wire ----------------------------------------------------------------------------------

// Everything the driver script compares with the trace happens here, in this order.
int wire() {
    Consumer_BringUp(&host, EVE_3);
    Gpu_Hal_Write16(&host, 0x302070, 0x1234);
    Gpu_Hal_Write16(&host, 0x302070, 0);
    std::printf("id 0x%08X\n", unsigned(Gpu_Hal_Read32(&host, 0xC0000)));
    std::printf("write pointer %u\n", unsigned(host.cmd_fifo_wp));

    // Staged commands up to 4 bytes before the wrap case's start, sent by one flush.
    for (uint32_t k = 0; k < 499; ++k)
        Gpu_CoCmd_BgColor(&host, k);
    // The 499 colour commands take 8 bytes each and this one 4, so 3992 + 4 = 3996 bytes are
    // staged. From a write pointer of 0 the flush ends at 3996.
    Gpu_CoCmd_LoadIdentity(&host);
    CmdBuffer_Flush(&host);
    // One more word brings the pointer from 3996 to 4000, the fixed offset that readRing is given
    // below.
    Gpu_Hal_WriteCmdWordDirect(&host, 0xFFFFFF26); // LOADIDENTITY, past CmdBuffer
    // Lets the coprocessor finish what is in the ring before the next block goes in.
    Gpu_Hal_WaitCoprocessorIdle(&host);
    std::printf("write pointer %u\n", unsigned(host.cmd_fifo_wp));

    // 200 bytes from 96 before the ring's end: 25 BGCOLOR commands, the 13th at offset 0.
    std::vector<uint8_t> block;
    for (uint32_t k = 0; k < 25; ++k) {
        putWord(block, 0xFFFFFF09);
        // The colour differs in each command, from 0x100 to 0x118, so a piece that is repeated,
        // missing or out of place in the ring shows in the comparison.
        putWord(block, 0x100 + k);
    }
    // 4000 + 200 is 4200, so the pointer wraps to 104.
    Gpu_Hal_SendCmdBlock(&host, block.data(), uint32_t(block.size()));
    Gpu_Hal_WaitCoprocessorIdle(&host);
    std::printf("write pointer %u\n", unsigned(host.cmd_fifo_wp));
    // Taken here and reported further down, so that the printed lines keep their order. The ring
    // still holds the bytes after the coprocessor has read them, which is what makes this
    // comparison possible.
    const bool wrapped = readRing(4000, 200) == block;

    // A pointer advanced by 5 bytes lands on the next word boundary, past an 8-byte command.
    std::vector<uint8_t> command;
    putWord(command, 0xFFFFFF09);
    putWord(command, 0x200);
    // Only places the bytes; the coprocessor does not look at them until the write pointer moves.
    // One plain write will do because 104 + 8 stays well inside the ring.
    Gpu_Hal_WriteMem(&host, store()["__RAM_CMD"] + host.cmd_fifo_wp, command.data(), 8);
    // 104 + 5 is 109, and the next multiple of 4 is 112, exactly the end of the 8 bytes just
    // written.
    Gpu_Hal_AdvanceCmdWritePointer(&host, 5);
    Gpu_Hal_WaitCoprocessorIdle(&host);
    std::printf("write pointer %u\n", unsigned(host.cmd_fifo_wp));
    std::printf("ring %s\n", wrapped ? "holds the block across its end" : "lost the block");

    // Host commands with a parameter byte, last, since they change the chip's state.
    Gpu_81X_PadDriveStrength(&host, GPU_15MA, GPU_GPIO3);
    Gpu_81X_PowerOffComponents(&host, 0x05);
    // The exit code speaks for the wrapped block alone; the printed lines and the trace are left
    // to the driver.
    return wrapped ? 0 : 1;
}

// ---- encoders ------------------------------------------------------------------------------

// One element of a command as it must appear: a word, a string (its bytes, the NUL, then fill
// bytes whose content does not matter), or a result slot (the word staged, then the word the
// coprocessor leaves in the ring).
struct Item {
    uint32_t word;
    // Null for words and slots. An empty string is not null and still takes up a whole word.
    const char* text;
    bool slot;
    // Read only when slot is set.
    uint32_t result;
};
Item W(uint32_t word) {
    return {word, nullptr, false, 0};
}
Item S(const char* text) {
    return {0, text, false, 0};
}
Item Slot(uint32_t staged, uint32_t result) {
    return {staged, nullptr, true, result};
}

// One bit per generation, so a case can name several; encoders() tests them with the same shift.
enum : unsigned { G1 = 1u << EVE_1, G2 = 1u << EVE_2, G3 = 1u << EVE_3, ALL = G1 | G2 | G3 };

struct Case {
    const char* name;
    unsigned generations;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*call)(Gpu_Hal_Context_t*);
    std::vector<Item> expected;
};

// The three vectors run in parallel, one element per byte of the command. The first is compared
// with CmdBuffer before the flush, the last with the ring after it.
struct Layout {
    std::vector<uint8_t> bytes;
    std::vector<bool> matters;
    std::vector<uint8_t> ring; // with the coprocessor's results in the slots
};

// Turns the items into the bytes expected at both stages. The two differ only in result slots,
// where the staged word gives way to the coprocessor's.
Layout layoutOf(const std::vector<Item>& items) {
    Layout layout;
    auto add = [&](uint32_t staged, uint32_t ring) {
        for (int i = 0; i < 4; ++i) {
            layout.bytes.push_back(uint8_t(staged >> (8 * i)));
            layout.ring.push_back(uint8_t(ring >> (8 * i)));
            layout.matters.push_back(true);
        }
    };
    for (const Item& item : items) {
        if (!item.text) {
            add(item.word, item.slot ? item.result : item.word);
            continue;
        }
        // The NUL counts, and the sum is rounded up to whole words: "" takes 4 bytes, "abc" also
        // 4, and "abcd" takes 8.
        const size_t length = std::strlen(item.text) + 1;
        for (size_t i = 0; i < (length + 3) / 4 * 4; ++i) {
            const uint8_t byte = i < length - 1 ? uint8_t(item.text[i]) : 0;
            layout.bytes.push_back(byte);
            layout.ring.push_back(byte);
            // The NUL is still compared, the fill after it is not. For "abcd" that leaves bytes 5
            // to 7 free to hold anything.
            layout.matters.push_back(i < length);
        }
    }
    return layout;
}

// At file scope so that the capture-free lambda can pass it and flashWriteLayout can read it.
uint8_t flashData[256];

// Three header words and the 256 data bytes packed into 64 words, lowest byte first. It reads
// flashData, so the array must be filled before this is called.
std::vector<Item> flashWriteLayout() {
    std::vector<Item> items = {W(0xFFFFFF45), W(0), W(256)};
    for (uint32_t k = 0; k < 64; ++k) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < 4; ++i)
            word |= uint32_t(flashData[4 * k + i]) << (8 * i);
        items.push_back(W(word));
    }
    return items;
}

std::vector<Case> encoderCases() {
    // Filled ahead of the table below, whose last entry reads it. As 7 is odd, the 256 values are
    // all different, so a misplaced byte shows. The first four, 03 0A 11 18, make the word
    // 0x18110A03.
    for (uint32_t i = 0; i < 256; ++i)
        flashData[i] = uint8_t(7 * i + 3);
    // Coordinates share a word, y in the upper half and x in the lower: x -5 and y 10 give
    // 0x000AFFFB. With the format bit set, the EVE_3 cases expect one value word after the string
    // for each conversion in it. "%%" counts as none, while the lone "%" that ends "100%" counts
    // as one.
    return {
        {"Text 'Well Done!!'",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 240, 136, 27, 0x0600, "Well Done!!"); },
         {W(0xFFFFFF0C), W(0x008800F0), W(0x0600001B), W(0x6C6C6557), W(0x6E6F4420),
          W(0x00212165)}},
        {"Text negative x, empty string",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, -5, 10, 26, 0, ""); },
         {W(0xFFFFFF0C), W(0x000AFFFB), W(0x0000001A), S("")}},
        {"Text three characters",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 0, 0, 16, 0, "abc"); },
         {W(0xFFFFFF0C), W(0x00000000), W(0x00000010), W(0x00636261)}},
        {"Text four characters",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 1, 2, 16, 0x0800, "abcd"); },
         {W(0xFFFFFF0C), W(0x00020001), W(0x08000010), W(0x64636261), S("")}},
        {"Text 'Load %d%%' with OPT_FORMAT",
         G3,
         [](Gpu_Hal_Context_t* h) {
             // Two values are given, but the string has a single conversion, so 42 is expected and
             // 99 is dropped.
             Gpu_CoCmd_Text(h, 10, 20, 28, 0x1000, "Load %d%%", {42, 99});
         },
         {W(0xFFFFFF0C), W(0x0014000A), W(0x1000001C), S("Load %d%%"), W(42)}},
        {"Text 'Load %d%%' with the format bit",
         G1 | G2,
         [](Gpu_Hal_Context_t* h) {
             // The same call on the earlier generations: the option bit goes out unchanged, yet no
             // value follows the string.
             Gpu_CoCmd_Text(h, 10, 20, 28, 0x1000, "Load %d%%", {42, 99});
         },
         {W(0xFFFFFF0C), W(0x0014000A), W(0x1000001C), S("Load %d%%")}},
        {"Text '100%' with OPT_FORMAT",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1600, "100%", {7}); },
         {W(0xFFFFFF0C), W(0x00000000), W(0x1600001A), S("100%"), W(7)}},
        {"Text '100%' with the format bit",
         G1 | G2,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1600, "100%", {7}); },
         {W(0xFFFFFF0C), W(0x00000000), W(0x1600001A), S("100%")}},
        {"Text '%%' with the format bit",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x1000, "%%", {5}); },
         {W(0xFFFFFF0C), W(0x00000000), W(0x1000001A), S("%%")}},
        {"Text '%d' without the format bit",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Text(h, 0, 0, 26, 0x0200, "%d", {5}); },
         {W(0xFFFFFF0C), W(0x00000000), W(0x0200001A), S("%d")}},
        {"Button negative origin with OPT_FORMAT",
         G3,
         [](Gpu_Hal_Context_t* h) {
             // -20 is 0xFFEC and -10 is 0xFFF6 in 16 bits, hence 0xFFECFFF6. Without the mask on
             // x, its sign bits would spill into y.
             Gpu_CoCmd_Button(h, -10, -20, 100, 40, 31, 0x1000, "%d%%", {3, 4});
         },
         {W(0xFFFFFF0D), W(0xFFECFFF6), W(0x00280064), W(0x1000001F), S("%d%%"), W(3)}},
        {"Button negative origin with the format bit",
         G1 | G2,
         [](Gpu_Hal_Context_t* h) {
             // Expected one word shorter than on EVE_3, as neither value is sent.
             Gpu_CoCmd_Button(h, -10, -20, 100, 40, 31, 0x1000, "%d%%", {3, 4});
         },
         {W(0xFFFFFF0D), W(0xFFECFFF6), W(0x00280064), W(0x1000001F), S("%d%%")}},
        {"Toggle state 65535",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Toggle(h, 60, 40, 80, 27, 0, 65535, "off"); },
         {W(0xFFFFFF12), W(0x0028003C), W(0x001B0050), W(0xFFFF0000), W(0x0066666F)}},
        {"Toggle with OPT_FORMAT",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Toggle(h, 0, 0, 40, 26, 0x1000, 1, "%x", {0xBEEF}); },
         {W(0xFFFFFF12), W(0x00000000), W(0x001A0028), W(0x00011000), S("%x"), W(0xBEEF)}},
        {"Keys never take format values",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Keys(h, 10, 10, 200, 40, 29, 0x1000, "%d"); },
         {W(0xFFFFFF0E), W(0x000A000A), W(0x002800C8), W(0x1000001D), S("%d")}},
        {"Number negative",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Number(h, -1, -2, 26, 0x0100, -123456); },
         {W(0xFFFFFF2E), W(0xFFFEFFFF), W(0x0100001A), W(0xFFFE1DC0)}},
        {"Track tag -1 sign-extended",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Track(h, 10, 20, 30, 40, -1); },
         {W(0xFFFFFF2C), W(0x0014000A), W(0x0028001E), W(0xFFFFFFFF)}},
        {"Slider range 65535 zero-extended",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Slider(h, -1, 5, 100, 10, 0, 32768, 65535); },
         {W(0xFFFFFF10), W(0x0005FFFF), W(0x000A0064), W(0x80000000), W(0x0000FFFF)}},
        {"Gradient negative halves",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Gradient(h, -5, 10, 0xFF0000, 300, -300, 0xFF); },
         {W(0xFFFFFF0B), W(0x000AFFFB), W(0x00FF0000), W(0xFED4012C), W(0x000000FF)}},
        {"Translate negative",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Translate(h, -65536, 196608); },
         {W(0xFFFFFF27), W(0xFFFF0000), W(0x00030000)}},
        {"Dial value zero-extended",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Dial(h, 100, 100, 50, 0, 0x8000); },
         {W(0xFFFFFF2D), W(0x00640064), W(0x00000032), W(0x00008000)}},
        {"LoadIdentity",
         ALL,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_LoadIdentity(h); },
         {W(0xFFFFFF26)}},
        {"RegRead of REG_ID",
         G1,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_RegRead(h, 0x102400); },
         {W(0xFFFFFF19), W(0x00102400), Slot(0, 0x7C)}},
        {"RegRead of REG_ID",
         G2 | G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_RegRead(h, 0x302000); },
         {W(0xFFFFFF19), W(0x00302000), Slot(0, 0x7C)}},
        {"SetBitmap",
         G2 | G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_SetBitmap(h, 0x1000, 7, 64, 32); },
         {W(0xFFFFFF43), W(0x00001000), W(0x00400007), W(0x00000020)}},
        {"Snapshot2 negative origin",
         G2 | G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Snapshot2(h, 0x20, 0x2000, -1, -2, 3, 4); },
         {W(0xFFFFFF37), W(0x00000020), W(0x00002000), W(0xFFFEFFFF), W(0x00040003)}},
        {"SetFont2",
         G2 | G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_SetFont2(h, 1, 0x1000, 32); },
         {W(0xFFFFFF3B), W(1), W(0x1000), W(32)}},
        {"RotateAround",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_RotateAround(h, -10, 20, 0x4000, -65536); },
         {W(0xFFFFFF51), W(0xFFFFFFF6), W(0x00000014), W(0x00004000), W(0xFFFF0000)}},
        {"GradientA",
         G3,
         [](Gpu_Hal_Context_t* h) {
             // 479 is 0x1DF and 271 is 0x10F, packed as 0x010F01DF. The colours keep their top
             // byte, 0x80 and 0xFF here.
             Gpu_CoCmd_GradientA(h, -1, -1, 0x80FF0000, 479, 271, 0xFF0000FF);
         },
         {W(0xFFFFFF57), W(0xFFFFFFFF), W(0x80FF0000), W(0x010F01DF), W(0xFF0000FF)}},
        {"AnimXY",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_AnimXY(h, -1, -3, 4); },
         {W(0xFFFFFF55), W(0xFFFFFFFF), W(0x0004FFFD)}},
        {"GetPoint",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_GetPoint(h, -5, 10, 100, 200); },
         {W(0xFFFFFF08), W(0x000AFFFB), W(100), W(200)}},
        {"FillWidth",
         G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_FillWidth(h, 120); },
         {W(0xFFFFFF58), W(120)}},
        {"Nop", G3, [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_Nop(h); }, {W(0xFFFFFF5B)}},
        {"FlashWriteExt of 256 bytes", G3,
         [](Gpu_Hal_Context_t* h) { Gpu_CoCmd_FlashWriteExt(h, 0, 256, flashData); },
         flashWriteLayout()},
    };
}

std::string hexBytes(const uint8_t* bytes, size_t count) {
    std::string text;
    // Room for the space, two digits and the closing NUL.
    char piece[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, " %02x", bytes[i]);
        text += piece;
    }
    return text;
}

// The length must agree exactly, so a missing or surplus word fails even if the rest is equal. The
// vector matters has to be as long as wanted, which holds for a Layout.
bool matches(const std::vector<uint8_t>& got, const std::vector<uint8_t>& wanted,
             const std::vector<bool>& matters) {
    if (got.size() != wanted.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (matters[i] && got[i] != wanted[i])
            return false;
    }
    return true;
}

// Stages one command, checks what CmdBuffer holds, flushes it and checks what the ring holds.
bool runCase(const Case& c) {
    const Layout layout = layoutOf(c.expected);
    // Read before the call, because the flush moves the pointer and this is where the command will
    // begin in the ring.
    const uint16_t start = host.cmd_fifo_wp;
    c.call(&host);
    // A copy made before the flush. Bytes left over from an earlier command would make it too long
    // and fail the case.
    const std::vector<uint8_t> staged(CmdBuffer_Data(), CmdBuffer_Data() + CmdBuffer_Count());
    CmdBuffer_Flush(&host);
    // The mask takes care of a wrap: from 4088 to 12 the difference is -4076, which gives 20. A
    // command of 4096 bytes would count as 0, but the longest here has 268.
    const uint32_t sent = (host.cmd_fifo_wp - start) & 0xFFF;
    // Nothing waits between the flush and this read, so a case with a result slot passes only if
    // the coprocessor has stored its word by then.
    const std::vector<uint8_t> ring = readRing(start, sent);
    const bool good =
        matches(staged, layout.bytes, layout.matters) && matches(ring, layout.ring, layout.matters);
    if (!good) {
        // The expected line shows the ring's version. In a RegRead case it has 7c where the staged
        // line rightly has 00, and fill bytes appear as 00 though they are not compared.
        std::fprintf(stderr, "%s:\n  expected%s\n  staged  %s\n  ring    %s\n", c.name,
                     hexBytes(layout.ring.data(), layout.ring.size()).c_str(),
                     hexBytes(staged.data(), staged.size()).c_str(),
                     hexBytes(ring.data(), ring.size()).c_str());
    }
    return good;
}

int encoders(const char* generationName) {
    const ChipGeneration generation = Consumer_GenerationNamed(generationName);
    Consumer_BringUp(&host, generation);
    unsigned run = 0, failed = 0;
    // The chip is woken once, and each case starts in the ring where the one before it ended.
    for (const Case& c : encoderCases()) {
        if (!(c.generations & (1u << generation)))
            continue;
        ++run;
        if (!runCase(c))
            ++failed;
    }
    std::printf("%s: %u of %u commands as laid out\n", generationName, run - failed, run);
    // With no case run nothing has been shown, so that counts as a failure too.
    return failed == 0 && run > 0 ? 0 : 1;
}

// ---- wrong generation ----------------------------------------------------------------------

struct Wrong {
    const char* name;
    // Takes no context, since some entries, such as VERTEX_FORMAT, are called without one.
    void (*call)();
};

// The table does not say which generation lacks a call; the command line supplies the pairing.
const Wrong kWrong[] = {
    {"SetBitmap", [] { Gpu_CoCmd_SetBitmap(&host, 0x1000, 7, 64, 32); }},
    {"Sync", [] { Gpu_CoCmd_Sync(&host); }},
    {"Nop", [] { Gpu_CoCmd_Nop(&host); }},
    {"GetPoint", [] { Gpu_CoCmd_GetPoint(&host, 1, 2, 3, 4); }},
    {"COUNT_ARGS", [] { COUNT_ARGS("%d"); }},
    {"VERTEX_FORMAT", [] { VERTEX_FORMAT(4); }},
    {"BITMAP_SOURCE2", [] { BITMAP_SOURCE2(1, 0x800000); }},
    {"INT_FRR", [] { INT_FRR(); }},
    {"Gpu_81X_SelectSysCLK", [] { Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T(1)); }},
    {"Gpu_81X_PadDriveStrength", [] { Gpu_81X_PadDriveStrength(&host, GPU_15MA, GPU_GPIO3); }},
};

// The name is looked up before the chip is woken, so an unknown one ends with exit 2 and no
// traffic.
int wrong(const char* name, const char* generationName) {
    for (const Wrong& w : kWrong) {
        if (std::strcmp(w.name, name) != 0)
            continue;
        Consumer_BringUp(&host, Consumer_GenerationNamed(generationName));
        w.call();
        // Reached only when the call came back. The message and exit 0 tell the driver that the
        // call was not stopped.
        std::printf("%s returned on %s\n", name, generationName);
        return 0;
    }
    // Needs no return after it, as fail() never comes back.
    fail("unknown call");
}

} // namespace

// Each mode wants its exact number of arguments; anything else prints the usage and exits with 2.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "wire") == 0)
        return wire();
    if (argc == 3 && std::strcmp(argv[1], "encoders") == 0)
        return encoders(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "wrong") == 0)
        return wrong(argv[2], argv[3]);
    fail("usage: wire_client wire | encoders EVE_n | wrong NAME EVE_n");
}
