// Memory, registers, SPI framing, power and time of the controller model.

#include "model_impl.h"
#include "rom_fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace evesim {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSoundNs = 100 * kMs; // how long a sound effect plays

// `digits` is a minimum width with leading zeros: hex(0x7C, 6) gives "0x00007C", and a wider value
// is printed in full rather than cut.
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
// hostCommand() looks a code up here first. A command that has no effect on the model still needs
// its row, or it would be reported as unknown.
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
// Applied by name through setRegister(), which skips a name the configured chip lacks, so one
// table serves all chips. REG_PCLK is absent and so resets to 0, which leaves scan-out off until
// the host sets it.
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
    // Example: 1,500,000,000 ns at 60,000,000 Hz over 1,000,000,000 gives 1 * 60,000,000 +
    // 500,000,000 * 60,000,000 / 1,000,000,000 = 90,000,000. The quotient part may still overflow
    // if the result itself does not fit in 64 bits.
    return a / c * b + a % c * b / c;
}

} // namespace

// ---- configuration and reset ----------------------------------------------------------------

void Model::Impl::applyConfig(const ModelConfig& c) {
    // The order matters: the memory layout and the register addresses must be in place before
    // powerOnReset() at the end, which writes through both.
    config = c;
    memory.layout(c.chip);
    reg = Registers{};
    reg.map = std::make_unique<RegisterMap>(c.chip);
    const RegisterMap& r = *reg.map;
    // Address 0 marks a register this chip does not have. It is also the first byte of RAM_G, so
    // code that uses an optional register has to test the address before comparing with it or
    // writing to it.
    auto at = [&](const char* name) { return r.addressOr0(name); };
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
    reg.touchTagXY = at("REG_TOUCH_TAG_XY");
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

    random.state = c.seed;
    now = 0;
    flash.sectors.clear();
    touch.taps.clear();
    user.state = UserState{};
    power.powerDownLow = false;
    spi.chipSelectLow = false;
    spi.mode = 0;
    spi.garbageNoted = spi.silentNoted = spi.wideNoted = false;
    co.faultDone = false;
    // Stays -1 when no fault is configured or the configured name is unknown.
    co.faultCode = -1;
    if (!c.cmdFault.empty()) {
        if (const CommandInfo* f = commandByName(c.cmdFault))
            co.faultCode = f->code;
        else
            note("no coprocessor command is called " + c.cmdFault + ": no fault will happen");
    }
    powerOnReset();
}

// Stores the value straight into memory without going through onRegisterWrite(), so a reset value
// such as REG_CPURESET 7 triggers no side effect. The test keeps a register the chip lacks from
// overwriting address 0.
void Model::Impl::setRegister(const char* name, uint32_t value) {
    if (const uint32_t a = reg.map->addressOr0(name))
        memory.wr32(a, value);
}

// Resets registers, clocks, display timing, touch and coprocessor but leaves RAM_G and
// power.active alone. That is what RST_PULSE needs; powerOnReset() adds the rest around it.
void Model::Impl::coreReset() {
    for (uint32_t a = memory.map.ramReg; a < memory.map.regEnd; a += 1024)
        std::memset(&memory.bytes[a], 0, 1024); // the register blocks as far as their areas reach
    for (uint32_t a = memory.map.extraBegin; a < memory.map.extraEnd; a += 1024)
        std::memset(&memory.bytes[a], 0, 1024);
    for (const ResetValue& v : kResetValues)
        setRegister(v.name, v.value);
    if (config.chip == Chip::EVE_1)
        setRegister("REG_GPIO_DIR", 0x80);
    else
        setRegister("REG_CYA_TOUCH", touchConfigAtReset());
    power.sysClockHz = memory.map.sysClockHz;
    putReg(reg.frequency, power.sysClockHz);
    power.clockBase = 0;
    // Ticks and frames are counted from an epoch plus a base, so restarting both counters means
    // zeroing the bases and moving the epochs to now.
    power.clockEpoch = now;
    out.framesBase = 0;
    out.frameEpoch = now;
    out.periodNs = 0;
    out.swapPending = false;
    display.shown.clear();
    touch.touching = false;
    user.forgetTap();
    out.soundUntil = 0;
    flash.state = 0;
    power.booted = false;
    // With the clock already running, as after RST_PULSE, the boot ends this long from now without
    // another ACTIVE; the default 20 ms is 20,000,000 ns. If the clock is off, ACTIVE sets the
    // deadline anew.
    power.bootDoneAt = now + uint64_t(config.bootMs) * kMs;
    co.inReset = false;
    resetCoprocessor();
    // Equal read and write pointers mean an empty ring, so nothing queued before the reset is
    // executed after it.
    co.rp = co.wp = 0;
    co.dl = 0;
    co.faulted = false;
    co.readPtrLost = false;
}

