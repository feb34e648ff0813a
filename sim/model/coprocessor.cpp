// The coprocessor: reads the command ring in virtual time and hands each command to its handler
// (the *_commands.cpp files), waiting as the command asks.

#include "command_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace evesim {

namespace {

// The full ring word of CMD_STOP, code 0x17, as continueWait compares it.
constexpr uint32_t kStop = 0xFFFFFF17;
// Bit 12 of the 16-bit options: format values follow the string.
constexpr uint32_t kOptFormat = 0x1000;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Keeps a string on one trace line: a newline becomes \x0A. The loop variable is unsigned so that
// bytes from 0x80 up print as two digits instead of a sign-extended number.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

// Wraps the offset and rounds it down to a word, so callers may add to co.rp or co.start without
// masking.
uint32_t Model::Impl::ringWord(uint32_t offset) const {
    return memory.rd32(memory.map.ramCmd + (offset & kRingMask & ~3u));
}

void Model::Impl::setRingWord(uint32_t offset, uint32_t value) {
    memory.wr32(memory.map.ramCmd + (offset & kRingMask & ~3u), value);
}

// A command in progress is dropped, not ended: its finish hook does not run.
void Model::Impl::resetCoprocessor() {
    co.wait = Wait::None;
    media.sink.reset();
    media.consumed = {};
    co.cmd = nullptr;
    std::fill(co.matrix, co.matrix + 6, 0.0);
    // Together with the fill this is the identity matrix.
    co.matrix[0] = co.matrix[4] = 1.0;
    widgets.defaults();
    touch.touching = false;
    touchRegisters();
    touch.calStep = 0;
    co.stopNoted = false;
    // Fonts 16 to 31 are the ROM's; the others have no metrics until SETFONT names them.
    for (uint32_t i = 0; i < 32; ++i)
        co.fonts[i] =
            i >= render::kFirstRomFont
                ? memory.map.romFontTable + (i - render::kFirstRomFont) * render::kFontBlockSize
                : 0;
}

// Stops the coprocessor: runCoprocessor does nothing while co.faulted is set. Callers must return
// at once, and code that calls something able to fault has to test co.faulted afterwards.
void Model::Impl::fault(const std::string& what) {
    co.faulted = true;
    co.readPtrLost = true;
    co.wait = Wait::None;
    media.sink.reset();
    media.consumed = {};
    trace("FAULT coprocessor: " + what);
    if (memory.map.errReport) {
        // At most 127 characters, so the 128 cleared bytes still end in a NUL and nothing of a
        // longer, earlier message remains.
        const std::string text = ("ERROR: " + what).substr(0, 127);
        std::memset(&memory.bytes[memory.map.errReport], 0, 128);
        std::memcpy(&memory.bytes[memory.map.errReport], text.data(), text.size());
    }
}

void Model::Impl::appendDl(uint32_t word) {
    updateSwapAt(co.clock); // a swap due by now shows the old list before it changes
    // co.dl is a byte offset; the last word that fits goes to kDisplayListSize - 4.
    if (co.dl >= kDisplayListSize) {
        fault("display list overflow");
        return;
    }
    memory.wr32(memory.map.ramDL + co.dl, word);
    co.dl += 4;
}

// Stops at the first fault; the words already written stay in the list.
void Model::Impl::appendDl(std::span<const uint32_t> words) {
    for (uint32_t w : words) {
        appendDl(w);
        if (co.faulted)
            return;
    }
}

// Catches up with the model's time. Each pass continues a wait or starts a command, until neither
// can progress without more time or more words from the host.
void Model::Impl::runCoprocessor() {
    for (;;) {
        if (!power.active || !power.booted || co.inReset || co.faulted) {
            // Time spent stopped is dropped, otherwise the coprocessor would later run commands in
            // the past.
            co.clock = std::max(co.clock, now);
            return;
        }
        if (co.clock > now)
            return;
        const bool progressed = co.wait != Wait::None ? continueWait() : startCommand();
        if (!progressed)
            return;
    }
}

// The string after a command's words and the format values after it: false while they are not
// all in the ring yet, or when they never can be (then it faults). `length` grows by them.
bool Model::Impl::readText(const CommandInfo& c, const char* name, uint32_t avail, uint32_t& length,
                           std::string& s, std::vector<uint32_t>& values) {
    bool terminated = false;
    for (uint32_t i = length; i < avail; ++i) {
        const uint8_t b = memory.bytes[memory.map.ramCmd + ((co.rp + i) & kRingMask)];
        if (b == 0) {
            terminated = true;
            break;
        }
        s.push_back(char(b));
    }
    if (!terminated) {
        // A string the ring cannot hold in full would never end.
        if (avail >= kRingSize - 4)
            fault(std::string("string of CMD_") + name + " runs past the ring");
        else
            co.clock = std::max(co.clock, now);
        return false;
    }
    // The string and its NUL, rounded up to whole words: 3 characters take 4 bytes, 4 take 8.
    length += (uint32_t(s.size()) + 4) & ~3u;
    if (c.format && config.chip == Chip::EVE_3) {
        const uint32_t w = co.args[c.optionsWord];
        const uint32_t options = c.optionsHalf == 1 ? w >> 16 : w & 0xFFFF;
        if (options & kOptFormat)
            values.resize(countFormatValues(s.data(), s.size()));
    }
    length += 4 * uint32_t(values.size());
    if (avail < length) {
        if (length > kRingSize - 4)
            fault(std::string("format values of CMD_") + name + " run past the ring");
        else
            co.clock = std::max(co.clock, now);
        return false;
    }
    // The values are the last words of the command. CMD_TEXT with "%d %d" has 12 bytes of fixed
    // part, 8 of string and 8 of values: length 28, values at 20 and 24.
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = ringWord(co.rp + length - 4 * uint32_t(values.size() - k));
    return true;
}

// Returns true when something ran. A false without a fault leaves co.rp alone, so the next call
// decodes the same command afresh.
bool Model::Impl::startCommand() {
    const uint64_t ns = config.coproNsPerWord;
    // The mask gives the right distance when co.wp has wrapped below co.rp. Equal pointers mean
    // empty, which is why a command can take at most kRingSize - 4 bytes.
    const uint32_t avail = (co.wp - co.rp) & kRingMask;
    if (avail < 4) {
        co.clock = std::max(co.clock, now);
        return false;
    }
    const uint32_t w0 = ringWord(co.rp);
    if ((w0 & 0xFFFFFF00) != 0xFFFFFF00) {
        // Anything that is not a command goes into the display list being built.
        if (co.clock + ns > now)
            return false;
        // The clock moves first, because appendDl settles a pending swap by co.clock.
        co.clock += ns;
        appendDl(w0);
        co.rp = (co.rp + 4) & kRingMask;
        return !co.faulted;
    }
    const uint8_t code = w0 & 0xFF;
    if (code >= kCommandCount) {
        char at[8]; // a ring offset, written as the CMD lines write it
        std::snprintf(at, sizeof at, "0x%03X", co.rp);
        fault("unknown command " + hex(w0) + " at " + at);
        return false;
    }
    const CommandInfo& c = commandInfo(code);
    const char* name = config.chip == Chip::EVE_3 && c.name3 ? c.name3 : c.name;
    if (c.firstGeneration == 0) {
        fault(std::string("CMD_") + name + " is not a host command");
        return false;
    }
    // generationIndex counts from 0, firstGeneration from 1.
    if (generationIndex(config.chip) + 1 < c.firstGeneration) {
        fault(std::string("CMD_") + name + " does not exist on " + chipName(config.chip));
        return false;
    }
    uint32_t length = 4 + 4 * c.words;
    if (avail < length) {
        co.clock = std::max(co.clock, now);
        return false;
    }
    for (uint32_t k = 0; k < c.words; ++k)
        co.args[k] = ringWord(co.rp + 4 + 4 * k);
    std::string s;
    std::vector<uint32_t> values;
    if (c.string && !readText(c, name, avail, length, s, values))
        return false;
    // The string and format values are charged too: 28 bytes cost 7 words. While the time does not
    // suffice, co.clock stays put so that the elapsed time adds up.
    const uint64_t cost = (length / 4) * ns;
    if (co.clock + cost > now)
        return false;
    co.clock += cost;
    // Set before the handler runs: writeResult, faultCommand and finishCommand rely on these
    // three. co.rp itself stays at the command until it ends.
    co.start = co.rp;
    co.length = length;
    co.cmd = &c;
    if (tracing())
        traceCommand(co.rp, c, s, values);
    // The configured test fault fires once, after the trace line and before the handler.
    if (!co.faultDone && co.faultCode == code) {
        co.faultDone = true;
        fault(std::string("requested fault at the first CMD_") + name);
        return false;
    }
    if (const CommandHandler* h = handlerFor(c.op); h && h->run) {
        if (h->readsRegisters)
            refreshRegisters(co.clock);
        h->run(*this, CommandCall{co.args, s, values});
    }
    if (co.faulted)
        return false;
    // With a wait or stream started, continueWait takes over the ending.
    if (co.wait == Wait::None)
        finishCommand();
    return true;
}

void Model::Impl::traceCommand(uint32_t offset, const CommandInfo& c, const std::string& s,
                               const std::vector<uint32_t>& values) {
    char head[16];
    std::snprintf(head, sizeof head, "CMD 0x%03X ", offset);
    std::string line = head;
    line += config.chip == Chip::EVE_3 && c.name3 ? c.name3 : c.name;
    for (const Field& f : c.fields) {
        const uint32_t w = co.args[f.word];
        // For "x:i,y:i" the word 0x0014FFF6 prints as x=-10 y=20; signed halves are extended from
        // 16 bits below.
        uint32_t v = f.half < 0 ? w : f.half == 0 ? (w & 0xFFFF) : (w >> 16);
        line += ' ';
        line += f.name;
        line += '=';
        if (f.type == FieldType::Hex)
            line += hex(v);
        else if (f.type == FieldType::Unsigned)
            line += std::to_string(v);
        else
            line += std::to_string(f.half < 0 ? int32_t(v) : int32_t(int16_t(uint16_t(v))));
    }
    if (c.string)
        line += " s=" + quoted(s);
    for (size_t k = 0; k < values.size(); ++k)
        line += " f" + std::to_string(k) + "=" + std::to_string(int32_t(values[k]));
    trace(line);
}

bool Model::Impl::continueWait() {
    switch (co.wait) {
    case Wait::Stream:
        return continueStream();
    case Wait::Until:
        if (co.waitUntil > now) {
            co.clock = std::max(co.clock, now);
            return false;
        }
        // Resumes at the deadline, not at now, so a late call does not delay the commands that
        // follow.
        co.clock = std::max(co.clock, co.waitUntil);
        finishCommand();
        return true;
    case Wait::Stop: {
        // Runs until the host puts a CMD_STOP right after it.
        if (const CommandHandler* h = handlerFor(co.cmd->op); h && h->untilStop) {
            h->untilStop(*this);
            if (co.faulted)
                return false;
        }
        const uint32_t next = co.start + co.length;
        // Only if the ring holds more than the command itself is the next word one the host has
        // written. The STOP is not consumed here; it runs afterwards as a command of its own.
        if (((co.wp - co.start) & kRingMask) > co.length) {
            if (ringWord(next) == kStop) {
                finishCommand();
                return true;
            }
            if (!co.stopNoted) {
                co.stopNoted = true;
                trace(std::string("NOTE CMD_") + co.cmd->name +
                      " waits for CMD_STOP, but the next word is " + hex(ringWord(next)));
            }
        }
        co.clock = std::max(co.clock, now);
        return false;
    }
    case Wait::Calibrate:
        return continueCalibration();
    case Wait::None:
        break;
    }
    return true;
}

void Model::Impl::finishCommand() {
    // Must be read before co.wait is cleared. For a stream from the ring, start + length is only
    // where its data begins, so co.rp is not set back there.
    const bool ringStream = co.wait == Wait::Stream && media.source == Source::Ring;
    co.wait = Wait::None;
    media.sink.reset();
    media.consumed = {};
    if (!ringStream)
        co.rp = (co.start + co.length) & kRingMask;
    // Runs last, so a hook may override the state: logoDone sets co.rp to 0, which the step above
    // would otherwise overwrite.
    if (const CommandHandler* h = handlerFor(co.cmd->op); h && h->finish)
        h->finish(*this);
}

// `word` counts like Field::word: the result of MEMCRC is word 2, at co.start + 12.
void Model::Impl::writeResult(uint32_t word, uint32_t value) {
    setRingWord(co.start + 4 + 4 * word, value);
}

// Needs a current command in co.cmd; `why` starts with its own blank.
void Model::Impl::faultCommand(const std::string& why) {
    fault(std::string("CMD_") + co.cmd->name + why);
}

bool Model::Impl::withinRamG(uint32_t at, uint32_t num) {
    // Added in 64 bits so that a large address plus size cannot wrap to a small sum.
    if (uint64_t(at) + num > memory.map.ramGSize) {
        faultCommand(" runs past the end of RAM_G");
        return false;
    }
    return true;
}

const CommandHandler* handlerFor(Op op) {
    // Built once from all groups. An Op without a handler stays nullptr, and if two entries shared
    // an Op the later one would win.
    static const auto table = [] {
        std::array<const CommandHandler*, 256> byOp{};
        for (std::span<const CommandHandler> group :
             {displayListCommands(), matrixCommands(), memoryCommands(), mediaCommands(),
              flashCommands(), touchCommands(), textCommands(), widgetCommands()})
            for (const CommandHandler& h : group)
                byOp[size_t(h.op)] = &h;
        return byOp;
    }();
    return table[size_t(op)];
}

} // namespace evesim
