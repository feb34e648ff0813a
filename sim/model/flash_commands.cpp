// The flash through the coprocessor (EVE_3): ERASE, WRITE, READ, UPDATE, DETACH, ATTACH, FAST,
// the raw SPI commands, SOURCE. Misuse faults, as it does on the chip.

#include "command_handlers.h"

namespace evesim {

namespace {

// Handlers that touch the flash contents check their preconditions first and return once a failed
// check has faulted, so a rejected command changes neither flash nor RAM_G. detach, attach and
// fast move the flash between its states, which needFlash tests for the others. Payloads that
// follow a command in the ring are taken by a stream, while read and update copy at once.
constexpr uint64_t kEraseNs = 20 * 1000000ull; // a chip erase of the model's small flash

// The normal commands need an attached flash, the raw SPI ones a detached one.
bool needFlash(Model::Impl& m, bool detached) {
    if (m.config.chip != Chip::EVE_3)
        return true;
    // Detached is exactly state 1 and attached is state 2 or above, so state 0 fails both forms of
    // the check.
    if (detached ? m.flash.state != Flash::kDetached : !m.flash.attached()) {
        m.faultCommand(detached ? " needs a detached flash" : " needs an attached flash");
        return false;
    }
    return true;
}

bool inFlash(Model::Impl& m, uint32_t at, uint32_t num) {
    // The sum is taken in 64 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100 and pass. Ending exactly
    // at kSize is allowed.
    if (uint64_t(at) + num > Flash::kSize) {
        m.faultCommand(" runs past the end of flash");
        return false;
    }
    return true;
}

bool aligned(Model::Impl& m, bool ok) {
    if (!ok)
        m.faultCommand(": misaligned address or size");
    return ok;
}

void erase(Model::Impl& m, const CommandCall&) {
    if (!needFlash(m, false))
        return;
    m.flash.erase();
    // The contents are already gone; only the coprocessor waits, 20 ms from its own clock.
    m.co.sleepUntil(m.co.clock + kEraseNs);
}

void write(Model::Impl& m, const CommandCall& c) {
    const uint32_t ptr = c.args[0], num = c.args[1];
    if (!needFlash(m, false) || !aligned(m, ptr % 256 == 0 && num % 256 == 0) ||
        !inFlash(m, ptr, num))
        return;
    // The sink may get its data in pieces, so the next address lives in m.media and moves on with
    // each piece.
    m.media.dest = ptr;
    m.startStream(makeWriterSink(
                      [&m](const uint8_t* p, size_t n) {
                          m.flash.program(m.media.dest, p, n);
                          m.media.dest += uint32_t(n);
                      },
                      num),
                  Source::Ring);
}

void read(Model::Impl& m, const CommandCall& c) {
    const uint32_t dest = c.args[0], src = c.args[1], num = c.args[2];
    if (!needFlash(m, false) || !aligned(m, dest % 4 == 0 && src % 64 == 0 && num % 4 == 0) ||
        !inFlash(m, src, num) || !m.withinRamG(dest, num))
        return;
    m.flash.read(src, &m.memory.bytes[dest], num);
}

void update(Model::Impl& m, const CommandCall& c) {
    const uint32_t dest = c.args[0], src = c.args[1], num = c.args[2];
    if (!needFlash(m, false) || !aligned(m, dest % 4096 == 0 && src % 4 == 0 && num % 4096 == 0) ||
        !inFlash(m, dest, num) || !m.withinRamG(src, num))
        return;
    // Unlike program, replace can set bits as well as clear them, so no erase is needed first.
    m.flash.replace(dest, &m.memory.bytes[src], num);
}

void detach(Model::Impl& m, const CommandCall&) {
    m.flash.state = Flash::kDetached;
}

void attach(Model::Impl& m, const CommandCall&) {
    // Full mode is left alone, so attaching again does not drop it back to basic.
    if (m.flash.state <= Flash::kDetached)
        m.flash.state = Flash::kBasic;
}

void fast(Model::Impl& m, const CommandCall&) {
    uint32_t result = 0;
    // Already being in full mode counts as success and also returns 0.
    if (m.flash.state == Flash::kBasic)
        m.flash.state = Flash::kFull;
    else if (m.flash.state != Flash::kFull)
        result = 0xE001; // no flash attached to switch
    m.writeResult(0, result);
}

void spiDesel(Model::Impl& m, const CommandCall&) {
    needFlash(m, true);
}

void spiTx(Model::Impl& m, const CommandCall& c) {
    // The bytes are discarded but still consumed, so that the ring's next command is found after
    // them.
    if (needFlash(m, true))
        m.startStream(makeWriterSink([](const uint8_t*, size_t) {}, c.args[0]), Source::Ring);
}

void spiRx(Model::Impl& m, const CommandCall& c) {
    if (needFlash(m, true))
        m.fillNow(c.args[0], 0xFF, c.args[1]); // the model's flash answers nothing on raw SPI
}

void source(Model::Impl& m, const CommandCall& c) {
    m.media.flashSource = c.args[0];
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::FlashErase, .run = erase},   {.op = Op::FlashWrite, .run = write},
    {.op = Op::FlashRead, .run = read},     {.op = Op::FlashUpdate, .run = update},
    {.op = Op::FlashDetach, .run = detach}, {.op = Op::FlashAttach, .run = attach},
    {.op = Op::FlashFast, .run = fast},     {.op = Op::FlashSpiDesel, .run = spiDesel},
    {.op = Op::FlashSpiTx, .run = spiTx},   {.op = Op::FlashSpiRx, .run = spiRx},
    {.op = Op::FlashSource, .run = source},
};

} // namespace

std::span<const CommandHandler> flashCommands() {
    return kHandlers;
}

} // namespace evesim
