#pragma once

// The coprocessor's command set: codes, the generations that have them, and the layout of the
// words that follow each code.

#include <cstdint>
#include <string>
#include <vector>

namespace evesim {

enum class Op : uint8_t {
    Unsupported, // has a code but is not a host command (internal or test commands)
    ParseOnly,   // parsed by length, no effect in the model
    DlStart,
    Swap,
    Interrupt,
    Calibrate,
    Stop,
    WaitForStop,
    MemCrc,
    RegRead,
    MemWrite,
    MemSet,
    MemZero,
    MemCpy,
    Append,
    TouchTransform,
    BitmapTransform,
    Inflate,
    GetPtr,
    LoadImage,
    GetProps,
    LoadIdentity,
    Translate,
    Scale,
    Rotate,
    SetMatrix,
    Logo,
    ColdStart,
    GetMatrix,
    SetRotate,
    MediaFifo,
    PlayVideo,
    VideoFrame,
    Sync,
    FlashErase,
    FlashWrite,
    FlashRead,
    FlashUpdate,
    FlashDetach,
    FlashAttach,
    FlashFast,
    FlashSpiDesel,
    FlashSpiTx,
    FlashSpiRx,
    FlashSource,
    Inflate2,
    RotateAround,
    Text,
    Number,
    SetFont,
    SetFont2,
    RomFont,
    SetBitmap,
    FgColor,
    BgColor,
    GradColor,
    SetScratch,
    Button,
    Keys,
    Progress,
    Slider,
    Scrollbar,
    Toggle,
    Gauge,
    Clock,
    Dial,
    Gradient,
    GradientA,
    Spinner,
    Sketch,
};

enum class FieldType : uint8_t { Signed, Unsigned, Hex };

struct Field {
    std::string name;
    FieldType type;
    uint8_t word; // index among the words after the code
    int8_t half;  // -1 whole word, 0 bits 0-15, 1 bits 16-31
    bool output;  // a result slot the coprocessor writes back
};

struct CommandInfo {
    uint8_t code = 0; // low byte; the word is 0xFFFFFF00 | code
    const char* name = nullptr;
    const char* name3 = nullptr; // the name on EVE_3 where it differs
    uint8_t firstGeneration = 0; // 1, 2 or 3 (EVE_1 … EVE_3)
    Op op = Op::Unsupported;
    uint8_t words = 0;       // fixed words after the code
    bool string = false;     // a NUL-terminated string follows the fixed words
    bool format = false;     // format values may follow the string (EVE_3, OPT_FORMAT)
    int8_t optionsWord = -1; // where the options are, for the format rule
    int8_t optionsHalf = -1;
    std::vector<Field> fields;
};

constexpr uint32_t kCommandCount = 0x60;
const CommandInfo& commandInfo(uint8_t code); // code < kCommandCount
// By name, with or without "CMD_"; nullptr when unknown.
const CommandInfo* commandByName(const std::string& name);

// Format values after a string: "%%" is a literal percent sign, every other '%' starts one
// value, a trailing '%' too.
uint32_t countFormatValues(const char* s, size_t length);

} // namespace evesim
