// Memory through the coprocessor: MEMWRITE, MEMSET, MEMZERO, MEMCPY, MEMCRC, REGREAD. They write
// as the coprocessor does, so register bytes they touch act at once.

#include "command_handlers.h"

#include <algorithm>

namespace evesim {

namespace {

// The commands here work through Memory's read and write, which wrap addresses, so they make no
// range checks of their own. Copying and checksumming go through a 4096-byte buffer, each step
// continuing from the address the last one returned. memWrite instead streams its bytes from the
// ring and keeps the next address in m.media between pieces.
void memWrite(Model::Impl& m, const CommandCall& c) {
    m.media.dest = c.args[0];
    m.startStream(makeWriterSink([&m](const uint8_t* p,
                                      size_t n) { m.media.dest = m.writeNow(m.media.dest, p, n); },
                                 c.args[1]),
                  Source::Ring);
}

void memSet(Model::Impl& m, const CommandCall& c) {
    // Only the low byte of the value counts: 0x1FF fills with 0xFF.
    m.fillNow(c.args[0], uint8_t(c.args[1]), c.args[2]);
}

void memZero(Model::Impl& m, const CommandCall& c) {
    m.fillNow(c.args[0], 0, c.args[1]);
}

void memCpy(Model::Impl& m, const CommandCall& c) {
    uint8_t chunk[4096];
    uint32_t dest = c.args[0], src = c.args[1];
    Dirty dirty;
    for (uint32_t left = c.args[2]; left;) {
        const uint32_t k = std::min<uint32_t>(left, sizeof chunk);
        src = m.memory.read(src, chunk, k);
        dest = m.memory.write(dest, chunk, k, dirty);
        left -= k;
    }
    // Register bytes from all chunks are gathered first and acted on once, after the last byte is
    // in place.
    m.applyRegisterWrites(dirty);
}

void memCrc(Model::Impl& m, const CommandCall& c) {
    // zlib's starting value, 0, which is also the result for a length of 0.
    uLong crc = crc32(0, nullptr, 0);
    uint8_t chunk[4096];
    uint32_t ptr = c.args[0];
    for (uint32_t left = c.args[1]; left;) {
        const uint32_t k = std::min<uint32_t>(left, sizeof chunk);
        ptr = m.memory.read(ptr, chunk, k);
        crc = crc32(crc, chunk, k);
        left -= k;
    }
    m.writeResult(2, uint32_t(crc));
}

void regRead(Model::Impl& m, const CommandCall& c) {
    uint8_t b[4];
    // Reads bytes rather than using rd32, which would round an unaligned address down.
    m.memory.read(c.args[0], b, 4);
    m.writeResult(1, le32(b));
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::MemWrite, .run = memWrite},
    {.op = Op::MemSet, .run = memSet},
    {.op = Op::MemZero, .run = memZero},
    {.op = Op::MemCpy, .run = memCpy, .readsRegisters = true},
    {.op = Op::MemCrc, .run = memCrc, .readsRegisters = true},
    {.op = Op::RegRead, .run = regRead, .readsRegisters = true},
};

} // namespace

std::span<const CommandHandler> memoryCommands() {
    return kHandlers;
}

} // namespace evesim
