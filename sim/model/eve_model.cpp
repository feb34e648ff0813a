// Memory, registers, SPI framing, power and time of the controller model.

#include "model_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace evesim {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSoundNs = 100 * kMs; // how long a sound effect plays

std::string hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

struct HostCommandName {
    uint8_t code;
    const char* name;
    bool laterOnly; // EVE_2 and EVE_3 only
};
const HostCommandName kHostCommands[] = {
    {0x00, "ACTIVE", false},      {0x41, "STANDBY", false},   {0x42, "SLEEP", false},
    {0x43, "PWRDOWN", true},      {0x50, "PWRDOWN", false},   {0x44, "CLKEXT", false},
    {0x48, "CLKINT", false},      {0x49, "PD_ROMS", true},    {0x61, "CLKSEL", false},
    {0x62, "CLKSEL", false},      {0x68, "RST_PULSE", false}, {0x70, "PADDRIVE", true},
    {0x71, "PIN_PD_STATE", true},
};

// Register values after reset, where they are not 0.
struct ResetValue {
    const char* name;
    uint32_t value;
};
const ResetValue kResetValues[] = {
    {"REG_HCYCLE", 548},
    {"REG_HOFFSET", 43},
    {"REG_HSIZE", 480},
    {"REG_HSYNC1", 41},
    {"REG_VCYCLE", 292},
    {"REG_VOFFSET", 12},
    {"REG_VSIZE", 272},
    {"REG_VSYNC1", 10},
    {"REG_DITHER", 1},
    {"REG_CSPREAD", 1},
    {"REG_VOL_PB", 0xFF},
    {"REG_VOL_SOUND", 0xFF},
    {"REG_INT_MASK", 0xFF},
    {"REG_PWM_HZ", 250},
    {"REG_PWM_DUTY", 128},
    {"REG_TOUCH_MODE", 3},
    {"REG_TOUCH_ADC_MODE", 1},
    {"REG_TOUCH_CHARGE", 9000},
    {"REG_TOUCH_SETTLE", 3},
    {"REG_TOUCH_OVERSAMPLE", 7},
    {"REG_TOUCH_RZTHRESH", 0xFFFF},
    {"REG_TOUCH_TRANSFORM_A", 0x10000},
    {"REG_TOUCH_TRANSFORM_E", 0x10000},
    {"REG_GPIOX_DIR", 0x8000},
    {"REG_GPIOX", 0x8000},
    {"REG_CPURESET", 7},
};

// a * b / c rounded down, exactly, without a wider type (32-bit ARM has none): with a = q c + r
// it is q b + r b / c, and r b fits in 64 bits.
uint64_t mulDiv(uint64_t a, uint32_t b, uint32_t c) {
    return a / c * b + a % c * b / c;
}

} // namespace

// ---- configuration and reset ----------------------------------------------------------------