// The touch configuration of FT81x and BT81x: bit 15 is set for a resistive touch engine (the
// even members of each family: FT810, FT812, BT816, BT818), clear for a capacitive one; the
// touch controller's I2C address 0x38 and one clock per sample beside it.
uint32_t Model::Impl::touchConfigAtReset() const {
    // Read from memory, not from the configuration, so the chip id has to be written before
    // coreReset() gets here; powerOnReset() does that.
    const uint32_t id = memory.rd32(kChipIdAddress);
    const bool resistive = ((id >> 8) & 1) == 0;
    // An even second byte in the id gives 0x8000 | 0x380 | 1 = 0x8381, an odd one 0x0381.
    return (resistive ? 0x8000u : 0u) | 0x38u << 4 | 1u;
}

void Model::Impl::powerOnReset() {
    std::fill(memory.bytes.begin(), memory.bytes.end(), 0);
    memory.wr32(memory.map.romFontAddr, memory.map.romFontTable);
    // The built-in fonts lie in ROM below the word that points at their table.
    if (!fonts::installRomFonts(memory.bytes, memory.map.romFontTable, memory.map.romFontAddr,
                                kChipIdAddress))
        note("the built-in fonts do not fit the ROM: TEXT draws nothing");
    installWidgetRom(memory);
    // Written after the fonts and widget data are installed, so that they cannot overwrite it, and
    // before coreReset(), which derives the touch configuration from it.
    memory.wr32(kChipIdAddress, config.chipId.value_or(defaultChipId(config.chip)));
    // The controller comes up with its clock off and waits for ACTIVE; coreReset() does not touch
    // this flag.
    power.active = false;
    coreReset();
    spi.phase = Spi::Phase::Header;
    spi.windowBytes = 0;
    // Drops register writes still waiting for the end of their window, since they belong to the
    // state just erased.
    spi.dirty = Dirty{};
}

// ---- memory ---------------------------------------------------------------------------------

uint32_t Model::Impl::writeNow(uint32_t a, const uint8_t* data, size_t n) {
    // The bytes are all stored before any register reacts, so a handler sees the complete write.
    // While `replaying` is set, only the bytes change and no register handler runs.
    Dirty dirty;
    a = memory.write(a, data, n, dirty);
    if (!replaying)
        applyRegisterWrites(dirty);
    return a;
}

// Writes in chunks of at most 4096 bytes but lets registers react once, after the last: 10,000
// bytes go as 4096, 4096 and 1808. A count of 0 writes nothing.
void Model::Impl::fillNow(uint32_t a, uint8_t value, uint32_t n) {
    uint8_t chunk[4096];
    std::memset(chunk, value, sizeof chunk);
    Dirty dirty;
    while (n) {
        const uint32_t k = std::min<uint32_t>(n, sizeof chunk);
        a = memory.write(a, chunk, k, dirty);
        n -= k;
    }
    applyRegisterWrites(dirty);
}

