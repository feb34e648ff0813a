// Building and showing the display list: DLSTART, SWAP, APPEND, the commands that run until a
// CMD_STOP, LOGO, SYNC, INTERRUPT, SETROTATE.

#include "command_handlers.h"

namespace evesim {

namespace {

constexpr uint64_t kLogoNs = 2500 * 1000000ull; // the built-in animation

void dlStart(Model::Impl& m, const CommandCall&) {
    if (m.out.swapPending && m.out.swapDoneAt > m.co.clock)
        m.co.sleepUntil(m.out.swapDoneAt); // the last CMD_SWAP has not happened yet
}

void dlStartDone(Model::Impl& m) {
    m.co.dl = 0;
}

void swap(Model::Impl& m, const CommandCall&) {
    m.requestSwap(2, m.co.clock);
}

void append(Model::Impl& m, const CommandCall& c) {
    uint8_t b[4];
    uint32_t src = c.args[0];
    const uint32_t num = c.args[1];
    for (uint32_t k = 0; k < num / 4 && !m.co.faulted; ++k) {
        src = m.memory.read(src, b, 4);
        m.appendDl(le32(b));
    }
}

// SPINNER, SKETCH, SCREENSAVER, CSKETCH: run until the host puts a CMD_STOP right after them.
void untilStop(Model::Impl& m, const CommandCall&) {
    m.co.stopNoted = false;
    m.co.wait = Wait::Stop;
}

void logo(Model::Impl& m, const CommandCall&) {
    m.co.sleepUntil(m.co.clock + kLogoNs);
}

void logoDone(Model::Impl& m) {
    // The built-in animation leaves both ring pointers at 0.
    m.co.rp = m.co.wp = 0;
    m.putReg(m.reg.cmdWrite, 0);
}

void sync(Model::Impl& m, const CommandCall&) {
    m.co.sleepUntil(m.nextFrameAfter(m.co.clock));
}

void interrupt(Model::Impl& m, const CommandCall&) {
    m.putReg(m.reg.intFlags, m.memory.rd32(m.reg.intFlags) | 0x40);
}

void setRotate(Model::Impl& m, const CommandCall& c) {
    m.putReg(m.reg.rotate, c.args[0] & 7);
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::DlStart, .run = dlStart, .finish = dlStartDone},
    {.op = Op::Swap, .run = swap},
    {.op = Op::Append, .run = append, .readsRegisters = true},
    {.op = Op::WaitForStop, .run = untilStop},
    {.op = Op::Logo, .run = logo, .finish = logoDone},
    {.op = Op::Sync, .run = sync},
    {.op = Op::Interrupt, .run = interrupt},
    {.op = Op::SetRotate, .run = setRotate},
};

} // namespace

std::span<const CommandHandler> displayListCommands() {
    return kHandlers;
}

} // namespace evesim
