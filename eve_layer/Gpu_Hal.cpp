#include "Gpu_Hal.h"

#include "GpioBlock.h"
#include "Gpu.h"
#include "ScopedFlag.h"
#include "SpiDevice.h"
#include "displaysettings.h"
#include "eve_check.h"
#include "internal/eve_layer_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Every address and constant is looked up by name at its use.
#define EVE_CONST(name) (DisplaySettings::instance()[QStringLiteral(name)])

namespace {

// Board wiring: chip select and power-down are the platform's (Gpio_SetControllerPins); the
// module's spare line is an input unless one of those two was put on it.
constexpr int UnusedInputPin = 6;

constexpr uint8_t HostCommandCoreReset = 0x68;
constexpr uint8_t HostCommandClockExternal = 0x44;
constexpr uint8_t HostCommandClockSelect = 0x62;
constexpr uint8_t HostCommandActive = 0x00;
constexpr int PowerCyclePauseMs = 20;

// The command ring: size, wrap mask and reserve are properties of the ring, not of a generation.
constexpr uint32_t CmdRingBytes = 4096;
constexpr uint32_t CmdRingMask = 0xFFF;
constexpr uint32_t CmdRingAlignMask = 0xFFC;
constexpr uint32_t CmdRingReserve = 4;
constexpr uint32_t CoprocessorFaultReadPtr = 0xFFF;
// A ring pointer is 12 bits wide; the bus reads more only when nothing drives it.
constexpr uint32_t CmdRingPointerMax = 0xFFF;
static_assert(CmdRingBytes - CmdRingReserve <= SpiDevice::MaxTransferBytes,
              "a chunk into the command ring is one transfer");

constexpr uint32_t InitialDisplayList[] = {CLEAR_COLOR_RGB(0, 0, 0), CLEAR(1, 1, 1), DISPLAY()};

struct StagingBuffers {
    alignas(4) uint8_t cmd[CMD_BUFFER_SIZE];
    uint32_t cmdCount;
    alignas(4) uint8_t dl[DL_BUFFER_SIZE];
    uint32_t dlCount;
};
StagingBuffers staging;

void chipSelect(bool selected) {
    Gpio_WritePin(Gpio_ChipSelectPin(), selected ? 0 : 1);
}

Gpu_Hal_TransactionHook_t transactionHook = nullptr;
bool inTransactionHook = false;

// Chip select released first: whatever the hook does, the bus is free.
void endTransaction() {
    chipSelect(false);
    if (!transactionHook || inTransactionHook)
        return;
    const ScopedFlag running(inTransactionHook);
    transactionHook();
}

void sendFramed(const uint8_t* bytes, uint16_t length) {
    chipSelect(true);
    Spi_Write(bytes, length);
    endTransaction();
}

// Chip select spans the transaction, so the split into transfers is invisible to the controller.
void sendData(const uint8_t* data, uint32_t length) {
    Spi_InPieces(length, [data](uint32_t at, uint16_t piece) { Spi_Write(data + at, piece); });
}

// Values travel low byte first.
void putLittleEndian(uint8_t* bytes, uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLittleEndian(const uint8_t* bytes, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// A value of `count` bytes: sent while the status is writing, else received (0 is returned then
// only for a write).
uint32_t exchangeValue(const Gpu_Hal_Context_t* host, uint32_t value, unsigned count) {
    uint8_t bytes[4];
    if (host->status == GPU_HAL_WRITING) {
        putLittleEndian(bytes, value, count);
        Spi_Write(bytes, static_cast<uint16_t>(count));
        return 0;
    }
    Spi_Read(bytes, static_cast<uint16_t>(count));
    return getLittleEndian(bytes, count);
}

struct TransferHeader {
    uint8_t bytes[4];
    uint16_t length;
};

// A read's three address bytes, most significant first, and one dummy byte; a write's 0x80 |
// address bits 16-21, then bits 8-15 and 0-7.
TransferHeader headerFor(int direction, uint32_t address) {
    if (direction == GPU_READ)
        return {{static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address), 0x00},
                4};
    return {{static_cast<uint8_t>(0x80 | ((address >> 16) & 0x3F)),
             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0},
            3};
}

// One framed transaction: the header, then length bytes sent from tx (a write) or received into
// rx (a read). The header shares the first system call with as much of the data as the driver's
// buffer takes beside it, so a register access is one call; longer data follow in calls of one
// full buffer each.
void transaction(Gpu_Hal_Context_t* host, int direction, uint32_t address, const uint8_t* tx,
                 uint8_t* rx, uint32_t length) {
    EVE_CHECK(host->status != GPU_HAL_CLOSED && "transfer on a closed context");
    const TransferHeader header = headerFor(direction, address);
    // A write's header and data share the send buffer, where the header takes a whole record's
    // alignment; a read's header and data together stay within one buffer too (SpiDevice::fits).
    const uint32_t room =
        SpiDevice::MaxTransferBytes -
        (direction == GPU_WRITE ? SpiDevice::bufferShare(header.length) : header.length);
    const uint32_t first = length < room ? length : room;
    const SpiRecord records[2] = {{header.bytes, nullptr, header.length}, {tx, rx, first}};
    chipSelect(true);
    Spi_Message(records, first != 0 ? 2 : 1);
    Spi_InPieces(length - first, [=](uint32_t at, uint16_t piece) {
        const SpiRecord record = {tx ? tx + first + at : nullptr, rx ? rx + first + at : nullptr,
                                  piece};
        Spi_Message(&record, 1);
    });
    endTransaction();
}

uint32_t readValue(Gpu_Hal_Context_t* host, uint32_t address, unsigned count) {
    uint8_t bytes[4];
    transaction(host, GPU_READ, address, nullptr, bytes, count);
    return getLittleEndian(bytes, count);
}

void writeValue(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value, unsigned count) {
    uint8_t bytes[4];
    putLittleEndian(bytes, value, count);
    transaction(host, GPU_WRITE, address, bytes, nullptr, count);
}

// ---- Bounded waits ------------------------------------------------------------------------------

uint32_t waitLimitMs = GPU_HAL_DEFAULT_WAIT_LIMIT_MS;
Gpu_Hal_WaitFailureHandler_t waitFailureHandler = nullptr;
bool inWaitFailureHandler = false;

[[noreturn]] void defaultWaitFailure(const Gpu_Hal_WaitFailureInfo_t* info) {
    if (info->kind == GPU_WAIT_NO_ANSWER) {
        std::fprintf(stderr,
                     "%s: the controller does not answer (read pointer 0x%04" PRIX32
                     ", write pointer 0x%04" PRIX32 ", above 0xFFF)\n",
                     info->wait, info->readPtr, info->writePtr);
        std::fflush(stderr);
        std::exit(GPU_HAL_EXIT_NO_ANSWER);
    }
    if (info->kind == GPU_WAIT_COPRO_FAULT)
        std::fprintf(stderr,
                     "%s: coprocessor fault (read pointer 0x%03" PRIX32
                     ", write pointer 0x%03" PRIX32 "), wait limit %" PRIu32 " ms\n",
                     info->wait, info->readPtr, info->writePtr, info->limitMs);
    else
        std::fprintf(stderr,
                     "%s: no progress within the wait limit of %" PRIu32
                     " ms (read pointer 0x%03" PRIX32 ", write pointer 0x%03" PRIX32 ")\n",
                     info->wait, info->limitMs, info->readPtr, info->writePtr);
    std::fflush(stderr);
    std::exit(GPU_HAL_EXIT_WAIT_FAILED);
}

[[noreturn]] void waitFailed(Gpu_Hal_Context_t* host, Gpu_Hal_WaitFailure_t kind, const char* wait,
                             uint32_t readPtr, uint32_t writePtr) {
    const Gpu_Hal_WaitFailureInfo_t info = {kind, wait, readPtr, writePtr, waitLimitMs};
    Gpu_Hal_ReportWaitFailure(host, &info);
}

// The deadline of one polling wait, started when the wait begins.
class WaitBound {
  public:
    WaitBound() : m_startMs(Eve_MonotonicMs()) {}
    void restart() { m_startMs = Eve_MonotonicMs(); }
    bool expired() const {
        return waitLimitMs != GPU_HAL_NO_WAIT_LIMIT && Eve_MonotonicMs() - m_startMs >= waitLimitMs;
    }

  private:
    uint64_t m_startMs;
};

// The pauses of one wait, restarted by its progress.
class Backoff {
  public:
    explicit Backoff(uint32_t longestUs = GPU_HAL_LONGEST_PAUSE_US) {
        Gpu_Hal_BackoffStart(&m_backoff, longestUs);
    }
    // Pauses unless the poll made progress.
    void after(bool progress) {
        if (progress)
            Gpu_Hal_BackoffProgress(&m_backoff);
        else
            Gpu_Hal_BackoffPause(&m_backoff);
    }

  private:
    Gpu_Hal_Backoff_t m_backoff;
};

uint16_t cmdReadPointer(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read16(host, EVE_CONST("__REG_CMD_READ"));
}

uint16_t cmdWritePointer(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read16(host, EVE_CONST("__REG_CMD_WRITE"));
}

struct RingPointers {
    uint16_t readPtr;
    uint16_t writePtr;
};

// Progress of a wait on the ring: either pointer moved since the last poll (the first poll has
// nothing to compare with, so it pauses: the coprocessor has just been given work).
class RingProgress {
  public:
    bool moved(RingPointers ring) {
        const bool moved =
            m_seen && (ring.readPtr != m_last.readPtr || ring.writePtr != m_last.writePtr);
        m_last = ring;
        m_seen = true;
        return moved;
    }
    // The pointers of the last poll, if there was one, and whether it read the write register.
    const RingPointers* last() const { return m_seen ? &m_last : nullptr; }
    bool lastReadWrite() const { return m_lastReadWrite; }
    void setReadWrite(bool read) { m_lastReadWrite = read; }

  private:
    RingPointers m_last{};
    bool m_seen = false;
    bool m_lastReadWrite = false;
};

// One look of a wait at the ring: the read pointer, and the write pointer from its register or
// the host's copy. While the read pointer stands where the last look found it, a stalled wait
// reads the write register only at every other look: the coprocessor changes it seldom (CMD_LOGO
// resets both pointers, even from offset 0), and that costs a wait one look more. A bus that
// nobody drives reads 0xFFFF for both pointers, which are then equal: looked for here, before the
// condition of any wait, so that such a wait does not pass as satisfied.
RingPointers pollRing(Gpu_Hal_Context_t* host, const char* wait, bool writeFromRegister,
                      RingProgress* progress = nullptr) {
    const uint16_t readPtr = cmdReadPointer(host);
    const RingPointers* last = progress ? progress->last() : nullptr;
    const bool reuse = last && last->readPtr == readPtr && progress->lastReadWrite();
    uint16_t writePtr = host->cmd_fifo_wp;
    if (writeFromRegister)
        writePtr = reuse ? last->writePtr : cmdWritePointer(host);
    if (progress)
        progress->setReadWrite(writeFromRegister && !reuse);
    if (readPtr > CmdRingPointerMax || writePtr > CmdRingPointerMax)
        waitFailed(host, GPU_WAIT_NO_ANSWER, wait, readPtr, writePtr);
    return {readPtr, writePtr};
}

// The fault state is also looked for before the condition, so that a wait which would be
// satisfied at once still notices a coprocessor that has stopped.
void checkFault(Gpu_Hal_Context_t* host, const char* wait, RingPointers ring) {
    if (ring.readPtr == CoprocessorFaultReadPtr)
        waitFailed(host, GPU_WAIT_COPRO_FAULT, wait, ring.readPtr, ring.writePtr);
}

void checkBound(Gpu_Hal_Context_t* host, const WaitBound& bound, const char* wait, uint32_t readPtr,
                uint32_t writePtr) {
    if (bound.expired())
        waitFailed(host, GPU_WAIT_TIMEOUT, wait, readPtr, writePtr);
}

uint16_t cmdFreeSpaceFor(const Gpu_Hal_Context_t* host, uint16_t readPtr) {
    const uint32_t fill = (static_cast<uint32_t>(host->cmd_fifo_wp) - readPtr) & CmdRingMask;
    return static_cast<uint16_t>(CmdRingBytes - CmdRingReserve - fill);
}

// One burst into the command ring at the write pointer, then the pointer published.
void sendCmdChunk(Gpu_Hal_Context_t* host, const uint8_t* data, uint16_t chunk) {
    Gpu_Hal_WaitCmdFifoSpace(host, chunk);
    transaction(host, GPU_WRITE, EVE_CONST("__RAM_CMD") + host->cmd_fifo_wp, data, nullptr, chunk);
    Gpu_Hal_AdvanceCmdWritePointer(host, chunk);
}

uint16_t nextChunk(Gpu_Hal_Context_t* host, uint32_t remaining, uint16_t* readPtr) {
    *readPtr = cmdReadPointer(host);
    const uint16_t free = cmdFreeSpaceFor(host, *readPtr);
    return free <= remaining ? free : static_cast<uint16_t>(remaining);
}

} // namespace

// ---- Host side and context ----------------------------------------------------------------------

int Gpu_Hal_InitHost() {
    return Gpio_Init();
}

void Gpu_Hal_Open(Gpu_Hal_Context_t* host) {
    const int chipSelectPin = Gpio_ChipSelectPin(), powerDownPin = Gpio_PowerDownPin();
    Gpio_SetPinMode(chipSelectPin, 1);
    Gpio_SetPinMode(powerDownPin, 1);
    if (UnusedInputPin != chipSelectPin && UnusedInputPin != powerDownPin)
        Gpio_SetPinMode(UnusedInputPin, 0);
    Gpio_WritePin(powerDownPin, 1);
    Gpio_WritePin(chipSelectPin, 1);
    Spi_Open();
    host->cmd_fifo_wp = 0;
    host->status = GPU_HAL_IDLE;
    host->spi_dummy = 1;
}

void Gpu_Hal_Close(Gpu_Hal_Context_t* host) {
    Spi_Close();
    host->status = GPU_HAL_CLOSED;
}

void Gpu_Hal_ResetCmdWritePointer(Gpu_Hal_Context_t* host) {
    host->cmd_fifo_wp = 0;
}

// ---- Transfer framing ---------------------------------------------------------------------------

void Gpu_Hal_BeginTransfer(Gpu_Hal_Context_t* host, int direction, uint32_t address) {
    EVE_CHECK(host->status != GPU_HAL_CLOSED && "transfer on a closed context");
    const TransferHeader header = headerFor(direction, address);
    chipSelect(true);
    Spi_Write(header.bytes, header.length);
    host->status = direction == GPU_READ ? GPU_HAL_READING : GPU_HAL_WRITING;
}

uint8_t Gpu_Hal_Exchange8(uint8_t value) {
    return Spi_ExchangeByte(value);
}

uint16_t Gpu_Hal_Exchange16(Gpu_Hal_Context_t* host, uint16_t value) {
    return static_cast<uint16_t>(exchangeValue(host, value, 2));
}

uint32_t Gpu_Hal_Exchange32(Gpu_Hal_Context_t* host, uint32_t value) {
    return exchangeValue(host, value, 4);
}

uint8_t Gpu_Hal_SendString(const char* string) {
    // Only the byte received with the terminator is wanted: the text goes out as plain sends.
    sendData(reinterpret_cast<const uint8_t*>(string), static_cast<uint32_t>(std::strlen(string)));
    return Gpu_Hal_Exchange8(0);
}

void Gpu_Hal_EndTransfer(Gpu_Hal_Context_t* host) {
    host->status = GPU_HAL_IDLE;
    endTransaction();
}

// ---- Register and memory access -----------------------------------------------------------------

uint8_t Gpu_Hal_Read8(Gpu_Hal_Context_t* host, uint32_t address) {
    return static_cast<uint8_t>(readValue(host, address, 1));
}

uint16_t Gpu_Hal_Read16(Gpu_Hal_Context_t* host, uint32_t address) {
    return static_cast<uint16_t>(readValue(host, address, 2));
}

uint32_t Gpu_Hal_Read32(Gpu_Hal_Context_t* host, uint32_t address) {
    return readValue(host, address, 4);
}

void Gpu_Hal_Write8(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value) {
    writeValue(host, address, value, 1);
}

void Gpu_Hal_Write16(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value) {
    writeValue(host, address, value, 2);
}

void Gpu_Hal_Write32(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value) {
    writeValue(host, address, value, 4);
}

void Gpu_Hal_WriteMem(Gpu_Hal_Context_t* host, uint32_t address, const uint8_t* buffer,
                      uint32_t length) {
    transaction(host, GPU_WRITE, address, buffer, nullptr, length);
}

void Gpu_Hal_ReadMem(Gpu_Hal_Context_t* host, uint32_t address, uint8_t* buffer, uint32_t length) {
    transaction(host, GPU_READ, address, nullptr, buffer, length);
}

// ---- Host commands, power and pauses ------------------------------------------------------------

void Gpu_Hal_HostCommand(uint8_t command) {
    const uint8_t bytes[3] = {command, 0x00, 0x00};
    sendFramed(bytes, sizeof bytes);
}

void Gpu_Hal_HostCommand24(uint32_t word) {
    uint8_t bytes[3];
    putLittleEndian(bytes, word, sizeof bytes);
    sendFramed(bytes, sizeof bytes);
}

void Gpu_Hal_CoreReset() {
    Gpu_Hal_HostCommand(HostCommandCoreReset);
}

void Gpu_Hal_PowerCycle(bool up) {
    Gpio_WritePin(Gpio_PowerDownPin(), up ? 0 : 1);
    Gpu_Hal_Sleep(PowerCyclePauseMs);
    Gpio_WritePin(Gpio_PowerDownPin(), up ? 1 : 0);
    Gpu_Hal_Sleep(PowerCyclePauseMs);
}

void Gpu_Hal_Sleep(int milliseconds) {
    Host_DelayMs(milliseconds);
}

void Gpu_Hal_PowerUp(Gpu_Hal_Context_t* host) {
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(host);
    Gpu_Hal_PowerCycle(true);
    // A later generation left on a wide bus would not understand the single-wire host commands.
    Gpu_Hal_SetSpiWidth(host, 0, 1);
    Gpu_Hal_HostCommand(HostCommandClockExternal);
    Gpu_Hal_HostCommand(HostCommandClockSelect);
    Gpu_Hal_HostCommand(HostCommandActive);
}

void Gpu_Hal_BackoffStart(Gpu_Hal_Backoff_t* backoff, uint32_t longestUs) {
    backoff->longestUs = longestUs;
    Gpu_Hal_BackoffProgress(backoff);
}

void Gpu_Hal_BackoffProgress(Gpu_Hal_Backoff_t* backoff) {
    backoff->nextUs =
        GPU_HAL_FIRST_PAUSE_US < backoff->longestUs ? GPU_HAL_FIRST_PAUSE_US : backoff->longestUs;
}

void Gpu_Hal_BackoffPause(Gpu_Hal_Backoff_t* backoff) {
    const timespec pause = {static_cast<time_t>(backoff->nextUs / 1000000),
                            static_cast<long>(backoff->nextUs % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    backoff->nextUs =
        backoff->nextUs < backoff->longestUs / 2 ? backoff->nextUs * 2 : backoff->longestUs;
}

// ---- Ring in chip memory ------------------------------------------------------------------------

void Gpu_Hal_RingInit(Gpu_Hal_Ring_t* ring, uint32_t base, uint32_t size, uint32_t readRegister,
                      uint32_t writeRegister) {
    ring->base = base;
    ring->size = size;
    ring->write_offset = 0;
    ring->read_offset = 0;
    ring->read_register = readRegister;
    ring->write_register = writeRegister;
}

void Gpu_Hal_RingRefresh(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring) {
    ring->read_offset = Gpu_Hal_Read32(host, ring->read_register);
}

uint32_t Gpu_Hal_RingFreeSpace(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring) {
    Gpu_Hal_RingRefresh(host, ring);
    const uint32_t raw = ring->write_offset < ring->read_offset
                             ? ring->read_offset - ring->write_offset
                             : ring->size - ring->write_offset + ring->read_offset;
    return raw >= 4 ? raw - 4 : 0;
}

uint32_t Gpu_Hal_RingWrite(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                           uint32_t length) {
    uint32_t free = Gpu_Hal_RingFreeSpace(host, ring);
    if (free < length) {
        free = Gpu_Hal_RingFreeSpace(host, ring);
        if (free < length)
            length = free;
    }
    if (length == 0)
        return 0;
    uint32_t w = ring->write_offset;
    if (w + length < ring->size) {
        Gpu_Hal_WriteMem(host, ring->base + w, data, length);
        w += length;
    } else {
        const uint32_t first = ring->size - w;
        Gpu_Hal_WriteMem(host, ring->base + w, data, first);
        const uint32_t rest = length - first;
        if (rest != 0)
            Gpu_Hal_WriteMem(host, ring->base, data + first, rest);
        w = rest;
    }
    ring->write_offset = w;
    Gpu_Hal_Write32(host, ring->write_register, w);
    return length;
}

void Gpu_Hal_RingWriteAll(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                          uint32_t length) {
    WaitBound bound;
    Backoff backoff;
    while (length != 0) {
        const uint32_t free = Gpu_Hal_RingFreeSpace(host, ring);
        const uint32_t k = free < length ? free : length;
        const uint32_t written = Gpu_Hal_RingWrite(host, ring, data, k);
        data += written;
        length -= written;
        // The limit bounds a stall of the consumer, not the length of the whole transfer.
        if (written != 0)
            bound.restart();
        else if (bound.expired())
            waitFailed(host, GPU_WAIT_TIMEOUT, "Gpu_Hal_RingWriteAll", ring->read_offset,
                       ring->write_offset);
        if (length != 0)
            backoff.after(written != 0);
    }
}

void Gpu_Hal_RingWrite32(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, uint32_t word) {
    uint8_t bytes[4];
    putLittleEndian(bytes, word, sizeof bytes);
    Gpu_Hal_RingWriteAll(host, ring, bytes, sizeof bytes);
}

// ---- Text utility -------------------------------------------------------------------------------

int Gpu_Hal_AppendDecimal(char* string, int32_t value) {
    char* p = string + strnlen(string, 32767);
    if (value == 0) {
        p[0] = '0';
        p[1] = '\0';
        return 0;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int count = 0;
    for (; magnitude != 0; magnitude /= 10)
        digits[count++] = static_cast<char>('0' + magnitude % 10);
    while (count > 0)
        *p++ = digits[--count];
    *p = '\0';
    return 0;
}

// ---- Staging buffers ----------------------------------------------------------------------------

void CmdBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word) {
    if (staging.cmdCount > CMD_BUFFER_SIZE - 1) {
        Gpu_Hal_SendCmdBlock(host, staging.cmd, staging.cmdCount);
        staging.cmdCount = 0;
    }
    std::memcpy(staging.cmd + staging.cmdCount, &word, sizeof word);
    staging.cmdCount += 4;
}

void CmdBuffer_WriteString(Gpu_Hal_Context_t* host, const char* string) {
    // The staged bytes may end inside the command this string belongs to, which the coprocessor
    // cannot finish before the string arrives: they are sent without waiting for idle.
    if (staging.cmdCount > CMD_BUFFER_SIZE - 1) {
        std::printf("CmdBuffer overflow\n");
        std::fflush(stdout);
        CmdBuffer_FlushNoWait(host);
    }
    const uint32_t length = static_cast<uint32_t>(std::strlen(string)) + 1; // with the NUL
    const uint32_t padded = (length + 3) & ~3u;
    if (padded > CMD_BUFFER_SIZE - staging.cmdCount)
        CmdBuffer_FlushNoWait(host);
    // Longer than the buffer itself: whole buffers of the string go out as they fill.
    uint32_t offset = 0;
    while (length - offset > CMD_BUFFER_SIZE) {
        std::memcpy(staging.cmd, string + offset, CMD_BUFFER_SIZE);
        Gpu_Hal_SendCmdBlock(host, staging.cmd, CMD_BUFFER_SIZE);
        offset += CMD_BUFFER_SIZE;
    }
    std::memcpy(staging.cmd + staging.cmdCount, string + offset, length - offset);
    staging.cmdCount += (length - offset + 3) & ~3u;
}

void CmdBuffer_Flush(Gpu_Hal_Context_t* host) {
    if (staging.cmdCount != 0)
        Gpu_Hal_SendCmdBlockAndWait(host, staging.cmd, staging.cmdCount);
    staging.cmdCount = 0;
}

void CmdBuffer_FlushNoWait(Gpu_Hal_Context_t* host) {
    if (staging.cmdCount != 0)
        Gpu_Hal_SendCmdBlock(host, staging.cmd, staging.cmdCount);
    staging.cmdCount = 0;
}

void CmdBuffer_SetCount(uint32_t count) {
    staging.cmdCount = count;
}
uint32_t CmdBuffer_Count() {
    return staging.cmdCount;
}
const uint8_t* CmdBuffer_Data() {
    return staging.cmd;
}

void DlBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word) {
    (void)host;
    if (staging.dlCount > DL_BUFFER_SIZE - 1) {
        std::printf("DlBuffer overflow\n");
        std::fflush(stdout);
        return;
    }
    std::memcpy(staging.dl + staging.dlCount, &word, sizeof word);
    staging.dlCount += 4;
}

void DlBuffer_Flush(Gpu_Hal_Context_t* host) {
    if (staging.dlCount != 0)
        Gpu_Hal_WriteMem(host, EVE_CONST("__RAM_DL"), staging.dl, staging.dlCount);
    staging.dlCount = 0;
}

void DlBuffer_SetCount(uint32_t count) {
    staging.dlCount = count;
}
uint32_t DlBuffer_Count() {
    return staging.dlCount;
}
const uint8_t* DlBuffer_Data() {
    return staging.dl;
}

// ---- Command ring -------------------------------------------------------------------------------

uint16_t Gpu_Hal_CmdFifoFreeSpace(Gpu_Hal_Context_t* host) {
    return cmdFreeSpaceFor(host, cmdReadPointer(host));
}

void Gpu_Hal_WaitCmdFifoSpace(Gpu_Hal_Context_t* host, uint16_t count) {
    WaitBound bound;
    Backoff backoff;
    RingProgress progress;
    for (;;) {
        const RingPointers ring = pollRing(host, "Gpu_Hal_WaitCmdFifoSpace", false);
        checkFault(host, "Gpu_Hal_WaitCmdFifoSpace", ring);
        if (count <= cmdFreeSpaceFor(host, ring.readPtr))
            return;
        checkBound(host, bound, "Gpu_Hal_WaitCmdFifoSpace", ring.readPtr, ring.writePtr);
        backoff.after(progress.moved(ring));
    }
}

void Gpu_Hal_BeginCmdFifoTransfer(Gpu_Hal_Context_t* host, int direction) {
    Gpu_Hal_BeginTransfer(host, direction != 0 ? GPU_WRITE : GPU_READ,
                          EVE_CONST("__RAM_CMD") + host->cmd_fifo_wp);
}

void Gpu_Hal_AdvanceCmdWritePointer(Gpu_Hal_Context_t* host, uint32_t count) {
    host->cmd_fifo_wp = static_cast<uint16_t>((host->cmd_fifo_wp + count + 3) & CmdRingAlignMask);
    Gpu_Hal_Write16(host, EVE_CONST("__REG_CMD_WRITE"), host->cmd_fifo_wp);
}

void Gpu_Hal_SendCmdBlock(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count) {
    // A full ring gives empty passes until the coprocessor makes room; the bound covers a run of
    // them, so a stalled coprocessor cannot hold the sender for ever. An empty block still makes
    // one pass, which publishes the write pointer again.
    WaitBound bound;
    Backoff backoff;
    do {
        uint16_t readPtr;
        const uint16_t chunk = nextChunk(host, count, &readPtr);
        sendCmdChunk(host, data, chunk);
        data += chunk;
        count -= chunk;
        if (chunk != 0)
            bound.restart();
        else if (count != 0)
            checkBound(host, bound, "Gpu_Hal_SendCmdBlock", readPtr, host->cmd_fifo_wp);
        if (count != 0)
            backoff.after(chunk != 0);
    } while (count != 0);
}

void Gpu_Hal_SendCmdBlockAndWait(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count) {
    // A chunk that ends before the block does may end inside a command, so only the last chunk is
    // followed by the wait for idle; between chunks the wait is for room for the next one.
    do {
        uint16_t readPtr;
        const uint16_t chunk = nextChunk(host, count, &readPtr);
        sendCmdChunk(host, data, chunk);
        data += chunk;
        count -= chunk;
        if (count != 0)
            Gpu_Hal_WaitCmdFifoSpace(host, static_cast<uint16_t>(count < 4 ? count : 4));
    } while (count != 0);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

void Gpu_Hal_WaitCoprocessorIdle(Gpu_Hal_Context_t* host) {
    WaitBound bound;
    Backoff backoff;
    RingProgress progress;
    for (;;) {
        const RingPointers ring = pollRing(host, "Gpu_Hal_WaitCoprocessorIdle", true, &progress);
        checkFault(host, "Gpu_Hal_WaitCoprocessorIdle", ring);
        if (ring.readPtr == ring.writePtr)
            break;
        checkBound(host, bound, "Gpu_Hal_WaitCoprocessorIdle", ring.readPtr, ring.writePtr);
        backoff.after(progress.moved(ring));
    }
    host->cmd_fifo_wp = cmdWritePointer(host);
}

uint8_t Gpu_Hal_IsCoprocessorIdle(Gpu_Hal_Context_t* host) {
    const uint16_t readPtr = cmdReadPointer(host);
    const uint16_t writePtr = cmdWritePointer(host);
    if (readPtr != writePtr)
        return 0;
    host->cmd_fifo_wp = cmdWritePointer(host);
    return 1;
}

void Gpu_Hal_WaitCmdFifoReset(Gpu_Hal_Context_t* host) {
    // Called while the coprocessor recovers from a fault, so a read pointer of 0xFFF is only the
    // state being left here, not a failure; the bound still applies.
    WaitBound bound;
    Backoff backoff;
    RingProgress progress;
    for (;;) {
        const RingPointers ring = pollRing(host, "Gpu_Hal_WaitCmdFifoReset", true, &progress);
        if (ring.readPtr == 0 && ring.writePtr == ring.readPtr)
            break;
        checkBound(host, bound, "Gpu_Hal_WaitCmdFifoReset", ring.readPtr, ring.writePtr);
        backoff.after(progress.moved(ring));
    }
    host->cmd_fifo_wp = 0;
}

void Gpu_Hal_WriteCmdWordDirect(Gpu_Hal_Context_t* host, uint32_t word) {
    Gpu_Hal_WaitCmdFifoSpace(host, 4);
    Gpu_Hal_Write32(host, EVE_CONST("__RAM_CMD") + host->cmd_fifo_wp, word);
    Gpu_Hal_AdvanceCmdWritePointer(host, 4);
}

// ---- Display-list operations --------------------------------------------------------------------

void Gpu_Hal_WriteInitialDisplayList(Gpu_Hal_Context_t* host) {
    Gpu_Hal_WriteMem(host, EVE_CONST("__RAM_DL"),
                     reinterpret_cast<const uint8_t*>(InitialDisplayList),
                     sizeof InitialDisplayList);
    Gpu_Hal_Write8(host, EVE_CONST("__REG_DLSWAP"), EVE_CONST("__DLSWAP_FRAME"));
}

void Gpu_Hal_SwapDisplayList(Gpu_Hal_Context_t* host, uint8_t swapType) {
    uint32_t value = EVE_CONST("__DLSWAP_FRAME");
    if (swapType == EVE_CONST("__DLSWAP_LINE"))
        value = EVE_CONST("__DLSWAP_LINE");
    Gpu_Hal_Write8(host, EVE_CONST("__REG_DLSWAP"), value);
    WaitBound bound;
    Backoff backoff;
    for (;;) {
        const uint8_t state = Gpu_Hal_Read8(host, EVE_CONST("__REG_DLSWAP"));
        if (state == EVE_CONST("__DLSWAP_DONE"))
            break;
        if (bound.expired())
            waitFailed(host, GPU_WAIT_TIMEOUT, "Gpu_Hal_SwapDisplayList", state, value);
        backoff.after(false);
    }
}

int Gpu_Hal_SetSpiWidth(Gpu_Hal_Context_t* host, uint8_t width, uint8_t dummies) {
    if (EVE1)
        return 0;
    if ((dummies != 1 && dummies != 2) || width > 2)
        return -1;
    Gpu_Hal_Write8(host, EVE_CONST("__REG_SPI_WIDTH"), width | (dummies == 2 ? 4u : 0u));
    host->spi_width = width;
    host->spi_dummy = dummies;
    return 0;
}

// ---- Bounded waits ------------------------------------------------------------------------------

void Gpu_Hal_SetWaitLimitMs(uint32_t milliseconds) {
    waitLimitMs = milliseconds;
}
uint32_t Gpu_Hal_WaitLimitMs() {
    return waitLimitMs;
}
void Gpu_Hal_SetWaitFailureHandler(Gpu_Hal_WaitFailureHandler_t handler) {
    waitFailureHandler = handler;
}

void Gpu_Hal_SetTransactionHook(Gpu_Hal_TransactionHook_t hook) {
    transactionHook = hook;
}

void Gpu_Hal_ReportWaitFailure(Gpu_Hal_Context_t* host, const Gpu_Hal_WaitFailureInfo_t* info) {
    // A wait that fails inside the handler's own recovery must not recurse into it.
    if (waitFailureHandler && !inWaitFailureHandler) {
        const ScopedFlag running(inWaitFailureHandler);
        waitFailureHandler(host, info);
    }
    defaultWaitFailure(info);
}

// ---- FT81x host commands ------------------------------------------------------------------------

void Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T freq) {
    EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3");
    uint32_t parameter;
    switch (static_cast<uint32_t>(freq)) {
    case 0:
    case 2:
    case 3:
        parameter = freq;
        break;
    case 4:
    case 5:
    case 6:
        parameter = 0x40 | freq;
        break;
    default:
        return;
    }
    Gpu_Hal_HostCommand24(0x61 | (parameter << 8));
}

void Gpu_81X_PowerOffComponents(Gpu_Hal_Context_t* host, uint8_t val) {
    (void)host;
    EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3");
    Gpu_Hal_HostCommand24(0x49 | (static_cast<uint32_t>(val) << 8));
}

void Gpu_81X_PadDriveStrength(Gpu_Hal_Context_t* host, GPU_81X_GPIO_DRIVE_STRENGTH_T strength,
                              GPU_81X_GPIO_GROUP_T group) {
    (void)host;
    EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3");
    Gpu_Hal_HostCommand24(0x70 | (static_cast<uint32_t>(strength) << 8) |
                          (static_cast<uint32_t>(group) << 8));
}

void Gpu_81X_ResetActive() {
    EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3");
    Gpu_Hal_HostCommand24(0x68 | (0x02 << 8));
}

void Gpu_81X_ResetRemoval() {
    EVE_CHECK(!EVE1 && "this function is worked only on EVE2 or EVE3");
    Gpu_Hal_HostCommand24(0x68 | (0x20 << 8));
}