std::string Model::Impl::areaName(uint32_t a) const {
    if (const char* name = reg.map->nameAt(a))
        return name;
    // An address inside a register, such as its third byte, takes the name of the word that holds
    // it.
    if (const char* name = reg.map->nameAt(a & ~3u))
        return name;
    if (a == kChipIdAddress)
        return "CHIP_ID";
    if (a < memory.map.ramGSize)
        return "RAM_G";
    if (a >= memory.map.ramDL && a < memory.map.ramDL + kDisplayListSize)
        return "RAM_DL";
    if (a >= memory.map.ramCmd && a < memory.map.ramCmd + kRingSize)
        return "RAM_CMD";
    // A zero base means the chip has no such area; without the first test, low RAM addresses could
    // match.
    if (memory.map.ramPal && a >= memory.map.ramPal && a < memory.map.ramPal + 1024)
        return "RAM_PAL";
    if (memory.map.errReport && a >= memory.map.errReport && a < memory.map.errReport + 128)
        return "RAM_ERR_REPORT";
    if (a >= memory.map.romBegin && a < memory.map.romEnd)
        return "ROM";
    return "-";
}

// ---- registers ------------------------------------------------------------------------------

uint32_t Power::clockTicks(uint64_t t) const {
    // With the clock stopped the count stands still at the base, which hostCommand() saved when it
    // stopped the clock.
    if (!active || t < clockEpoch)
        return clockBase;
    // Example: 250 ms at 60 MHz adds 15,000,000 ticks. The 32-bit sum wraps around.
    return clockBase + static_cast<uint32_t>(mulDiv(t - clockEpoch, sysClockHz, 1000000000u));
}

// Time for one full scan including blanking, or 0 when nothing is scanned out; callers take 0 as
// "no frames". Example: 548 * 292 pixels with REG_PCLK 5 at 60 MHz is 800,080 clocks, or
// 13,334,666 ns.
uint64_t Model::Impl::framePeriodNs() const {
    const uint32_t pclk = memory.bytes[reg.pclk];
    const uint32_t h = memory.rd32(reg.hcycle) & 0xFFF, v = memory.rd32(reg.vcycle) & 0xFFF;
    const uint32_t sysClockHz = power.sysClockHz;
    if (!power.active || pclk == 0 || h == 0 || v == 0 || sysClockHz == 0)
        return 0;
    return mulDiv(uint64_t(h) * v * pclk, 1000000000u, sysClockHz);
}

uint32_t Model::Impl::framesAt(uint64_t t) const {
    if (out.periodNs == 0 || t < out.frameEpoch)
        return out.framesBase;
    return out.framesBase + static_cast<uint32_t>((t - out.frameEpoch) / out.periodNs);
}

// The result is strictly later than `t` while scan-out runs: with epoch 0 and period 10, t = 9
// gives 10 and t = 10 gives 20.
uint64_t Model::Impl::nextFrameAfter(uint64_t t) const {
    if (out.periodNs == 0)
        return t; // no scan-out: a swap takes effect at once
    if (t < out.frameEpoch)
        return out.frameEpoch + out.periodNs;
    return out.frameEpoch + ((t - out.frameEpoch) / out.periodNs + 1) * out.periodNs;
}

// Must run after a change to anything framePeriodNs() depends on. The frames so far are banked
// first, with the old period; if the epoch or period changed before that, REG_FRAMES would jump. A
// frame in progress is dropped and the next starts from now.
void Model::Impl::retime() {
    out.framesBase = framesAt(now);
    out.frameEpoch = now;
    out.periodNs = framePeriodNs();
}

void Model::Impl::requestSwap(uint32_t kind, uint64_t t) {
    out.swapPending = true;
    // A swap of kind 1 waits one scan line: a period of 13,334,666 ns over 292 lines is 45,666 ns.
    // The lower bound of 1 avoids dividing by zero when REG_VCYCLE is 0, and with scan-out off the
    // delay is 0.
    const uint64_t line = out.periodNs / std::max<uint32_t>(1, memory.rd32(reg.vcycle) & 0xFFF);
    out.swapDoneAt = kind == 1 ? t + line : nextFrameAfter(t);
}

