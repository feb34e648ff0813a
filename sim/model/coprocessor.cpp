// The coprocessor: executes the command ring in virtual time.

#include "model_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace evesim {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint32_t kStop = 0xFFFFFF17;
constexpr uint32_t kOptMediaFifo = 0x10;
constexpr uint32_t kOptFlash = 0x40;
constexpr uint32_t kOptFormat = 0x1000;
constexpr uint64_t kLogoNs = 2500 * kMs; // the built-in animation
constexpr uint64_t kEraseNs = 20 * kMs;  // a chip erase of the model's small flash

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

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

int32_t toFixed(double v) {
    const double r = std::round(v * 65536.0);
    return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Solves the affine map that takes three points p onto three points q: q = M (p, 1).
bool solveAffine(const double px[3], const double py[3], const double qx[3], const double qy[3],
                 double m[6], double minDet) {
    const double det =
        px[0] * (py[1] - py[2]) - py[0] * (px[1] - px[2]) + (px[1] * py[2] - px[2] * py[1]);
    if (std::fabs(det) < minDet)
        return false;
    auto solve = [&](const double q[3], double out[3]) {
        out[0] =
            (q[0] * (py[1] - py[2]) - py[0] * (q[1] - q[2]) + (q[1] * py[2] - q[2] * py[1])) / det;
        out[1] =
            (px[0] * (q[1] - q[2]) - q[0] * (px[1] - px[2]) + (px[1] * q[2] - px[2] * q[1])) / det;
        out[2] = (px[0] * (py[1] * q[2] - py[2] * q[1]) - py[0] * (px[1] * q[2] - px[2] * q[1]) +
                  q[0] * (px[1] * py[2] - px[2] * py[1])) /
                 det;
    };
    solve(qx, m);
    solve(qy, m + 3);
    return true;
}

} // namespace

uint32_t Model::Impl::ringWord(uint32_t offset) const {
    return memory.rd32(memory.map.ramCmd + (offset & kRingMask & ~3u));
}

void Model::Impl::setRingWord(uint32_t offset, uint32_t value) {
    memory.wr32(memory.map.ramCmd + (offset & kRingMask & ~3u), value);
}

void Model::Impl::resetCoprocessor() {
    co.wait = Wait::None;
    media.sink.reset();
    co.cmd = nullptr;
    std::fill(co.matrix, co.matrix + 6, 0.0);
    co.matrix[0] = co.matrix[4] = 1.0;
    touch.touching = false;
    touchRegisters();
    touch.calStep = 0;
    co.stopNoted = false;
}

void Model::Impl::fault(const std::string& what) {
    co.faulted = true;
    co.readPtrLost = true;
    co.wait = Wait::None;
    media.sink.reset();
    trace("FAULT coprocessor: " + what);
    if (memory.map.errReport) {
        const std::string text = ("ERROR: " + what).substr(0, 127);
        std::memset(&memory.bytes[memory.map.errReport], 0, 128);
        std::memcpy(&memory.bytes[memory.map.errReport], text.data(), text.size());
    }
}

void Model::Impl::appendDl(uint32_t word) {
    if (co.dl >= kDisplayListSize) {
        fault("display list overflow");
        return;
    }
    memory.wr32(memory.map.ramDL + co.dl, word);
    co.dl += 4;
}

