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
    return rd32(map.ramCmd + (offset & kRingMask & ~3u));
}

void Model::Impl::setRingWord(uint32_t offset, uint32_t value) {
    wr32raw(map.ramCmd + (offset & kRingMask & ~3u), value);
}

void Model::Impl::resetCoprocessor() {
    wait = Wait::None;
    stream.reset();
    cmd = nullptr;
    std::fill(matrix, matrix + 6, 0.0);
    matrix[0] = matrix[4] = 1.0;
    touching = false;
    touchRegisters();
    calStep = 0;
    stopNoted = false;
}

void Model::Impl::fault(const std::string& what) {
    faulted = true;
    readPtrLost = true;
    wait = Wait::None;
    stream.reset();
    trace("FAULT coprocessor: " + what);
    if (map.errReport) {
        const std::string text = ("ERROR: " + what).substr(0, 127);
        std::memset(&mem[map.errReport], 0, 128);
        std::memcpy(&mem[map.errReport], text.data(), text.size());
    }
}

void Model::Impl::appendDl(uint32_t word) {
    if (cmdDl >= kDisplayListSize) {
        fault("display list overflow");
        return;
    }
    wr32raw(map.ramDL + cmdDl, word);
    cmdDl += 4;
}

void Model::Impl::runCoprocessor() {
    for (;;) {
        if (!active || !booted || inReset || faulted) {
            coClock = std::max(coClock, now);
            return;
        }
        if (coClock > now)
            return;
        const bool progressed = wait != Wait::None ? continueWait() : startCommand();
        if (!progressed)
            return;
    }
}

bool Model::Impl::startCommand() {
    const uint64_t ns = config.coproNsPerWord;
    const uint32_t avail = (wp - rp) & kRingMask;
    if (avail < 4) {
        coClock = std::max(coClock, now);
        return false;
    }
    const uint32_t w0 = ringWord(rp);
    if ((w0 & 0xFFFFFF00) != 0xFFFFFF00) {
        // Anything that is not a command goes into the display list being built.
        if (coClock + ns > now)
            return false;
        coClock += ns;
        appendDl(w0);
        rp = (rp + 4) & kRingMask;
        return !faulted;
    }
    const uint8_t code = w0 & 0xFF;
    if (code >= kCommandCount) {
        char at[8]; // a ring offset, written as the CMD lines write it
        std::snprintf(at, sizeof at, "0x%03X", rp);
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
        coClock = std::max(coClock, now);
        return false;
    }
    for (uint32_t k = 0; k < c.words; ++k)
        args[k] = ringWord(rp + 4 + 4 * k);
    std::string s;
    std::vector<uint32_t> values;
    if (c.string) {
        bool terminated = false;
        for (uint32_t i = length; i < avail; ++i) {
            const uint8_t b = mem[map.ramCmd + ((rp + i) & kRingMask)];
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
                coClock = std::max(coClock, now);
            return false;
        }
        length += (uint32_t(s.size()) + 4) & ~3u;
        if (c.format && config.chip == Chip::EVE_3) {
            const uint32_t w = args[c.optionsWord];
            const uint32_t options = c.optionsHalf == 1 ? w >> 16 : w & 0xFFFF;
            if (options & kOptFormat)
                values.resize(countFormatValues(s.data(), s.size()));
        }
        length += 4 * uint32_t(values.size());
        if (avail < length) {
            if (length > kRingSize - 4)
                fault(std::string("format values of CMD_") + name + " run past the ring");
            else
                coClock = std::max(coClock, now);
            return false;
        }
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = ringWord(rp + length - 4 * uint32_t(values.size() - k));
    }
    const uint64_t cost = (length / 4) * ns;
    if (coClock + cost > now)
        return false;
    coClock += cost;
    cmdStart = rp;
    cmdLength = length;
    cmd = &c;
    if (tracing())
        traceCommand(rp, c, s, values);
    if (!cmdFaultDone && cmdFaultCode == code) {
        cmdFaultDone = true;
        fault(std::string("requested fault at the first CMD_") + name);
        return false;
    }
    execute(s);
    if (faulted)
        return false;
    if (wait == Wait::None)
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
        const uint32_t w = args[f.word];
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
    if (from == Source::Flash && !flashAttached()) {
        fault("flash data requested while the flash is not attached");
        return;
    }
    if (from == Source::MediaFifo && fifoSize == 0) {
        fault("media FIFO data requested before CMD_MEDIAFIFO");
        return;
    }
    stream = std::move(sink);
    source = from;
    streamTotal = 0;
    wait = Wait::Stream;
    if (from == Source::Ring) {
        // The header is done with; from here the read pointer follows the data.
        streamPos = (cmdStart + cmdLength) & kRingMask;
        rp = streamPos;
    }
}