void Model::Impl::updateSwapAt(uint64_t t) {
    if (!out.swapPending || t < out.swapDoneAt)
        return;
    out.swapPending = false;
    putReg(reg.dlswap, 0);
    // The list is copied so that the host can build the next one in RAM_DL without changing the
    // picture shown. The copy is taken when this runs, not at the due time, so a due swap has to
    // be settled before RAM_DL is written.
    display.shown.resize(kDisplayListSize / 4);
    for (uint32_t i = 0; i < kDisplayListSize / 4; ++i)
        display.shown[i] = memory.rd32(memory.map.ramDL + 4 * i);
    if (display.frameSink)
        display.frameSink(picture());
    // The simulated user is given the time the swap was due, not the possibly later time at which
    // it was noticed, so tap timing does not depend on the size of the time steps.
    userSeesList(out.swapDoneAt);
}

void Model::Impl::updateBoot() {
    // Acts once per reset and may be called at any time. Without the clock the boot does not
    // finish, however late it is.
    if (power.active && !power.booted && now >= power.bootDoneAt) {
        power.booted = true;
        putReg(reg.id, 0x7C);
        putReg(reg.cpuReset, 0);
        if (config.chip == Chip::EVE_3)
            flash.state = Flash::kBasic; // the boot finds the flash and attaches it
        // The coprocessor's time starts where the boot ended, even if a large step of virtual time
        // has passed since.
        co.clock = power.bootDoneAt;
    }
}

void Model::Impl::applyRegisterWrites(Dirty& dirty) {
    // `hi` is the exclusive end of the written range, so 0 means no register was written.
    if (dirty.hi == 0)
        return;
    // Rounding down makes a write to part of a register, say its upper two bytes, handle the whole
    // word.
    const uint32_t lo = dirty.lo & ~3u, hi = dirty.hi;
    dirty = Dirty{};
    for (uint32_t a = lo; a < hi; a += 4)
        onRegisterWrite(a);
    // Puts the model's own values back over whatever the host wrote to registers such as
    // REG_FRAMES or REG_ID.
    refreshRegisters();
}