void Model::Impl::applyConfig(const ModelConfig& c) {
    config = c;
    map = memoryMap(c.chip);
    regMap = std::make_unique<RegisterMap>(c.chip);
    const RegisterMap& r = *regMap;
    auto at = [&](const char* name) { return r.addressOr0(name); };
    reg = Registers{};
    reg.id = at("REG_ID");
    reg.frames = at("REG_FRAMES");
    reg.clock = at("REG_CLOCK");
    reg.frequency = at("REG_FREQUENCY");
    reg.cpuReset = at("REG_CPURESET");
    reg.hcycle = at("REG_HCYCLE");
    reg.vcycle = at("REG_VCYCLE");
    reg.pclk = at("REG_PCLK");
    reg.dlswap = at("REG_DLSWAP");
    reg.rotate = at("REG_ROTATE");
    reg.play = at("REG_PLAY");
    reg.sound = at("REG_SOUND");
    reg.cmdRead = at("REG_CMD_READ");
    reg.cmdWrite = at("REG_CMD_WRITE");
    reg.cmdDl = at("REG_CMD_DL");
    reg.cmdbSpace = at("REG_CMDB_SPACE");
    reg.cmdbWrite = at("REG_CMDB_WRITE");
    reg.spiWidth = at("REG_SPI_WIDTH");
    reg.touchRawXY = at("REG_TOUCH_RAW_XY");
    reg.touchScreenXY = at("REG_TOUCH_SCREEN_XY");
    reg.touchTag = at("REG_TOUCH_TAG");
    reg.touchRz = at("REG_TOUCH_RZ");
    const char* transforms[6] = {"REG_TOUCH_TRANSFORM_A", "REG_TOUCH_TRANSFORM_B",
                                 "REG_TOUCH_TRANSFORM_C", "REG_TOUCH_TRANSFORM_D",
                                 "REG_TOUCH_TRANSFORM_E", "REG_TOUCH_TRANSFORM_F"};
    for (int i = 0; i < 6; ++i)
        reg.transform[i] = at(transforms[i]);
    reg.intFlags = at("REG_INT_FLAGS");
    reg.flashStatus = at("REG_FLASH_STATUS");
    reg.flashSize = at("REG_FLASH_SIZE");
    reg.mediafifoRead = at("REG_MEDIAFIFO_READ");
    reg.mediafifoWrite = at("REG_MEDIAFIFO_WRITE");
    reg.mediafifoBase = at("REG_MEDIAFIFO_BASE");
    reg.mediafifoSize = at("REG_MEDIAFIFO_SIZE");

    areas.fill(Area::None);
    auto mark = [&](uint32_t begin, uint32_t end, Area area) {
        for (uint32_t a = begin & ~1023u; a < end; a += 1024)
            areas[a >> 10] = area;
    };
    mark(0, map.ramGSize, Area::Ram);
    mark(map.romBegin, map.romEnd, Area::Rom);
    mark(map.ramDL, map.ramDL + kDisplayListSize, Area::DisplayList);
    if (map.ramPal)
        mark(map.ramPal, map.ramPal + 1024, Area::Ram);
    mark(map.ramReg, map.regEnd, Area::Reg);
    mark(map.ramCmd, map.ramCmd + kRingSize, Area::Cmd);
    mark(map.extraBegin, map.extraEnd, Area::Reg);

    mem.assign(kAddressSpace, 0);
    random.state = c.seed;
    now = 0;
    flashSectors.clear();
    taps.clear();
    powerDownLow = false;
    chipSelectLow = false;
    spiMode = 0;
    garbageNoted = silentNoted = wideNoted = false;
    cmdFaultDone = false;
    cmdFaultCode = -1;
    if (!c.cmdFault.empty()) {
        if (const CommandInfo* f = commandByName(c.cmdFault))
            cmdFaultCode = f->code;
        else
            note("no coprocessor command is called " + c.cmdFault + ": no fault will happen");
    }
    powerOnReset();
}

void Model::Impl::setRegister(const char* name, uint32_t value) {
    if (const uint32_t a = regMap->addressOr0(name))
        wr32raw(a, value);
}

void Model::Impl::coreReset() {
    for (uint32_t a = map.ramReg; a < map.regEnd; a += 1024)
        std::memset(&mem[a], 0, 1024); // the register blocks as far as their areas reach
    for (uint32_t a = map.extraBegin; a < map.extraEnd; a += 1024)
        std::memset(&mem[a], 0, 1024);
    for (const ResetValue& v : kResetValues)
        setRegister(v.name, v.value);
    if (config.chip == Chip::EVE_1)
        setRegister("REG_GPIO_DIR", 0x80);
    sysClockHz = map.sysClockHz;
    putReg(reg.frequency, sysClockHz);
    clockBase = 0;
    clockEpoch = now;
    framesBase = 0;
    frameEpoch = now;
    periodNs = 0;
    swapPending = false;
    touching = false;
    soundUntil = 0;
    flashState = 0;
    booted = false;
    bootDoneAt = now + uint64_t(config.bootMs) * kMs;
    inReset = false;
    resetCoprocessor();
    rp = wp = 0;
    cmdDl = 0;
    faulted = false;
    readPtrLost = false;
}