bool Model::Impl::continueStream() {
    const uint64_t ns = config.coproNsPerWord;
    for (;;) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        uint8_t buffer[4096];
        if (source == Source::Ring) {
            const uint32_t avail = (wp - streamPos) & kRingMask;
            n = std::min<uint32_t>(avail, kRingSize - streamPos);
            p = &mem[map.ramCmd + streamPos];
        } else if (source == Source::MediaFifo) {
            const uint32_t write = rd32(reg.mediafifoWrite) % fifoSize;
            const uint32_t avail = (write + fifoSize - fifoRead) % fifoSize;
            n = std::min(avail, fifoSize - fifoRead);
            p = &mem[(fifoBase + fifoRead) & (kAddressSpace - 1)];
        } else {
            n = std::min<size_t>(sizeof buffer, flashBytes() - std::min(flashBytes(), flashSource));
            flashRead(flashSource, buffer, n);
            p = buffer;
        }
        const bool haveData = n > 0;
        if (ns) {
            const uint64_t words = now > coClock ? (now - coClock) / ns : 0;
            n = std::min<uint64_t>(n, words * 4);
        }
        bool done = false;
        std::string error;
        const size_t used = stream->feed(p, n, done, error);
        if (!error.empty()) {
            fault("CMD_" + std::string(cmd->name) + ": " + error);
            return false;
        }
        streamTotal += uint32_t(used);
        coClock += ((used + 3) / 4) * ns;
        if (source == Source::Ring) {
            streamPos = (streamPos + uint32_t(used)) & kRingMask;
            rp = streamPos & ~3u;
        } else if (source == Source::MediaFifo) {
            fifoRead = (fifoRead + uint32_t(used)) % fifoSize;
        } else {
            flashSource += uint32_t(used);
        }
        if (done) {
            if (source == Source::Ring) {
                streamPos = (streamPos + 3) & (kRingMask & ~3u); // the data is padded to a word
                rp = streamPos;
            }
            finishCommand();
            return true;
        }
        if (used == 0) {
            if (!haveData) {
                if (source == Source::Flash) {
                    fault("CMD_" + std::string(cmd->name) + ": data runs past the end of flash");
                    return false;
                }
                coClock = std::max(coClock, now); // waiting for the host
            }
            return false;
        }
    }
}