void Model::Impl::onRegisterWrite(uint32_t a) {
    const uint32_t v = memory.rd32(a);
    if (a == reg.cmdWrite) {
        if (v > kRingMask || (v & 3))
            note("REG_CMD_WRITE " + hex(v, 3) + " is not a word offset in the ring");
        co.wp = v & (kRingMask & ~3u);
        // An idle coprocessor may lag behind; moving its clock up keeps it from executing new
        // words before they were written.
        co.clock = std::max(co.clock, now);
    } else if (a == reg.cmdRead) {
        // The read pointer belongs to the coprocessor while it runs. The ignored value does not
        // stay visible, because refreshRegisters() writes co.rp back.
        if (co.inReset || co.faulted) {
            co.rp = v & (kRingMask & ~3u);
            co.readPtrLost = false;
        } else {
            note("REG_CMD_READ written while the coprocessor runs: ignored");
        }
    } else if (a == reg.cmdDl) {
        co.dl = v & (kDisplayListSize - 4);
    } else if (a == reg.cpuReset) {
        // Until the boot ends the coprocessor is held in reset by the model itself; updateBoot()
        // releases it.
        if (!power.booted)
            return;
        // Only changes of bit 0 count: setting it stops the coprocessor and clears a fault,
        // clearing it restarts. Writing the same state again does nothing.
        const bool hold = v & 1;
        if (hold && !co.inReset) {
            co.inReset = true;
            co.faulted = false;
            resetCoprocessor();
        } else if (!hold && co.inReset) {
            co.inReset = false;
            if (co.readPtrLost) {
                note("coprocessor restarted without a new REG_CMD_READ: the ring is abandoned");
                // With the read position lost there is no known place to resume, so the pointers
                // are made equal and the pending commands are skipped.
                co.rp = co.wp;
                co.readPtrLost = false;
            }
            co.clock = now;
        }
    } else if (a == reg.dlswap) {
        const uint32_t kind = v & 3;
        // The values 0 and 3 request nothing, and a swap already pending stays pending.
        if (kind == 1 || kind == 2)
            requestSwap(kind, now);
    } else if (a == reg.pclk || a == reg.hcycle || a == reg.vcycle) {
        retime();
    } else if (a == reg.play) {
        // Sound 0 is silence, so playing it ends a running effect at once instead of after 100 ms.
        if (v & 1)
            out.soundUntil = (memory.rd32(reg.sound) & 0xFF) == 0 ? now : now + kSoundNs;
    } else if (reg.cmdbWrite && a == reg.cmdbWrite) {
        // The word goes in at the write pointer, which then advances, wraps and is published in
        // REG_CMD_WRITE, so the host need not track it.
        memory.wr32(memory.map.ramCmd + co.wp, v);
        co.wp = (co.wp + 4) & kRingMask;
        putReg(reg.cmdWrite, co.wp);
        co.clock = std::max(co.clock, now);
    } else if (reg.spiWidth && a == reg.spiWidth) {
        if ((v & 3) && !spi.wideNoted) {
            spi.wideNoted = true;
            note("REG_SPI_WIDTH " + hex(v, 2) +
                 " switches the controller to a wide bus; a single-line host now sees garbage");
        }
    }
}

