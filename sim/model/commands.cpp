/*
 * Compiles the text rows of kRows into CommandInfo records, which drive both the parsing and the
 * tracing of ring commands. The first lookup builds them all through table(): build splits a row's
 * layout into words, and parseField turns each piece into a Field. After that the records do not
 * change, so the references and pointers handed out stay valid and may be kept, as the coprocessor
 * does with its running command. countFormatValues works apart from the table; it tells the
 * coprocessor how many words follow a string that has format values.
 */
#include "commands.h"

#include <array>
#include <cstring>
#include <sstream>

namespace evesim {

namespace {

// The source form of a CommandInfo, read by build. A row with "f" in its layout must also have a
// field named exactly "options", because readText finds the format flag through that field's
// position.
struct Row {
    uint8_t code;
    // Written without the CMD_ prefix: commandByName strips it from the name it is given, and the
    // fault messages put it back.
    const char* name;
    const char* name3;
    uint8_t generation; // 0: not a host command
    Op op;
    // Words after the code, blank-separated; "a,b" are two 16-bit halves (a in bits 0-15);
    // a field is name:type (i signed, u unsigned, h hex), '*' marks a result slot; "s" is the
    // string and "f" the format values after it.
    const char* layout;
};

// clang-format off
const Row kRows[] = {
    {0x00, "DLSTART", nullptr, 1, Op::DlStart, ""},
    {0x01, "SWAP", nullptr, 1, Op::Swap, ""},
    {0x02, "INTERRUPT", nullptr, 1, Op::Interrupt, "ms:u"},
    {0x03, "CRC", nullptr, 0, Op::Unsupported, ""},
    {0x04, "HAMMERAUX", nullptr, 0, Op::Unsupported, ""},
    {0x05, "MARCH", nullptr, 0, Op::Unsupported, ""},
    {0x06, "IDCT", "IDCT_DELETED", 0, Op::Unsupported, ""},
    {0x07, "EXECUTE", nullptr, 0, Op::Unsupported, ""},
    {0x08, "GETPOINT", nullptr, 1, Op::ParseOnly, "x:i,y:i sx:u sy:u"},
    {0x09, "BGCOLOR", nullptr, 1, Op::BgColor, "c:h"},
    {0x0A, "FGCOLOR", nullptr, 1, Op::FgColor, "c:h"},
    {0x0B, "GRADIENT", nullptr, 1, Op::Gradient, "x0:i,y0:i rgb0:h x1:i,y1:i rgb1:h"},
    {0x0C, "TEXT", nullptr, 1, Op::Text, "x:i,y:i font:i,options:h s f"},
    {0x0D, "BUTTON", nullptr, 1, Op::Button, "x:i,y:i w:i,h:i font:i,options:h s f"},
    {0x0E, "KEYS", nullptr, 1, Op::Keys, "x:i,y:i w:i,h:i font:i,options:h s"},
    {0x0F, "PROGRESS", nullptr, 1, Op::Progress, "x:i,y:i w:i,h:i options:h,val:u range:u"},
    {0x10, "SLIDER", nullptr, 1, Op::Slider, "x:i,y:i w:i,h:i options:h,val:u range:u"},
    {0x11, "SCROLLBAR", nullptr, 1, Op::Scrollbar, "x:i,y:i w:i,h:i options:h,val:u size:u,range:u"},
    {0x12, "TOGGLE", nullptr, 1, Op::Toggle, "x:i,y:i w:i,font:i options:h,state:u s f"},
    {0x13, "GAUGE", nullptr, 1, Op::Gauge, "x:i,y:i r:i,options:h major:u,minor:u val:u,range:u"},
    {0x14, "CLOCK", nullptr, 1, Op::Clock, "x:i,y:i r:i,options:h hours:u,minutes:u seconds:u,millis:u"},
    {0x15, "CALIBRATE", nullptr, 1, Op::Calibrate, "*result:h"},
    {0x16, "SPINNER", nullptr, 1, Op::Spinner, "x:i,y:i style:u,scale:u"},
    {0x17, "STOP", nullptr, 1, Op::Stop, ""},
    {0x18, "MEMCRC", nullptr, 1, Op::MemCrc, "ptr:h num:u *result:h"},
    {0x19, "REGREAD", nullptr, 1, Op::RegRead, "ptr:h *result:h"},
    {0x1A, "MEMWRITE", nullptr, 1, Op::MemWrite, "ptr:h num:u"},
    {0x1B, "MEMSET", nullptr, 1, Op::MemSet, "ptr:h value:h num:u"},
    {0x1C, "MEMZERO", nullptr, 1, Op::MemZero, "ptr:h num:u"},
    {0x1D, "MEMCPY", nullptr, 1, Op::MemCpy, "dest:h src:h num:u"},
    {0x1E, "APPEND", nullptr, 1, Op::Append, "ptr:h num:u"},
    {0x1F, "SNAPSHOT", nullptr, 1, Op::ParseOnly, "ptr:h"},
    {0x20, "TOUCH_TRANSFORM", nullptr, 1, Op::TouchTransform,
     "x0:i y0:i x1:i y1:i x2:i y2:i tx0:i ty0:i tx1:i ty1:i tx2:i ty2:i *result:h"},
    {0x21, "BITMAP_TRANSFORM", nullptr, 1, Op::BitmapTransform,
     "x0:i y0:i x1:i y1:i x2:i y2:i tx0:i ty0:i tx1:i ty1:i tx2:i ty2:i *result:h"},
    {0x22, "INFLATE", nullptr, 1, Op::Inflate, "ptr:h"},
    {0x23, "GETPTR", nullptr, 1, Op::GetPtr, "*result:h"},
    {0x24, "LOADIMAGE", nullptr, 1, Op::LoadImage, "ptr:h options:h"},
    {0x25, "GETPROPS", nullptr, 1, Op::GetProps, "*ptr:h *w:u *h:u"},
    {0x26, "LOADIDENTITY", nullptr, 1, Op::LoadIdentity, ""},
    {0x27, "TRANSLATE", nullptr, 1, Op::Translate, "tx:i ty:i"},
    {0x28, "SCALE", nullptr, 1, Op::Scale, "sx:i sy:i"},
    {0x29, "ROTATE", nullptr, 1, Op::Rotate, "a:i"},
    {0x2A, "SETMATRIX", nullptr, 1, Op::SetMatrix, ""},
    {0x2B, "SETFONT", nullptr, 1, Op::SetFont, "font:u ptr:h"},
    {0x2C, "TRACK", nullptr, 1, Op::ParseOnly, "x:i,y:i w:i,h:i tag:i"},
    {0x2D, "DIAL", nullptr, 1, Op::Dial, "x:i,y:i r:i,options:h val:u"},
    {0x2E, "NUMBER", nullptr, 1, Op::Number, "x:i,y:i font:i,options:h n:i"},
    {0x2F, "SCREENSAVER", nullptr, 1, Op::WaitForStop, ""},
    {0x30, "SKETCH", nullptr, 1, Op::Sketch, "x:i,y:i w:u,h:u ptr:h format:u"},
    {0x31, "LOGO", nullptr, 1, Op::Logo, ""},
    {0x32, "COLDSTART", nullptr, 1, Op::ColdStart, ""},
    {0x33, "GETMATRIX", nullptr, 1, Op::GetMatrix, "*a:i *b:i *c:i *d:i *e:i *f:i"},
    {0x34, "GRADCOLOR", nullptr, 1, Op::GradColor, "c:h"},
    {0x35, "CSKETCH", "DEPRECATED_CSKETCH", 1, Op::WaitForStop, "x:i,y:i w:u,h:u ptr:h format:u,freq:u"},
    {0x36, "SETROTATE", nullptr, 2, Op::SetRotate, "r:u"},
    {0x37, "SNAPSHOT2", nullptr, 2, Op::ParseOnly, "fmt:u ptr:h x:i,y:i w:i,h:i"},
    {0x38, "SETBASE", nullptr, 2, Op::ParseOnly, "base:u"},
    {0x39, "MEDIAFIFO", nullptr, 2, Op::MediaFifo, "ptr:h size:u"},
    {0x3A, "PLAYVIDEO", nullptr, 2, Op::PlayVideo, "options:h"},
    {0x3B, "SETFONT2", nullptr, 2, Op::SetFont2, "font:u ptr:h firstchar:u"},
    {0x3C, "SETSCRATCH", nullptr, 2, Op::SetScratch, "handle:u"},
    {0x3D, "INT_RAMSHARED", nullptr, 2, Op::ParseOnly, "value:h"},
    {0x3E, "INT_SWLOADIMAGE", nullptr, 2, Op::ParseOnly, "value1:h value2:h"},
    {0x3F, "ROMFONT", nullptr, 2, Op::RomFont, "font:u romslot:u"},
    {0x40, "VIDEOSTART", nullptr, 2, Op::ParseOnly, ""},
    {0x41, "VIDEOFRAME", nullptr, 2, Op::VideoFrame, "dst:h ptr:h"},
    {0x42, "SYNC", nullptr, 2, Op::Sync, ""},
    {0x43, "SETBITMAP", nullptr, 2, Op::SetBitmap, "source:h fmt:u,width:u height:u"},
    {0x44, "FLASHERASE", nullptr, 3, Op::FlashErase, ""},
    {0x45, "FLASHWRITE", nullptr, 3, Op::FlashWrite, "ptr:h num:u"},
    {0x46, "FLASHREAD", nullptr, 3, Op::FlashRead, "dest:h src:h num:u"},
    {0x47, "FLASHUPDATE", nullptr, 3, Op::FlashUpdate, "dest:h src:h num:u"},
    {0x48, "FLASHDETACH", nullptr, 3, Op::FlashDetach, ""},
    {0x49, "FLASHATTACH", nullptr, 3, Op::FlashAttach, ""},
    {0x4A, "FLASHFAST", nullptr, 3, Op::FlashFast, "*result:h"},
    {0x4B, "FLASHSPIDESEL", nullptr, 3, Op::FlashSpiDesel, ""},
    {0x4C, "FLASHSPITX", nullptr, 3, Op::FlashSpiTx, "num:u"},
    {0x4D, "FLASHSPIRX", nullptr, 3, Op::FlashSpiRx, "ptr:h num:u"},
    {0x4E, "FLASHSOURCE", nullptr, 3, Op::FlashSource, "ptr:h"},
    {0x4F, "CLEARCACHE", nullptr, 3, Op::ParseOnly, ""},
    {0x50, "INFLATE2", nullptr, 3, Op::Inflate2, "ptr:h options:h"},
    {0x51, "ROTATEAROUND", nullptr, 3, Op::RotateAround, "x:i y:i a:i scale:i"},
    {0x52, "RESETFONTS", nullptr, 3, Op::ParseOnly, ""},
    {0x53, "ANIMSTART", nullptr, 3, Op::ParseOnly, "ch:i aoptr:h loop:u"},
    {0x54, "ANIMSTOP", nullptr, 3, Op::ParseOnly, "ch:i"},
    {0x55, "ANIMXY", nullptr, 3, Op::ParseOnly, "ch:i x:i,y:i"},
    {0x56, "ANIMDRAW", nullptr, 3, Op::ParseOnly, "ch:i"},
    {0x57, "GRADIENTA", nullptr, 3, Op::GradientA, "x0:i,y0:i argb0:h x1:i,y1:i argb1:h"},
    {0x58, "FILLWIDTH", nullptr, 3, Op::ParseOnly, "width:u"},
    {0x59, "APPENDF", nullptr, 3, Op::ParseOnly, "ptr:h num:u"},
    {0x5A, "ANIMFRAME", nullptr, 3, Op::ParseOnly, "x:i,y:i aoptr:h frame:u"},
    {0x5B, "NOP", nullptr, 3, Op::ParseOnly, ""},
    {0x5C, "SHA1", nullptr, 3, Op::ParseOnly, "src:h num:u hash:h"},
    {0x5D, "HMAC", nullptr, 0, Op::Unsupported, ""},
    {0x5E, "LAST_", nullptr, 0, Op::Unsupported, ""},
    {0x5F, "VIDEOSTARTF", nullptr, 3, Op::ParseOnly, ""},
};
// clang-format on

Field parseField(const std::string& text, uint8_t word, int8_t half) {
    Field f;
    std::string t = text;
    // The mark is cut off before the name is taken, so "*result:h" becomes an output field named
    // "result" of type Hex.
    f.output = !t.empty() && t[0] == '*';
    if (f.output)
        t.erase(0, 1);
    // Without a colon, substr(0, npos) keeps the whole text as the name and the type falls back to
    // unsigned.
    const size_t colon = t.find(':');
    f.name = t.substr(0, colon);
    const char type = colon == std::string::npos ? 'u' : t[colon + 1];
    // Letters other than i and h also end up as Unsigned.
    f.type = type == 'i' ? FieldType::Signed : type == 'h' ? FieldType::Hex : FieldType::Unsigned;
    f.word = word;
    f.half = half;
    return f;
}

// Walks the layout from left to right, numbering the words as it goes. For TEXT, "x:i,y:i
// font:i,options:h s f" gives four fields in two words, with string and format set, optionsWord 1
// and optionsHalf 1.
CommandInfo build(const Row& row) {
    CommandInfo c;
    c.code = row.code;
    c.name = row.name;
    c.name3 = row.name3;
    c.firstGeneration = row.generation;
    c.op = row.op;
    std::istringstream in(row.layout);
    std::string token;
    // Index of the word the next token describes. It must match the order in the ring, since
    // Field::word is later used as an index into co.args.
    uint8_t word = 0;
    while (in >> token) {
        // The bare tokens "s" and "f" skip the ++word below: the lengths of the string and its
        // values are known only when the command is read, so they must not count as fixed words.
        if (token == "s") {
            c.string = true;
            continue;
        }
        if (token == "f") {
            c.format = true;
            continue;
        }
        // Both halves of a pair get the same word number, and the word advances once for the two
        // of them. A token without a comma is a whole word, marked by half -1.
        const size_t comma = token.find(',');
        if (comma == std::string::npos) {
            c.fields.push_back(parseField(token, word, -1));
        } else {
            c.fields.push_back(parseField(token.substr(0, comma), word, 0));
            c.fields.push_back(parseField(token.substr(comma + 1), word, 1));
        }
        ++word;
    }
    c.words = word;
    // Done once the fields are complete, because the options may sit in either half: the upper one
    // in BUTTON ("font:i,options:h"), the lower one in TOGGLE ("options:h,state:u"). Commands
    // without such a field keep -1.
    for (const Field& f : c.fields)
        if (f.name == "options") {
            c.optionsWord = static_cast<int8_t>(f.word);
            c.optionsHalf = f.half;
        }
    return c;
}

// Built on the first call and then shared; initialization of a local static runs once even if
// several threads arrive together.
const std::array<CommandInfo, kCommandCount>& table() {
    static const std::array<CommandInfo, kCommandCount> t = [] {
        std::array<CommandInfo, kCommandCount> result;
        // Records are placed by code, so the order of the rows does not matter, but each code
        // below kCommandCount needs a row. A gap would leave a record with a null name, which
        // commandByName compares against.
        for (const Row& row : kRows)
            result[row.code] = build(row);
        return result;
    }();
    return t;
}

} // namespace

// The code is not checked here; startCommand rejects codes from kCommandCount up before it asks.
const CommandInfo& commandInfo(uint8_t code) {
    return table()[code];
}

// The search is linear and case-sensitive. It also finds codes that are not host commands, such as
// CRC, so a caller that wants to send the command has to look at firstGeneration, which is 0 for
// those.
const CommandInfo* commandByName(const std::string& name) {
    std::string n = name;
    // One prefix at most is removed; the loop stops after the first match.
    for (const char* prefix : {"__CMD_", "CMD_"})
        if (n.rfind(prefix, 0) == 0) {
            n.erase(0, std::strlen(prefix));
            break;
        }
    // Either name matches whatever the chip: "IDCT" and "IDCT_DELETED" both lead to code 0x06.
    for (const CommandInfo& c : table())
        if (n == c.name || (c.name3 && n == c.name3))
            return &c;
    return nullptr;
}

// The result decides how many ring words belong to the command, so a different count would make
// the coprocessor read the next command from the wrong place. "%d%%%x" gives 2: one for %d, none
// for the pair, one for %x.
uint32_t countFormatValues(const char* s, size_t length) {
    uint32_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (s[i] != '%')
            continue;
        // The second sign of a pair is skipped so that it cannot start a value itself: "%%%" is
        // one pair and one trailing sign, which counts 1. Because the count is cut to 8 bits, 256
        // values come out as 0.
        if (i + 1 < length && s[i + 1] == '%')
            ++i;
        else
            count = (count + 1) & 0xFF; // the layer counts in 8 bits
    }
    return count;
}

} // namespace evesim