bool Model::Impl::continueWait() {
    switch (wait) {
    case Wait::Stream:
        return continueStream();
    case Wait::Until:
        if (waitUntil > now) {
            coClock = std::max(coClock, now);
            return false;
        }
        coClock = std::max(coClock, waitUntil);
        finishCommand();
        return true;
    case Wait::Stop: {
        // Runs until the host puts a CMD_STOP right after it.
        const uint32_t next = cmdStart + cmdLength;
        if (((wp - cmdStart) & kRingMask) > cmdLength) {
            if (ringWord(next) == kStop) {
                finishCommand();
                return true;
            }
            if (!stopNoted) {
                stopNoted = true;
                trace(std::string("NOTE CMD_") + cmd->name +
                      " waits for CMD_STOP, but the next word is " + hex(ringWord(next)));
            }
        }
        coClock = std::max(coClock, now);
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
    const bool ringStream = wait == Wait::Stream && source == Source::Ring;
    wait = Wait::None;
    stream.reset();
    switch (cmd->op) {
    case Op::DlStart:
        cmdDl = 0;
        break;
    case Op::Inflate:
    case Op::Inflate2:
        lastPtr = args[0] + produced;
        break;
    case Op::LoadImage:
        imagePtr = args[0];
        lastPtr = args[0] + image.width * image.height * image.bytesPerPixel;
        break;
    case Op::Logo:
        // The built-in animation leaves both ring pointers at 0.
        rp = wp = 0;
        putReg(reg.cmdWrite, 0);
        return;
    default:
        break;
    }
    if (!ringStream)
        rp = (cmdStart + cmdLength) & kRingMask;
}

void Model::Impl::execute(const std::string&) {
    const uint32_t a0 = args[0], a1 = args[1], a2 = args[2];
    auto memFill = [&](uint32_t ptr, uint8_t value, uint32_t num) {
        uint8_t chunk[4096];
        std::memset(chunk, value, sizeof chunk);
        Dirty dirty;
        while (num) {
            const uint32_t k = std::min<uint32_t>(num, sizeof chunk);
            ptr = writeBytes(ptr, chunk, k, dirty);
            num -= k;
        }
        applyRegisterWrites(dirty);
    };
    auto matrixPost = [&](double a, double b, double c, double d, double e, double f) {
        const double* m = matrix;
        const double r[6] = {m[0] * a + m[1] * d, m[0] * b + m[1] * e, m[0] * c + m[1] * f + m[2],
                             m[3] * a + m[4] * d, m[3] * b + m[4] * e, m[3] * c + m[4] * f + m[5]};
        std::copy(r, r + 6, matrix);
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
        if (detached ? flashState != 1 : !flashAttached()) {
            fault(std::string("CMD_") + cmd->name +
                  (detached ? " needs a detached flash" : " needs an attached flash"));
            return false;
        }
        return true;
    };
    auto inFlash = [&](uint32_t at, uint32_t num) {
        if (uint64_t(at) + num > flashBytes()) {
            fault(std::string("CMD_") + cmd->name + " runs past the end of flash");
            return false;
        }
        return true;
    };
    auto inRamG = [&](uint32_t at, uint32_t num) {
        if (uint64_t(at) + num > map.ramGSize) {
            fault(std::string("CMD_") + cmd->name + " runs past the end of RAM_G");
            return false;
        }
        return true;
    };
    auto aligned = [&](bool ok) {
        if (!ok)
            fault(std::string("CMD_") + cmd->name + ": misaligned address or size");
        return ok;
    };

    const Op op = cmd->op;
    if (op == Op::MemCrc || op == Op::RegRead || op == Op::MemCpy || op == Op::Append)
        refreshRegisters(coClock); // they may read registers: as they are at this moment
    switch (op) {
    case Op::Unsupported:
    case Op::ParseOnly:
    case Op::Stop:
        break;
    case Op::DlStart:
        if (swapPending && swapDoneAt > coClock) {
            // The last CMD_SWAP has not happened yet: wait for the frame.
            waitUntil = swapDoneAt;
            wait = Wait::Until;
        }
        break;
    case Op::Swap:
        requestSwap(2, coClock);
        break;
    case Op::Interrupt:
        putReg(reg.intFlags, rd32(reg.intFlags) | 0x40);
        break;
    case Op::Calibrate:
        startCalibration();
        wait = Wait::Calibrate;
        break;
    case Op::WaitForStop:
        stopNoted = false;
        wait = Wait::Stop;
        break;
    case Op::MemCrc: {
        uLong crc = crc32(0, nullptr, 0);
        uint8_t chunk[4096];
        uint32_t ptr = a0;
        for (uint32_t left = a1; left;) {
            const uint32_t k = std::min<uint32_t>(left, sizeof chunk);
            ptr = readBytes(ptr, chunk, k);
            crc = crc32(crc, chunk, k);
            left -= k;
        }
        setRingWord(cmdStart + 12, uint32_t(crc));
        break;
    }
    case Op::RegRead: {
        uint8_t b[4];
        readBytes(a0, b, 4);
        setRingWord(cmdStart + 8, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
        break;
    }
    case Op::MemWrite:
        streamDest = a0;
        startStream(makeWriterSink([this](const uint8_t* p,
                                          size_t n) { streamDest = writeNow(streamDest, p, n); },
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
            src = readBytes(src, chunk, k);
            dest = writeBytes(dest, chunk, k, dirty);
            left -= k;
        }
        applyRegisterWrites(dirty);
        break;
    }
    case Op::Append: {
        uint8_t b[4];
        uint32_t src = a0;
        for (uint32_t k = 0; k < a1 / 4 && !faulted; ++k) {
            src = readBytes(src, b, 4);
            appendDl(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                     uint32_t(b[3]) << 24);
        }
        break;
    }
    case Op::TouchTransform:
    case Op::BitmapTransform: {
        double px[3], py[3], qx[3], qy[3], m[6];
        const double unit = cmd->op == Op::BitmapTransform ? 65536.0 : 1.0;
        for (int i = 0; i < 3; ++i) {
            px[i] = int32_t(args[2 * i]) / unit;
            py[i] = int32_t(args[2 * i + 1]) / unit;
            qx[i] = int32_t(args[6 + 2 * i]) / unit;
            qy[i] = int32_t(args[6 + 2 * i + 1]) / unit;
        }
        const bool ok = solveAffine(px, py, qx, qy, m, 1e-9);
        if (ok && cmd->op == Op::TouchTransform)
            for (int i = 0; i < 6; ++i)
                putReg(reg.transform[i], uint32_t(toFixed(m[i])));
        if (ok && cmd->op == Op::BitmapTransform)
            std::copy(m, m + 6, matrix);
        setRingWord(cmdStart + 52, ok ? 0xFFFFFFFF : 0);
        break;
    }
    case Op::Inflate:
    case Op::Inflate2: {
        const Source from = cmd->op == Op::Inflate2 ? sourceOf(a1) : Source::Ring;
        if (!inRamG(a0, 0))
            break;
        startStream(makeInflateSink(&mem[a0], map.ramGSize - a0, &produced), from);
        break;
    }
    case Op::LoadImage:
        if (!inRamG(a0, 0))
            break;
        image = ImageInfo{};
        startStream(makeImageSink(&image), sourceOf(a1));
        break;
    case Op::GetPtr:
        setRingWord(cmdStart + 4, lastPtr);
        break;
    case Op::GetProps:
        setRingWord(cmdStart + 4, imagePtr);
        setRingWord(cmdStart + 8, image.width);
        setRingWord(cmdStart + 12, image.height);
        break;
    case Op::LoadIdentity:
    case Op::ColdStart:
        std::fill(matrix, matrix + 6, 0.0);
        matrix[0] = matrix[4] = 1.0;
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
        const double x = int32_t(a0), y = int32_t(a1), s = int32_t(args[3]) / 65536.0;
        matrixPost(1, 0, x, 0, 1, y);
        rotate(a2);
        matrixPost(s, 0, 0, 0, s, 0);
        matrixPost(1, 0, -x, 0, 1, -y);
        break;
    }
    case Op::SetMatrix: {
        // The bitmap transform maps screen to bitmap: the inverse of the current matrix.
        const double* m = matrix;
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
            setRingWord(cmdStart + 4 + 4 * i, uint32_t(toFixed(matrix[i])));
        break;
    case Op::Logo:
        waitUntil = coClock + kLogoNs;
        wait = Wait::Until;
        break;
    case Op::SetRotate:
        putReg(reg.rotate, a0 & 7);
        break;
    case Op::MediaFifo:
        fifoBase = a0;
        fifoSize = a1;
        fifoRead = 0;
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
        waitUntil = nextFrameAfter(coClock);
        wait = Wait::Until;
        break;
    case Op::FlashErase:
        if (!needFlash(false))
            break;
        flashErase();
        waitUntil = coClock + kEraseNs;
        wait = Wait::Until;
        break;
    case Op::FlashWrite:
        if (!needFlash(false) || !aligned(a0 % 256 == 0 && a1 % 256 == 0) || !inFlash(a0, a1))
            break;
        streamDest = a0;
        startStream(makeWriterSink(
                        [this](const uint8_t* p, size_t n) {
                            flashProgram(streamDest, p, n);
                            streamDest += uint32_t(n);
                        },
                        a1),
                    Source::Ring);
        break;
    case Op::FlashRead: {
        if (!needFlash(false) || !aligned(a0 % 4 == 0 && a1 % 64 == 0 && a2 % 4 == 0) ||
            !inFlash(a1, a2) || !inRamG(a0, a2))
            break;
        flashRead(a1, &mem[a0], a2);
        break;
    }
    case Op::FlashUpdate:
        if (!needFlash(false) || !aligned(a0 % 4096 == 0 && a1 % 4 == 0 && a2 % 4096 == 0) ||
            !inFlash(a0, a2) || !inRamG(a1, a2))
            break;
        flashReplace(a0, &mem[a1], a2);
        break;
    case Op::FlashDetach:
        flashState = 1;
        break;
    case Op::FlashAttach:
        if (flashState <= 1)
            flashState = 2;
        break;
    case Op::FlashFast: {
        uint32_t result = 0;
        if (flashState == 2)
            flashState = 3;
        else if (flashState != 3)
            result = 0xE001; // no flash attached to switch
        setRingWord(cmdStart + 4, result);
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
        flashSource = a0;
        break;
    }
}

} // namespace evesim