// Copies the model's state as of time `t` into register memory, where reads pick it up. Code that
// lets someone read registers must call this first, or they see old values.
void Model::Impl::refreshRegisters(uint64_t t) {
    if (!power.booted) {
        putReg(reg.id, 0);
        putReg(reg.cpuReset, 7);
    } else {
        putReg(reg.id, 0x7C);
    }
    putReg(reg.frames, framesAt(t));
    putReg(reg.clock, power.clockTicks(t));
    // 0xFFF is no word offset, so the host can tell a fault from a real read position.
    putReg(reg.cmdRead, co.faulted ? 0xFFF : co.rp);
    putReg(reg.cmdDl, co.dl);
    putReg(reg.play, t < out.soundUntil ? 1 : 0);
    // Free bytes in the ring, less one word that keeps a full ring distinct from an empty one:
    // with 16 bytes pending it is kRingSize - 20. A faulted coprocessor reports 0.
    if (reg.cmdbSpace)
        putReg(reg.cmdbSpace,
               co.faulted ? 0 : (kRingSize - 4 - ((co.wp - co.rp) & kRingMask)) & ~3u);
    if (reg.flashStatus) {
        putReg(reg.flashStatus, flash.state);
        putReg(reg.flashSize, Flash::kSize >> 20);
    }
    if (reg.mediafifoRead)
        putReg(reg.mediafifoRead, media.fifoRead);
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
        // A repeated ACTIVE has no effect, so it does not restart the boot delay. After STANDBY or
        // SLEEP the boot is still done and only the counters resume.
        if (!power.active) {
            power.active = true;
            power.clockEpoch = now;
            if (!power.booted)
                power.bootDoneAt = now + uint64_t(config.bootMs) * kMs;
            retime();
        }
        break;
    case 0x41:
    case 0x42:
        if (power.active) {
            // The ticks have to be banked before `active` is cleared, because clockTicks() returns
            // the old base afterwards. retime() then finds the clock off and freezes the frame
            // count as well.
            power.clockBase = power.clockTicks(now);
            power.active = false;
            retime();
        }
        break;
    case 0x43:
    case 0x50:
        powerOnReset();
        break;
    case 0x61:
    case 0x62:
        if (power.active) {
            note("CLKSEL while the clock runs: ignored");
        } else if (config.chip == Chip::EVE_1) {
            power.sysClockHz = command == 0x61 ? 36000000 : 48000000;
        } else {
            const uint32_t m = parameter & 0x3F;
            // Only multipliers 2 to 6 of 12 MHz are taken: 5 gives 60 MHz, while 0 or 7 falls back
            // to the chip's default.
            power.sysClockHz = m >= 2 && m <= 6 ? m * 12000000 : memory.map.sysClockHz;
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
    // A window may arrive in several transfers of any length, so phase, header and address live in
    // `spi` and this loop picks up where the last call stopped.
    size_t i = 0;
    while (i < n) {
        switch (spi.phase) {
        case Spi::Phase::Header: {
            const uint8_t b = tx ? tx[i] : 0;
            if (rx)
                rx[i] = 0;
            spi.header[spi.windowBytes++] = b;
            ++i;
            if (spi.windowBytes == 1 && (b & 0xC0) == 0xC0) {
                note("SPI window starts with " + hex(b, 2) + ", neither a transfer nor a command");
                spi.phase = Spi::Phase::Ignore;
            } else if (spi.windowBytes == 3) {
                // The top two bits choose the kind: 00 read, 01 host command, 10 write. The other
                // 22 are the address: B0 20 00 writes at 0x302000.
                spi.address = spi.windowAddress = uint32_t(spi.header[0] & 0x3F) << 16 |
                                                  uint32_t(spi.header[1]) << 8 | spi.header[2];
                if ((spi.header[0] & 0xC0) == 0x40) {
                    hostCommand(spi.header[0], spi.header[1]);
                    // Set after hostCommand(), because a power-on reset puts the phase back to
                    // Header and the rest of this window would then be parsed as a new one.
                    spi.phase = Spi::Phase::Ignore;
                } else if (spi.header[0] & 0x80) {
                    spi.phase = Spi::Phase::Write;
                    updateSwap(); // a swap that is due happens before the host changes the list
                } else {
                    spi.phase = Spi::Phase::Dummy;
                    spi.dummies = (reg.spiWidth && (memory.bytes[reg.spiWidth] & 4)) ? 2 : 1;
                }
            }
            break;
        }
        case Spi::Phase::Dummy:
            if (rx)
                rx[i] = 0;
            ++i;
            ++spi.windowBytes;
            if (--spi.dummies == 0) {
                spi.phase = Spi::Phase::Read;
                updateBoot();
                updateSwap();
                updateUser();
                // Register values are settled once, when the data phase starts; a long read does
                // not see them change between its bytes.
                refreshRegisters();
            }
            break;
        case Spi::Phase::Read: {
            const size_t k = n - i;
            if (!power.active) {
                if (rx)
                    std::memset(rx + i, 0, k); // the clock is off: nothing drives the data
            } else if (rx) {
                spi.address = memory.read(spi.address, rx + i, k);
            } else {
                // The bytes are read even though nobody wants them, so the address moves on as it
                // would for a host that keeps them.
                uint8_t scratch[256];
                for (size_t done = 0; done < k; done += sizeof scratch)
                    spi.address =
                        memory.read(spi.address, scratch, std::min(k - done, sizeof scratch));
            }
            countData(rx && power.active ? rx + i : nullptr, k);
            i = n;
            break;
        }
        case Spi::Phase::Write: {
            const size_t k = n - i;
            if (power.active) {
                if (tx) {
                    // Memory changes at once, but registers react only when chip select rises, so
                    // a register sent in several transfers is handled as one value.
                    spi.address = memory.write(spi.address, tx + i, k, spi.dirty);
                } else {
                    static const uint8_t zeros[256] = {};
                    for (size_t done = 0; done < k; done += sizeof zeros)
                        spi.address = memory.write(spi.address, zeros,
                                                   std::min(k - done, sizeof zeros), spi.dirty);
                }
            }
            if (rx)
                std::memset(rx + i, 0, k);
            countData(tx ? tx + i : nullptr, k);
            i = n;
            break;
        }
        case Spi::Phase::Ignore:
            if (rx)
                std::memset(rx + i, 0, n - i);
            spi.windowBytes += uint32_t(n - i);
            i = n;
            break;
        }
    }
}

// `k` data bytes of the window went by: `bytes`, or zeros where it is null. The trace keeps the
// first 64.
void Model::Impl::countData(const uint8_t* bytes, size_t k) {
    // `traceData` is capped at 64 bytes, while the counters take in all of them for the length in
    // the trace line.
    if (tracing() && spi.traceData.size() < 64) {
        const size_t keep = std::min<size_t>(k, 64 - spi.traceData.size());
        for (size_t j = 0; j < keep; ++j)
            spi.traceData.push_back(bytes ? bytes[j] : 0);
    }
    spi.dataBytes += uint32_t(k);
    spi.windowBytes += uint32_t(k);
}

void Model::Impl::endWindow() {
    // ACTIVE has the same first bytes as a read from a low address. Only the end of the window
    // after exactly three bytes, before any dummy byte, tells them apart.
    if (spi.phase == Spi::Phase::Dummy && spi.windowBytes == 3 && spi.header[0] == 0) {
        hostCommand(0x00, spi.header[1]); // three zero bytes: ACTIVE
    } else if (spi.phase == Spi::Phase::Write || spi.phase == Spi::Phase::Read) {
        applyRegisterWrites(spi.dirty);
        if (tracing()) {
            std::string line = std::string("SPI ") +
                               (spi.phase == Spi::Phase::Write ? "W " : "R ") +
                               hex(spi.windowAddress, 6) + " " + areaName(spi.windowAddress) + " " +
                               std::to_string(spi.dataBytes);
            char b[4];
            for (size_t j = 0; j < spi.traceData.size() && j < 64; ++j) {
                std::snprintf(b, sizeof b, " %02x", spi.traceData[j]);
                line += b;
            }
            if (spi.dataBytes > 64)
                line += " ...";
            trace(line);
        }
    } else if (spi.windowBytes > 0 && spi.phase != Spi::Phase::Ignore) {
        // Covers one or two header bytes, and a read that stopped in its dummy bytes. A window
        // without any bytes passes unreported.
        note("SPI window of " + std::to_string(spi.windowBytes) + " bytes ended inside its header");
    }
    spi.phase = Spi::Phase::Header;
    spi.windowBytes = 0;
    spi.dataBytes = 0;
    spi.traceData.clear();
}

// ---- time -----------------------------------------------------------------------------------

void Model::Impl::advanceTo(uint64_t t) {
    // Time does not run backwards. The boot comes first because it sets the coprocessor's clock,
    // and the swap comes before the user, who reacts to the list shown.
    now = std::max(now, t);
    updateBoot();
    updateSwap();
    updateUser();
    runCoprocessor();
}

// ---- the public interface -------------------------------------------------------------------

Model::Model(const ModelConfig& config) : d(std::make_unique<Impl>()) {
    d->applyConfig(config);
}
Model::~Model() = default;

// The sinks outlive the reset, and are attached before applyConfig() so that its messages reach
// them. Everything else is replaced, so references handed out by config() or calibrationTaps()
// become invalid.
void Model::reset(const ModelConfig& config) {
    TraceSink sink = std::move(d->sink);
    FrameSink frames = std::move(d->display.frameSink);
    d = std::make_unique<Impl>();
    d->sink = std::move(sink);
    d->display.frameSink = std::move(frames);
    d->applyConfig(config);
}

const ModelConfig& Model::config() const {
    return d->config;
}

void Model::setChipSelectLow(bool low) {
    // Only edges count: repeating a level must not end or restart a window.
    if (low == d->spi.chipSelectLow)
        return;
    d->spi.chipSelectLow = low;
    if (!low)
        d->endWindow();
    else
        d->spi.phase = Spi::Phase::Header;
}

void Model::setPowerDownLow(bool low) {
    if (low == d->power.powerDownLow)
        return;
    d->power.powerDownLow = low;
    if (low) {
        d->note("power-down line low: the controller is held in reset");
        // The reset happens on the falling edge. Raising the line again changes no state, as
        // transfer() has kept SPI traffic out in between.
        d->powerOnReset();
    } else {
        d->note("power-down line high: the controller sleeps until ACTIVE");
    }
}

void Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length) {
    Impl& m = *d;
    const bool selected = m.spi.chipSelectLow && !m.power.powerDownLow;
    if (!selected || m.config.silent) {
        if (rx)
            std::memset(rx, 0, length);
        if (m.config.silent && !m.spi.silentNoted) {
            m.spi.silentNoted = true;
            m.trace("FAULT silent controller: nothing answers on MISO");
        }
        if (m.spi.chipSelectLow && m.power.powerDownLow && !m.config.silent)
            m.note("SPI transfer while the controller is powered down");
        return;
    }
    const bool wide = m.reg.spiWidth && (m.memory.bytes[m.reg.spiWidth] & 3);
    if (m.spi.mode != 0 || wide) {
        // Sampled on the wrong edge or the wrong lines: the bits mean nothing to either side.
        if (rx)
            for (size_t i = 0; i < length; ++i)
                rx[i] = static_cast<uint8_t>(m.random.next());
        if (!m.spi.garbageNoted) {
            m.spi.garbageNoted = true;
            m.note("SPI data garbled (" +
                   (wide ? std::string("wide bus") : "mode " + std::to_string(m.spi.mode)) + ")");
        }
        return;
    }
    m.byteStream(tx, rx, length);
}