void Model::Impl::powerOnReset() {
    std::fill(mem.begin(), mem.end(), 0);
    wr32raw(map.romFontAddr, map.romFontTable);
    wr32raw(kChipIdAddress, config.chipId.value_or(defaultChipId(config.chip)));
    active = false;
    coreReset();
    phase = Phase::Header;
    windowBytes = 0;
    hostDirty = Dirty{};
}

// ---- memory ---------------------------------------------------------------------------------

uint32_t Model::Impl::rd32(uint32_t a) const {
    a &= kAddressSpace - 4;
    return uint32_t(mem[a]) | uint32_t(mem[a + 1]) << 8 | uint32_t(mem[a + 2]) << 16 |
           uint32_t(mem[a + 3]) << 24;
}

void Model::Impl::wr32raw(uint32_t a, uint32_t v) {
    a &= kAddressSpace - 4;
    for (int i = 0; i < 4; ++i)
        mem[a + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Model::Impl::writeNow(uint32_t a, const uint8_t* data, size_t n) {
    Dirty dirty;
    a = writeBytes(a, data, n, dirty);
    applyRegisterWrites(dirty);
    return a;
}

uint32_t Model::Impl::writeBytes(uint32_t a, const uint8_t* data, size_t n, Dirty& dirty) {
    while (n) {
        a &= kAddressSpace - 1;
        const Area area = areaOf(a);
        size_t span;
        if (area == Area::Cmd) {
            // The ring's address counter wraps, so a burst may run past the ring's end.
            const uint32_t offset = a - map.ramCmd;
            span = std::min<size_t>(n, kRingSize - offset);
            std::memcpy(&mem[a], data, span);
            a = offset + span == kRingSize ? map.ramCmd : a + uint32_t(span);
        } else {
            uint32_t end = ((a >> 10) + 1) << 10;
            while (end < kAddressSpace && end - a < n && areaOf(end) == area)
                end += 1024;
            span = std::min<size_t>(n, end - a);
            if (area == Area::Ram || area == Area::DisplayList || area == Area::Reg)
                std::memcpy(&mem[a], data, span);
            if (area == Area::Reg)
                dirty.add(a, uint32_t(span));
            a += uint32_t(span);
        }
        data += span;
        n -= span;
    }
    return a & (kAddressSpace - 1);
}

uint32_t Model::Impl::readBytes(uint32_t a, uint8_t* out, size_t n) {
    while (n) {
        a &= kAddressSpace - 1;
        size_t span;
        if (areaOf(a) == Area::Cmd) {
            const uint32_t offset = a - map.ramCmd;
            span = std::min<size_t>(n, kRingSize - offset);
            std::memcpy(out, &mem[a], span);
            a = offset + span == kRingSize ? map.ramCmd : a + uint32_t(span);
        } else {
            uint32_t end = ((a >> 10) + 1) << 10;
            while (end < kAddressSpace && end - a < n && areaOf(end) != Area::Cmd)
                end += 1024;
            span = std::min<size_t>(n, end - a);
            std::memcpy(out, &mem[a], span);
            a += uint32_t(span);
        }
        out += span;
        n -= span;
    }
    return a & (kAddressSpace - 1);
}

std::string Model::Impl::areaName(uint32_t a) const {
    if (const char* name = regMap->nameAt(a))
        return name;
    if (const char* name = regMap->nameAt(a & ~3u))
        return name;
    if (a == kChipIdAddress)
        return "CHIP_ID";
    if (a < map.ramGSize)
        return "RAM_G";
    if (a >= map.ramDL && a < map.ramDL + kDisplayListSize)
        return "RAM_DL";
    if (a >= map.ramCmd && a < map.ramCmd + kRingSize)
        return "RAM_CMD";
    if (map.ramPal && a >= map.ramPal && a < map.ramPal + 1024)
        return "RAM_PAL";
    if (map.errReport && a >= map.errReport && a < map.errReport + 128)
        return "RAM_ERR_REPORT";
    if (a >= map.romBegin && a < map.romEnd)
        return "ROM";
    return "-";
}

// ---- registers ------------------------------------------------------------------------------

uint32_t Model::Impl::clockTicks(uint64_t t) const {
    if (!active || t < clockEpoch)
        return clockBase;
    return clockBase + static_cast<uint32_t>(mulDiv(t - clockEpoch, sysClockHz, 1000000000u));
}

uint64_t Model::Impl::framePeriodNs() const {
    const uint32_t pclk = mem[reg.pclk];
    const uint32_t h = rd32(reg.hcycle) & 0xFFF, v = rd32(reg.vcycle) & 0xFFF;
    if (!active || pclk == 0 || h == 0 || v == 0 || sysClockHz == 0)
        return 0;
    return mulDiv(uint64_t(h) * v * pclk, 1000000000u, sysClockHz);
}

uint32_t Model::Impl::framesAt(uint64_t t) const {
    if (periodNs == 0 || t < frameEpoch)
        return framesBase;
    return framesBase + static_cast<uint32_t>((t - frameEpoch) / periodNs);
}

uint64_t Model::Impl::nextFrameAfter(uint64_t t) const {
    if (periodNs == 0)
        return t; // no scan-out: a swap takes effect at once
    if (t < frameEpoch)
        return frameEpoch + periodNs;
    return frameEpoch + ((t - frameEpoch) / periodNs + 1) * periodNs;
}

void Model::Impl::retime() {
    framesBase = framesAt(now);
    frameEpoch = now;
    periodNs = framePeriodNs();
}

void Model::Impl::requestSwap(uint32_t kind, uint64_t t) {
    swapPending = true;
    const uint64_t line = periodNs / std::max<uint32_t>(1, rd32(reg.vcycle) & 0xFFF);
    swapDoneAt = kind == 1 ? t + line : nextFrameAfter(t);
}

void Model::Impl::updateSwap() {
    if (swapPending && now >= swapDoneAt) {
        swapPending = false;
        putReg(reg.dlswap, 0);
    }
}

void Model::Impl::updateBoot() {
    if (active && !booted && now >= bootDoneAt) {
        booted = true;
        putReg(reg.id, 0x7C);
        putReg(reg.cpuReset, 0);
        if (config.chip == Chip::EVE_3)
            flashState = 2; // the boot finds the flash and attaches it
        coClock = bootDoneAt;
    }
}

void Model::Impl::applyRegisterWrites(Dirty& dirty) {
    if (dirty.hi == 0)
        return;
    const uint32_t lo = dirty.lo & ~3u, hi = dirty.hi;
    dirty = Dirty{};
    for (uint32_t a = lo; a < hi; a += 4)
        onRegisterWrite(a);
    refreshRegisters();
}

void Model::Impl::onRegisterWrite(uint32_t a) {
    const uint32_t v = rd32(a);
    if (a == reg.cmdWrite) {
        if (v > kRingMask || (v & 3))
            note("REG_CMD_WRITE " + hex(v, 3) + " is not a word offset in the ring");
        wp = v & (kRingMask & ~3u);
        coClock = std::max(coClock, now);
    } else if (a == reg.cmdRead) {
        if (inReset || faulted) {
            rp = v & (kRingMask & ~3u);
            readPtrLost = false;
        } else {
            note("REG_CMD_READ written while the coprocessor runs: ignored");
        }
    } else if (a == reg.cmdDl) {
        cmdDl = v & (kDisplayListSize - 4);
    } else if (a == reg.cpuReset) {
        if (!booted)
            return;
        const bool hold = v & 1;
        if (hold && !inReset) {
            inReset = true;
            faulted = false;
            resetCoprocessor();
        } else if (!hold && inReset) {
            inReset = false;
            if (readPtrLost) {
                note("coprocessor restarted without a new REG_CMD_READ: the ring is abandoned");
                rp = wp;
                readPtrLost = false;
            }
            coClock = now;
        }
    } else if (a == reg.dlswap) {
        const uint32_t kind = v & 3;
        if (kind == 1 || kind == 2)
            requestSwap(kind, now);
    } else if (a == reg.pclk || a == reg.hcycle || a == reg.vcycle) {
        retime();
    } else if (a == reg.play) {
        if (v & 1)
            soundUntil = (rd32(reg.sound) & 0xFF) == 0 ? now : now + kSoundNs;
    } else if (reg.cmdbWrite && a == reg.cmdbWrite) {
        wr32raw(map.ramCmd + wp, v);
        wp = (wp + 4) & kRingMask;
        putReg(reg.cmdWrite, wp);
        coClock = std::max(coClock, now);
    } else if (reg.spiWidth && a == reg.spiWidth) {
        if ((v & 3) && !wideNoted) {
            wideNoted = true;
            note("REG_SPI_WIDTH " + hex(v, 2) +
                 " switches the controller to a wide bus; a single-line host now sees garbage");
        }
    }
}

void Model::Impl::refreshRegisters(uint64_t t) {
    if (!booted) {
        putReg(reg.id, 0);
        putReg(reg.cpuReset, 7);
    } else {
        putReg(reg.id, 0x7C);
    }
    putReg(reg.frames, framesAt(t));
    putReg(reg.clock, clockTicks(t));
    putReg(reg.cmdRead, faulted ? 0xFFF : rp);
    putReg(reg.cmdDl, cmdDl);
    putReg(reg.play, t < soundUntil ? 1 : 0);
    if (reg.cmdbSpace)
        putReg(reg.cmdbSpace, faulted ? 0 : (kRingSize - 4 - ((wp - rp) & kRingMask)) & ~3u);
    if (reg.flashStatus) {
        putReg(reg.flashStatus, flashState);
        putReg(reg.flashSize, flashBytes() >> 20);
    }
    if (reg.mediafifoRead)
        putReg(reg.mediafifoRead, fifoRead);
}

// ---- power and host commands ----------------------------------------------------------------

void Model::Impl::hostCommand(uint8_t command, uint8_t parameter) {
    const HostCommandName* known = nullptr;
    for (const HostCommandName& h : kHostCommands)
        if (h.code == command)
            known = &h;
    trace("HOST " + hex(command, 2) + " " + (known ? known->name : "UNKNOWN") + " " +
          hex(parameter, 2));
    if (!known) {
        note("host command " + hex(command, 2) + " is not one the controller knows: ignored");
        return;
    }
    if (known->laterOnly && config.chip == Chip::EVE_1) {
        note(std::string(known->name) + " is not an EVE_1 host command: ignored");
        return;
    }
    switch (command) {
    case 0x00:
        if (!active) {
            active = true;
            clockEpoch = now;
            if (!booted)
                bootDoneAt = now + uint64_t(config.bootMs) * kMs;
            retime();
        }
        break;
    case 0x41:
    case 0x42:
        if (active) {
            clockBase = clockTicks(now);
            active = false;
            retime();
        }
        break;
    case 0x43:
    case 0x50:
        powerOnReset();
        break;
    case 0x61:
    case 0x62:
        if (active) {
            note("CLKSEL while the clock runs: ignored");
        } else if (config.chip == Chip::EVE_1) {
            sysClockHz = command == 0x61 ? 36000000 : 48000000;
        } else {
            const uint32_t m = parameter & 0x3F;
            sysClockHz = m >= 2 && m <= 6 ? m * 12000000 : map.sysClockHz;
        }
        break;
    case 0x68:
        coreReset();
        break;
    default:
        break; // clock source, ROM power, pad drive: nothing the model depends on
    }
}

// ---- SPI ------------------------------------------------------------------------------------

void Model::Impl::byteStream(const uint8_t* tx, uint8_t* rx, size_t n) {
    size_t i = 0;
    while (i < n) {
        switch (phase) {
        case Phase::Header: {
            const uint8_t b = tx ? tx[i] : 0;
            if (rx)
                rx[i] = 0;
            header[windowBytes++] = b;
            ++i;
            if (windowBytes == 1 && (b & 0xC0) == 0xC0) {
                note("SPI window starts with " + hex(b, 2) + ", neither a transfer nor a command");
                phase = Phase::Ignore;
            } else if (windowBytes == 3) {
                address = windowAddress =
                    uint32_t(header[0] & 0x3F) << 16 | uint32_t(header[1]) << 8 | header[2];
                if ((header[0] & 0xC0) == 0x40) {
                    hostCommand(header[0], header[1]);
                    phase = Phase::Ignore;
                } else if (header[0] & 0x80) {
                    phase = Phase::Write;
                } else {
                    phase = Phase::Dummy;
                    dummies = (reg.spiWidth && (mem[reg.spiWidth] & 4)) ? 2 : 1;
                }
            }
            break;
        }
        case Phase::Dummy:
            if (rx)
                rx[i] = 0;
            ++i;
            ++windowBytes;
            if (--dummies == 0) {
                phase = Phase::Read;
                updateBoot();
                updateSwap();
                refreshRegisters();
            }
            break;
        case Phase::Read: {
            const size_t k = n - i;
            if (!active) {
                if (rx)
                    std::memset(rx + i, 0, k); // the clock is off: nothing drives the data
            } else if (rx) {
                address = readBytes(address, rx + i, k);
            } else {
                uint8_t scratch[256];
                for (size_t done = 0; done < k; done += sizeof scratch)
                    address = readBytes(address, scratch, std::min(k - done, sizeof scratch));
            }
            if (tracing() && traceData.size() < 64) {
                const size_t keep = std::min<size_t>(k, 64 - traceData.size());
                for (size_t j = 0; j < keep; ++j)
                    traceData.push_back(rx && active ? rx[i + j] : 0);
            }
            dataBytes += uint32_t(k);
            windowBytes += uint32_t(k);
            i = n;
            break;
        }
        case Phase::Write: {
            const size_t k = n - i;
            if (active) {
                if (tx) {
                    address = writeBytes(address, tx + i, k, hostDirty);
                } else {
                    static const uint8_t zeros[256] = {};
                    for (size_t done = 0; done < k; done += sizeof zeros)
                        address =
                            writeBytes(address, zeros, std::min(k - done, sizeof zeros), hostDirty);
                }
            }
            if (rx)
                std::memset(rx + i, 0, k);
            if (tracing() && traceData.size() < 64) {
                const size_t keep = std::min<size_t>(k, 64 - traceData.size());
                for (size_t j = 0; j < keep; ++j)
                    traceData.push_back(tx ? tx[i + j] : 0);
            }
            dataBytes += uint32_t(k);
            windowBytes += uint32_t(k);
            i = n;
            break;
        }
        case Phase::Ignore:
            if (rx)
                std::memset(rx + i, 0, n - i);
            windowBytes += uint32_t(n - i);
            i = n;
            break;
        }
    }
}

void Model::Impl::endWindow() {
    if (phase == Phase::Dummy && windowBytes == 3 && header[0] == 0) {
        hostCommand(0x00, header[1]); // three zero bytes: ACTIVE
    } else if (phase == Phase::Write || phase == Phase::Read) {
        applyRegisterWrites(hostDirty);
        if (tracing()) {
            std::string line = std::string("SPI ") + (phase == Phase::Write ? "W " : "R ") +
                               hex(windowAddress, 6) + " " + areaName(windowAddress) + " " +
                               std::to_string(dataBytes);
            char b[4];
            for (size_t j = 0; j < traceData.size() && j < 64; ++j) {
                std::snprintf(b, sizeof b, " %02x", traceData[j]);
                line += b;
            }
            if (dataBytes > 64)
                line += " ...";
            trace(line);
        }
    } else if (windowBytes > 0 && phase != Phase::Ignore) {
        note("SPI window of " + std::to_string(windowBytes) + " bytes ended inside its header");
    }
    phase = Phase::Header;
    windowBytes = 0;
    dataBytes = 0;
    traceData.clear();
}

// ---- time -----------------------------------------------------------------------------------

void Model::Impl::advanceTo(uint64_t t) {
    now = std::max(now, t);
    updateBoot();
    updateSwap();
    runCoprocessor();
}

// ---- the public interface -------------------------------------------------------------------

Model::Model(const ModelConfig& config) : d(std::make_unique<Impl>()) {
    d->applyConfig(config);
}
Model::~Model() = default;

void Model::reset(const ModelConfig& config) {
    TraceSink sink = std::move(d->sink);
    d = std::make_unique<Impl>();
    d->sink = std::move(sink);
    d->applyConfig(config);
}

const ModelConfig& Model::config() const {
    return d->config;
}

void Model::setChipSelectLow(bool low) {
    if (low == d->chipSelectLow)
        return;
    d->chipSelectLow = low;
    if (!low)
        d->endWindow();
    else
        d->phase = Impl::Phase::Header;
}

void Model::setPowerDownLow(bool low) {
    if (low == d->powerDownLow)
        return;
    d->powerDownLow = low;
    if (low) {
        d->note("power-down line low: the controller is held in reset");
        d->powerOnReset();
    } else {
        d->note("power-down line high: the controller sleeps until ACTIVE");
    }
}

void Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length) {
    Impl& m = *d;
    const bool selected = m.chipSelectLow && !m.powerDownLow;
    if (!selected || m.config.silent) {
        if (rx)
            std::memset(rx, 0, length);
        if (m.config.silent && !m.silentNoted) {
            m.silentNoted = true;
            m.trace("FAULT silent controller: nothing answers on MISO");
        }
        if (m.chipSelectLow && m.powerDownLow && !m.config.silent)
            m.note("SPI transfer while the controller is powered down");
        return;
    }
    const bool wide = m.reg.spiWidth && (m.mem[m.reg.spiWidth] & 3);
    if (m.spiMode != 0 || wide) {
        // Sampled on the wrong edge or the wrong lines: the bits mean nothing to either side.
        if (rx)
            for (size_t i = 0; i < length; ++i)
                rx[i] = static_cast<uint8_t>(m.random.next());
        if (!m.garbageNoted) {
            m.garbageNoted = true;
            m.note("SPI data garbled (" +
                   (wide ? std::string("wide bus") : "mode " + std::to_string(m.spiMode)) + ")");
        }
        return;
    }
    m.byteStream(tx, rx, length);
}

void Model::setSpiMode(uint32_t mode) {
    if (mode != d->spiMode && mode != 0)
        d->note("SPI mode " + std::to_string(mode) + ": the controller only speaks mode 0");
    d->spiMode = mode;
    d->garbageNoted = false;
}

void Model::advance(uint64_t nanoseconds) {
    d->advanceTo(d->now + nanoseconds);
}
uint64_t Model::nowNs() const {
    return d->now;
}

uint8_t Model::peek8(uint32_t address) const {
    uint8_t b;
    peek(address, &b, 1);
    return b;
}

uint32_t Model::peek32(uint32_t address) const {
    uint8_t b[4];
    peek(address, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Model::peek(uint32_t address, uint8_t* out, size_t length) const {
    d->updateBoot();
    d->updateSwap();
    d->refreshRegisters();
    d->readBytes(address, out, length);
}

void Model::poke32(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    poke(address, b, 4);
}

void Model::poke(uint32_t address, const uint8_t* data, size_t length) {
    d->writeNow(address, data, length);
}

std::optional<uint32_t> Model::registerAddress(const std::string& name) const {
    std::string n = name.rfind("__", 0) == 0 ? name.substr(2) : name;
    return d->regMap->address(n);
}

std::string Model::registerName(uint32_t address) const {
    const char* name = d->regMap->nameAt(address);
    return name ? name : "";
}

bool Model::coprocessorFaulted() const {
    return d->faulted;
}

const std::vector<Model::CalibrationTap>& Model::calibrationTaps() const {
    return d->taps;
}

void Model::setTraceSink(TraceSink sink) {
    d->sink = std::move(sink);
}

} // namespace evesim