void Model::Impl::runCoprocessor() {
    for (;;) {
        if (!power.active || !power.booted || co.inReset || co.faulted) {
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

bool Model::Impl::startCommand() {
    const uint64_t ns = config.coproNsPerWord;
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
    if (c.string) {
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
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = ringWord(co.rp + length - 4 * uint32_t(values.size() - k));
    }
    const uint64_t cost = (length / 4) * ns;
    if (co.clock + cost > now)
        return false;
    co.clock += cost;
    co.start = co.rp;
    co.length = length;
    co.cmd = &c;
    if (tracing())
        traceCommand(co.rp, c, s, values);
    if (!co.faultDone && co.faultCode == code) {
        co.faultDone = true;
        fault(std::string("requested fault at the first CMD_") + name);
        return false;
    }
    execute(s);
    if (co.faulted)
        return false;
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

void Model::Impl::startStream(std::unique_ptr<StreamSink> sink, Source from) {
    if (from == Source::Flash && !flash.attached()) {
        fault("flash data requested while the flash is not attached");
        return;
    }
    if (from == Source::MediaFifo && media.fifoSize == 0) {
        fault("media FIFO data requested before CMD_MEDIAFIFO");
        return;
    }
    media.sink = std::move(sink);
    media.source = from;
    media.total = 0;
    co.wait = Wait::Stream;
    if (from == Source::Ring) {
        // The header is done with; from here the read pointer follows the data.
        media.pos = (co.start + co.length) & kRingMask;
        co.rp = media.pos;
    }
}

bool Model::Impl::continueStream() {
    const uint64_t ns = config.coproNsPerWord;
    for (;;) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        uint8_t buffer[4096];
        if (media.source == Source::Ring) {
            const uint32_t avail = (co.wp - media.pos) & kRingMask;
            n = std::min<uint32_t>(avail, kRingSize - media.pos);
            p = &memory.bytes[memory.map.ramCmd + media.pos];
        } else if (media.source == Source::MediaFifo) {
            const uint32_t write = memory.rd32(reg.mediafifoWrite) % media.fifoSize;
            const uint32_t avail = (write + media.fifoSize - media.fifoRead) % media.fifoSize;
            n = std::min(avail, media.fifoSize - media.fifoRead);
            p = &memory.bytes[(media.fifoBase + media.fifoRead) & (kAddressSpace - 1)];
        } else {
            n = std::min<size_t>(sizeof buffer,
                                 Flash::kSize - std::min(Flash::kSize, media.flashSource));
            flash.read(media.flashSource, buffer, n);
            p = buffer;
        }
        const bool haveData = n > 0;
        if (ns) {
            const uint64_t words = now > co.clock ? (now - co.clock) / ns : 0;
            n = std::min<uint64_t>(n, words * 4);
        }
        bool done = false;
        std::string error;
        const size_t used = media.sink->feed(p, n, done, error);
        if (!error.empty()) {
            fault("CMD_" + std::string(co.cmd->name) + ": " + error);
            return false;
        }
        media.total += uint32_t(used);
        co.clock += ((used + 3) / 4) * ns;
        if (media.source == Source::Ring) {
            media.pos = (media.pos + uint32_t(used)) & kRingMask;
            co.rp = media.pos & ~3u;
        } else if (media.source == Source::MediaFifo) {
            media.fifoRead = (media.fifoRead + uint32_t(used)) % media.fifoSize;
        } else {
            media.flashSource += uint32_t(used);
        }
        if (done) {
            if (media.source == Source::Ring) {
                media.pos = (media.pos + 3) & (kRingMask & ~3u); // the data is padded to a word
                co.rp = media.pos;
            }
            finishCommand();
            return true;
        }
        if (used == 0) {
            if (!haveData) {
                if (media.source == Source::Flash) {
                    fault("CMD_" + std::string(co.cmd->name) + ": data runs past the end of flash");
                    return false;
                }
                co.clock = std::max(co.clock, now); // waiting for the host
            }
            return false;
        }
    }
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
        co.clock = std::max(co.clock, co.waitUntil);
        finishCommand();
        return true;
    case Wait::Stop: {
        // Runs until the host puts a CMD_STOP right after it.
        const uint32_t next = co.start + co.length;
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
    const bool ringStream = co.wait == Wait::Stream && media.source == Source::Ring;
    co.wait = Wait::None;
    media.sink.reset();
    switch (co.cmd->op) {
    case Op::DlStart:
        co.dl = 0;
        break;
    case Op::Inflate:
    case Op::Inflate2:
        co.lastPtr = co.args[0] + media.produced;
        break;
    case Op::LoadImage:
        media.imagePtr = co.args[0];
        co.lastPtr =
            co.args[0] + media.image.width * media.image.height * media.image.bytesPerPixel;
        break;
    case Op::Logo:
        // The built-in animation leaves both ring pointers at 0.
        co.rp = co.wp = 0;
        putReg(reg.cmdWrite, 0);
        return;
    default:
        break;
    }
    if (!ringStream)
        co.rp = (co.start + co.length) & kRingMask;
}

void Model::Impl::execute(const std::string&) {
    const uint32_t a0 = co.args[0], a1 = co.args[1], a2 = co.args[2];
    auto memFill = [&](uint32_t ptr, uint8_t value, uint32_t num) {
        uint8_t chunk[4096];
        std::memset(chunk, value, sizeof chunk);
        Dirty dirty;
        while (num) {
            const uint32_t k = std::min<uint32_t>(num, sizeof chunk);
            ptr = memory.write(ptr, chunk, k, dirty);
            num -= k;
        }
        applyRegisterWrites(dirty);
    };
    auto matrixPost = [&](double a, double b, double c, double d, double e, double f) {
        const double* m = co.matrix;
        const double r[6] = {m[0] * a + m[1] * d, m[0] * b + m[1] * e, m[0] * c + m[1] * f + m[2],
                             m[3] * a + m[4] * d, m[3] * b + m[4] * e, m[3] * c + m[4] * f + m[5]};
        std::copy(r, r + 6, co.matrix);
    };
    auto rotate = [&](uint32_t angle) {
        const double t = double(int32_t(angle)) * 2.0 * M_PI / 65536.0;
        matrixPost(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0);
    };
    auto sourceOf = [&](uint32_t options) {
        return options & kOptMediaFifo ? Source::MediaFifo
               : options & kOptFlash   ? Source::Flash
                                       : Source::Ring;
    };
    auto needFlash = [&](bool detached) {
        if (config.chip != Chip::EVE_3)
            return true;
        if (detached ? flash.state != 1 : !flash.attached()) {
            fault(std::string("CMD_") + co.cmd->name +
                  (detached ? " needs a detached flash" : " needs an attached flash"));
            return false;
        }
        return true;
    };
    auto inFlash = [&](uint32_t at, uint32_t num) {
        if (uint64_t(at) + num > Flash::kSize) {
            fault(std::string("CMD_") + co.cmd->name + " runs past the end of flash");
            return false;
        }
        return true;
    };
    auto inRamG = [&](uint32_t at, uint32_t num) {
        if (uint64_t(at) + num > memory.map.ramGSize) {
            fault(std::string("CMD_") + co.cmd->name + " runs past the end of RAM_G");
            return false;
        }
        return true;
    };
    auto aligned = [&](bool ok) {
        if (!ok)
            fault(std::string("CMD_") + co.cmd->name + ": misaligned address or size");
        return ok;
    };

    const Op op = co.cmd->op;
    if (op == Op::MemCrc || op == Op::RegRead || op == Op::MemCpy || op == Op::Append)
        refreshRegisters(co.clock); // they may read registers: as they are at this moment
    switch (op) {
    case Op::Unsupported:
    case Op::ParseOnly:
    case Op::Stop:
        break;
    case Op::DlStart:
        if (out.swapPending && out.swapDoneAt > co.clock) {
            // The last CMD_SWAP has not happened yet: wait for the frame.
            co.waitUntil = out.swapDoneAt;
            co.wait = Wait::Until;
        }
        break;
    case Op::Swap:
        requestSwap(2, co.clock);
        break;
    case Op::Interrupt:
        putReg(reg.intFlags, memory.rd32(reg.intFlags) | 0x40);
        break;
    case Op::Calibrate:
        startCalibration();
        co.wait = Wait::Calibrate;
        break;
    case Op::WaitForStop:
        co.stopNoted = false;
        co.wait = Wait::Stop;
        break;
    case Op::MemCrc: {
        uLong crc = crc32(0, nullptr, 0);
        uint8_t chunk[4096];
        uint32_t ptr = a0;
        for (uint32_t left = a1; left;) {
            const uint32_t k = std::min<uint32_t>(left, sizeof chunk);
            ptr = memory.read(ptr, chunk, k);
            crc = crc32(crc, chunk, k);
            left -= k;
        }
        setRingWord(co.start + 12, uint32_t(crc));
        break;
    }
    case Op::RegRead: {
        uint8_t b[4];
        memory.read(a0, b, 4);
        setRingWord(co.start + 8, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
        break;
    }
    case Op::MemWrite:
        media.dest = a0;
        startStream(makeWriterSink([this](const uint8_t* p,
                                          size_t n) { media.dest = writeNow(media.dest, p, n); },
                                   a1),
                    Source::Ring);
        break;
    case Op::MemSet:
        memFill(a0, uint8_t(a1), a2);
        break;
    case Op::MemZero:
        memFill(a0, 0, a1);
        break;
    case Op::MemCpy: {
        uint8_t chunk[4096];
        uint32_t dest = a0, src = a1;
        Dirty dirty;
        for (uint32_t left = a2; left;) {
            const uint32_t k = std::min<uint32_t>(left, sizeof chunk);
            src = memory.read(src, chunk, k);
            dest = memory.write(dest, chunk, k, dirty);
            left -= k;
        }
        applyRegisterWrites(dirty);
        break;
    }
    case Op::Append: {
        uint8_t b[4];
        uint32_t src = a0;
        for (uint32_t k = 0; k < a1 / 4 && !co.faulted; ++k) {
            src = memory.read(src, b, 4);
            appendDl(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                     uint32_t(b[3]) << 24);
        }
        break;
    }
    case Op::TouchTransform:
    case Op::BitmapTransform: {
        double px[3], py[3], qx[3], qy[3], m[6];
        const double unit = co.cmd->op == Op::BitmapTransform ? 65536.0 : 1.0;
        for (int i = 0; i < 3; ++i) {
            px[i] = int32_t(co.args[2 * i]) / unit;
            py[i] = int32_t(co.args[2 * i + 1]) / unit;
            qx[i] = int32_t(co.args[6 + 2 * i]) / unit;
            qy[i] = int32_t(co.args[6 + 2 * i + 1]) / unit;
        }
        const bool ok = solveAffine(px, py, qx, qy, m, 1e-9);
        if (ok && co.cmd->op == Op::TouchTransform)
            for (int i = 0; i < 6; ++i)
                putReg(reg.transform[i], uint32_t(toFixed(m[i])));
        if (ok && co.cmd->op == Op::BitmapTransform)
            std::copy(m, m + 6, co.matrix);
        setRingWord(co.start + 52, ok ? 0xFFFFFFFF : 0);
        break;
    }
    case Op::Inflate:
    case Op::Inflate2: {
        const Source from = co.cmd->op == Op::Inflate2 ? sourceOf(a1) : Source::Ring;
        if (!inRamG(a0, 0))
            break;
        startStream(makeInflateSink(&memory.bytes[a0], memory.map.ramGSize - a0, &media.produced),
                    from);
        break;
    }
    case Op::LoadImage:
        if (!inRamG(a0, 0))
            break;
        media.image = ImageInfo{};
        startStream(makeImageSink(&media.image), sourceOf(a1));
        break;
    case Op::GetPtr:
        setRingWord(co.start + 4, co.lastPtr);
        break;
    case Op::GetProps:
        setRingWord(co.start + 4, media.imagePtr);
        setRingWord(co.start + 8, media.image.width);
        setRingWord(co.start + 12, media.image.height);
        break;
    case Op::LoadIdentity:
    case Op::ColdStart:
        std::fill(co.matrix, co.matrix + 6, 0.0);
        co.matrix[0] = co.matrix[4] = 1.0;
        break;
    case Op::Translate:
        matrixPost(1, 0, int32_t(a0) / 65536.0, 0, 1, int32_t(a1) / 65536.0);
        break;
    case Op::Scale:
        matrixPost(int32_t(a0) / 65536.0, 0, 0, 0, int32_t(a1) / 65536.0, 0);
        break;
    case Op::Rotate:
        rotate(a0);
        break;
    case Op::RotateAround: {
        const double x = int32_t(a0), y = int32_t(a1), s = int32_t(co.args[3]) / 65536.0;
        matrixPost(1, 0, x, 0, 1, y);
        rotate(a2);
        matrixPost(s, 0, 0, 0, s, 0);
        matrixPost(1, 0, -x, 0, 1, -y);
        break;
    }
    case Op::SetMatrix: {
        // The bitmap transform maps screen to bitmap: the inverse of the current matrix.
        const double* m = co.matrix;
        const double det = m[0] * m[4] - m[1] * m[3];
        double inv[6] = {1, 0, 0, 0, 1, 0};
        if (std::fabs(det) > 1e-12) {
            inv[0] = m[4] / det;
            inv[1] = -m[1] / det;
            inv[3] = -m[3] / det;
            inv[4] = m[0] / det;
            inv[2] = -(inv[0] * m[2] + inv[1] * m[5]);
            inv[5] = -(inv[3] * m[2] + inv[4] * m[5]);
        }
        for (int i = 0; i < 6; ++i) {
            const int32_t v = int32_t(std::lround(inv[i] * 256.0));
            const uint32_t mask = (i == 2 || i == 5) ? 0xFFFFFF : 0x1FFFF;
            appendDl(uint32_t(0x15 + i) << 24 | (uint32_t(v) & mask));
        }
        break;
    }
    case Op::GetMatrix:
        for (int i = 0; i < 6; ++i)
            setRingWord(co.start + 4 + 4 * i, uint32_t(toFixed(co.matrix[i])));
        break;
    case Op::Logo:
        co.waitUntil = co.clock + kLogoNs;
        co.wait = Wait::Until;
        break;
    case Op::SetRotate:
        putReg(reg.rotate, a0 & 7);
        break;
    case Op::MediaFifo:
        media.fifoBase = a0;
        media.fifoSize = a1;
        media.fifoRead = 0;
        putReg(reg.mediafifoBase, a0);
        putReg(reg.mediafifoSize, a1);
        putReg(reg.mediafifoRead, 0);
        putReg(reg.mediafifoWrite, 0);
        break;
    case Op::PlayVideo:
        startStream(makeVideoSink(), sourceOf(a0));
        break;
    case Op::VideoFrame: {
        // No video decoder: every frame request reports the end of the video.
        const uint8_t one[4] = {1, 0, 0, 0};
        writeNow(a1, one, 4);
        break;
    }
    case Op::Sync:
        co.waitUntil = nextFrameAfter(co.clock);
        co.wait = Wait::Until;
        break;
    case Op::FlashErase:
        if (!needFlash(false))
            break;
        flash.erase();
        co.waitUntil = co.clock + kEraseNs;
        co.wait = Wait::Until;
        break;
    case Op::FlashWrite:
        if (!needFlash(false) || !aligned(a0 % 256 == 0 && a1 % 256 == 0) || !inFlash(a0, a1))
            break;
        media.dest = a0;
        startStream(makeWriterSink(
                        [this](const uint8_t* p, size_t n) {
                            flash.program(media.dest, p, n);
                            media.dest += uint32_t(n);
                        },
                        a1),
                    Source::Ring);
        break;
    case Op::FlashRead: {
        if (!needFlash(false) || !aligned(a0 % 4 == 0 && a1 % 64 == 0 && a2 % 4 == 0) ||
            !inFlash(a1, a2) || !inRamG(a0, a2))
            break;
        flash.read(a1, &memory.bytes[a0], a2);
        break;
    }
    case Op::FlashUpdate:
        if (!needFlash(false) || !aligned(a0 % 4096 == 0 && a1 % 4 == 0 && a2 % 4096 == 0) ||
            !inFlash(a0, a2) || !inRamG(a1, a2))
            break;
        flash.replace(a0, &memory.bytes[a1], a2);
        break;
    case Op::FlashDetach:
        flash.state = 1;
        break;
    case Op::FlashAttach:
        if (flash.state <= 1)
            flash.state = 2;
        break;
    case Op::FlashFast: {
        uint32_t result = 0;
        if (flash.state == 2)
            flash.state = 3;
        else if (flash.state != 3)
            result = 0xE001; // no flash attached to switch
        setRingWord(co.start + 4, result);
        break;
    }
    case Op::FlashSpiDesel:
        needFlash(true);
        break;
    case Op::FlashSpiTx:
        if (needFlash(true))
            startStream(makeWriterSink([](const uint8_t*, size_t) {}, a0), Source::Ring);
        break;
    case Op::FlashSpiRx:
        if (needFlash(true))
            memFill(a0, 0xFF, a1); // the model's flash answers nothing on raw SPI
        break;
    case Op::FlashSource:
        media.flashSource = a0;
        break;
    }
}

} // namespace evesim