void Model::setSpiMode(uint32_t mode) {
    if (mode != d->spi.mode && mode != 0)
        d->note("SPI mode " + std::to_string(mode) + ": the controller only speaks mode 0");
    d->spi.mode = mode;
    // Lets the garbled-data message appear once more after a mode is set.
    d->spi.garbageNoted = false;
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
    return le32(b);
}

void Model::peek(uint32_t address, uint8_t* out, size_t length) const {
    // Boot, swap and user events that are due are settled first, so even this const call can
    // change the model and call the frame sink. The coprocessor does not run here.
    d->updateBoot();
    d->updateSwap();
    d->updateUser();
    d->refreshRegisters();
    d->memory.read(address, out, length);
}

void Model::poke32(uint32_t address, uint32_t value) {
    // Least significant byte first, as the chip stores words: 0x7C becomes 7C 00 00 00.
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    poke(address, b, 4);
}

void Model::poke(uint32_t address, const uint8_t* data, size_t length) {
    // Goes through writeNow(), so poking a register has the same side effects as an SPI write to
    // it.
    d->writeNow(address, data, length);
}

std::optional<uint32_t> Model::registerAddress(const std::string& name) const {
    // Accepts both spellings: "__REG_ID" is looked up as "REG_ID".
    std::string n = name.rfind("__", 0) == 0 ? name.substr(2) : name;
    return d->reg.map->address(n);
}

std::string Model::registerName(uint32_t address) const {
    const char* name = d->reg.map->nameAt(address);
    return name ? name : "";
}

bool Model::coprocessorFaulted() const {
    return d->co.faulted;
}

const std::vector<Model::CalibrationTap>& Model::calibrationTaps() const {
    return d->touch.taps;
}

render::Image Model::picture() {
    d->updateBoot();
    // A swap that is due must be taken first, or the picture would show the previous list.
    d->updateSwap();
    return d->picture();
}

void Model::setFrameSink(FrameSink sink) {
    d->display.frameSink = std::move(sink);
}

void Model::setTraceSink(TraceSink sink) {
    d->sink = std::move(sink);
}

} // namespace evesim
