#pragma once

// Controller access: the SPI framing of register and memory accesses, host commands and the
// power-down pin, the coprocessor's command ring with the host-side staging buffers, and the
// FT81x host commands. Every value on the wire is little-endian; chip addresses are 22 bits.
// Addresses and constants are looked up by name in DisplaySettings by the caller or here.
//
// Failures: a device that cannot be opened ends the process with status 1 (platform/); a failed
// SPI transfer goes to the platform's transfer-failure handler (SpiDevice.h); a wait that makes
// no progress within its limit, meets a faulted coprocessor or a controller that no longer
// answers goes to the wait-failure handler below; a transfer on a closed context or a function
// of another generation stops the program with an assertion report. Nothing returns an error
// code except Gpu_Hal_SetSpiWidth.

#include <cstdint>

// ---- Access context -------------------------------------------------------------------------

// Named, so that a header can declare it without this one.
typedef struct Gpu_Hal_Context_t {
    uint16_t cmd_fifo_wp; // host copy of the coprocessor's command write pointer
    uint32_t status;      // Gpu_Hal_Status_t
    uint8_t spi_width;    // last width given to Gpu_Hal_SetSpiWidth (recorded only)
    uint8_t spi_dummy;    // last dummy-byte count (recorded only; reads always use one)
} Gpu_Hal_Context_t;

enum Gpu_Hal_Status_t : uint32_t {
    GPU_HAL_IDLE = 0,
    GPU_HAL_READING = 1,
    GPU_HAL_WRITING = 2,
    GPU_HAL_CLOSED = 3,
};

enum { GPU_READ = 0, GPU_WRITE = 1 };

// A byte ring in chip memory whose consumer publishes its read offset in a register.
typedef struct {
    uint32_t base;
    uint32_t size;
    uint32_t write_offset;
    uint32_t read_offset;
    uint32_t read_register;
    uint32_t write_register;
} Gpu_Hal_Ring_t;

// ---- Host side, framing, register and memory access ----------------------------------------

// Maps the GPIO block (ending the process with status 1 when that fails); returns 0.
int Gpu_Hal_InitHost();
// After Gpu_Hal_InitHost: makes chip select and power-down (GPIO 5 and 19 unless
// Gpio_SetControllerPins named others) outputs driven high and GPIO 6 an input, opens the SPI
// device (status 1 when that fails), and readies the context: write pointer 0, idle, one dummy
// byte.
void Gpu_Hal_Open(Gpu_Hal_Context_t* host);
// Closes the SPI device and unmaps the GPIO block; the context is closed, and a transfer on it
// stops the program with an assertion report until it is opened again.
void Gpu_Hal_Close(Gpu_Hal_Context_t* host);
// Sets the host's copy of the command write pointer to 0; nothing is sent.
void Gpu_Hal_ResetCmdWritePointer(Gpu_Hal_Context_t* host);

// Opens a transaction: chip select low, then the header for address, a read's (three address
// bytes, most significant first, and one dummy byte) or a write's (0x80 | address bits 16-21,
// then bits 8-15 and 0-7). The data follow with the calls below until Gpu_Hal_EndTransfer.
void Gpu_Hal_BeginTransfer(Gpu_Hal_Context_t* host, int direction, uint32_t address);
// One byte out, and the byte that came back.
uint8_t Gpu_Hal_Exchange8(uint8_t value);
// In a write transaction: sends the value (low byte first) and returns 0. In a read: receives
// two or four bytes and returns them as the value.
uint16_t Gpu_Hal_Exchange16(Gpu_Hal_Context_t* host, uint16_t value);
uint32_t Gpu_Hal_Exchange32(Gpu_Hal_Context_t* host, uint32_t value);
// Sends the string and its NUL; returns the byte received with the NUL.
uint8_t Gpu_Hal_SendString(const char* string);
// Ends the transaction: chip select high.
void Gpu_Hal_EndTransfer(Gpu_Hal_Context_t* host);

// One framed read of a 1, 2 or 4-byte value at address: one spidev call of two records, the
// header and the value.
uint8_t Gpu_Hal_Read8(Gpu_Hal_Context_t* host, uint32_t address);
uint16_t Gpu_Hal_Read16(Gpu_Hal_Context_t* host, uint32_t address);
uint32_t Gpu_Hal_Read32(Gpu_Hal_Context_t* host, uint32_t address);
// One framed write of the value's low 1, 2 or 4 bytes at address, in one call likewise.
void Gpu_Hal_Write8(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
void Gpu_Hal_Write16(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
void Gpu_Hal_Write32(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
// length bytes from address on in one framed transaction; the controller increments the address.
// The header shares the first spidev call with as much data as the driver's buffer (4096 bytes a
// direction, each record rounded up to 128) takes beside it, the rest follows in calls of up to
// 4096 bytes.
void Gpu_Hal_WriteMem(Gpu_Hal_Context_t* host, uint32_t address, const uint8_t* buffer,
                      uint32_t length);
void Gpu_Hal_ReadMem(Gpu_Hal_Context_t* host, uint32_t address, uint8_t* buffer, uint32_t length);

// A host command in a chip-select window of its own: command, 0, 0.
void Gpu_Hal_HostCommand(uint8_t command);
// A host command with a parameter: the word's three low bytes, low byte first (command,
// parameter, 0).
void Gpu_Hal_HostCommand24(uint32_t word);
// The host command 0x68 (RST_PULSE): resets the controller's core.
void Gpu_Hal_CoreReset();
// A power-down pulse with 20 ms pauses: up drives the power-down pin low then high (the controller
// starts from reset and sleeps until ACTIVE), otherwise high then low (it ends held in reset).
void Gpu_Hal_PowerCycle(bool up);
// Pauses the calling thread.
void Gpu_Hal_Sleep(int milliseconds);
// The one way the controller is woken: opens the host side on the context (Gpu_Hal_InitHost,
// Gpu_Hal_Open), power-cycles it (Gpu_Hal_PowerCycle(true), 40 ms), puts a later generation back
// to single-wire SPI (Gpu_Hal_SetSpiWidth(host, 0, 1); nothing on EVE_1), then sends the host
// commands CLKEXT (0x44), CLKSEL (0x62, the default clock) and ACTIVE (0x00). The controller then
// boots and answers once it has: "__REG_ID" reads 0x7C, "__REG_CPURESET" 0.
void Gpu_Hal_PowerUp(Gpu_Hal_Context_t* host);

// A ring of size bytes at base whose consumer publishes its read offset in readRegister and
// takes the write offset from writeRegister; both offsets start at 0. Nothing is sent.
void Gpu_Hal_RingInit(Gpu_Hal_Ring_t* ring, uint32_t base, uint32_t size, uint32_t readRegister,
                      uint32_t writeRegister);
// Reads the consumer's read offset (32 bits) into the ring.
void Gpu_Hal_RingRefresh(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring);
// The bytes that can be written now, after a fresh read offset, keeping 4 free.
uint32_t Gpu_Hal_RingFreeSpace(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring);
// Writes as much of data as fits now (wrapping at the ring's end), publishes the write offset
// and returns the number of bytes written, 0 when the ring is full.
uint32_t Gpu_Hal_RingWrite(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                           uint32_t length);
// Writes all of data, waiting for room; a consumer that makes no room within the wait limit
// ends in the wait-failure handler.
void Gpu_Hal_RingWriteAll(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                          uint32_t length);
// Gpu_Hal_RingWriteAll of one word.
void Gpu_Hal_RingWrite32(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, uint32_t word);

// Appends value in decimal (with a leading '-' when negative) to the NUL-terminated string,
// which must have room for 12 more bytes; returns 0.
int Gpu_Hal_AppendDecimal(char* string, int32_t value);

// ---- Staging buffers and the command ring ---------------------------------------------------

// Process-wide host-side buffers: CmdBuffer collects coprocessor words for the command ring,
// DlBuffer display-list words for RAM_DL. Staging sends nothing until a flush (or a full
// CmdBuffer) does.
enum : uint32_t { CMD_BUFFER_SIZE = 4096, DL_BUFFER_SIZE = 8192 };

// Appends one word; a full CmdBuffer is first sent into the ring (Gpu_Hal_SendCmdBlock, no
// wait for idle).
void CmdBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word);
// Appends the string and its NUL, the count raised to a whole word (the fill bytes are left as
// the buffer held them). A full buffer prints "CmdBuffer overflow" on standard output; whatever
// does not fit is sent first without a wait for idle, and a string longer than the buffer goes
// out a buffer at a time.
void CmdBuffer_WriteString(Gpu_Hal_Context_t* host, const char* string);
// Sends what is staged into the ring and waits until the coprocessor has executed it
// (Gpu_Hal_SendCmdBlockAndWait); an empty buffer sends nothing.
void CmdBuffer_Flush(Gpu_Hal_Context_t* host);
// Sends what is staged without waiting for the coprocessor.
void CmdBuffer_FlushNoWait(Gpu_Hal_Context_t* host);
// The staged byte count (set it to 0 to drop what is staged) and the buffer itself.
void CmdBuffer_SetCount(uint32_t count);
uint32_t CmdBuffer_Count();
const uint8_t* CmdBuffer_Data();

// Appends one word; a full DlBuffer prints "DlBuffer overflow" on standard output and drops it.
void DlBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word);
// Writes what is staged to the start of "__RAM_DL" in one transaction and empties the buffer; no
// swap is requested.
void DlBuffer_Flush(Gpu_Hal_Context_t* host);
void DlBuffer_SetCount(uint32_t count);
uint32_t DlBuffer_Count();
const uint8_t* DlBuffer_Data();

// The command ring (4096 bytes at "__RAM_CMD"): bytes free after a fresh read of
// "__REG_CMD_READ", measured from the host's write pointer and keeping 4 free.
uint16_t Gpu_Hal_CmdFifoFreeSpace(Gpu_Hal_Context_t* host);
// Polls until count bytes are free, pausing while the read pointer stands still.
void Gpu_Hal_WaitCmdFifoSpace(Gpu_Hal_Context_t* host, uint16_t count);
// Gpu_Hal_BeginTransfer at "__RAM_CMD" + the host's write pointer (direction 0 reads).
void Gpu_Hal_BeginCmdFifoTransfer(Gpu_Hal_Context_t* host, int direction);
// Moves the host's write pointer on by count bytes raised to a whole word, wrapping at 4096, and
// publishes it in "__REG_CMD_WRITE".
void Gpu_Hal_AdvanceCmdWritePointer(Gpu_Hal_Context_t* host, uint32_t count);
// Sends count bytes (whole words) into the ring: each pass writes as much as the ring has room
// for in one transaction and publishes the write pointer. A ring that stays full past the wait
// limit ends in the wait-failure handler.
void Gpu_Hal_SendCmdBlock(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count);
// Gpu_Hal_SendCmdBlock, then Gpu_Hal_WaitCoprocessorIdle.
void Gpu_Hal_SendCmdBlockAndWait(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count);
// Polls until "__REG_CMD_READ" equals "__REG_CMD_WRITE", pausing while neither moves, then loads
// the host's write pointer from "__REG_CMD_WRITE".
void Gpu_Hal_WaitCoprocessorIdle(Gpu_Hal_Context_t* host);
// One look at both pointers: 1 (and the write pointer loaded) when they are equal, else 0.
uint8_t Gpu_Hal_IsCoprocessorIdle(Gpu_Hal_Context_t* host);
// After a coprocessor reset: polls until both pointers read 0, then sets the host's to 0.
void Gpu_Hal_WaitCmdFifoReset(Gpu_Hal_Context_t* host);
// Writes one word straight into the ring at the write pointer (bypassing CmdBuffer) once there
// is room, and advances the pointer.
void Gpu_Hal_WriteCmdWordDirect(Gpu_Hal_Context_t* host, uint32_t word);

// Writes CLEAR_COLOR_RGB(0, 0, 0), CLEAR(1, 1, 1), DISPLAY() (a black screen) to "__RAM_DL" and
// asks for the swap at the next frame; it does not wait for the swap.
void Gpu_Hal_WriteInitialDisplayList(Gpu_Hal_Context_t* host);
// Asks for a swap of the display list (at the next line when swapType is "__DLSWAP_LINE", else
// at the next frame) and polls "__REG_DLSWAP", pausing between the polls, until the swap is done.
void Gpu_Hal_SwapDisplayList(Gpu_Hal_Context_t* host, uint8_t swapType);
// EVE_2, EVE_3: writes "__REG_SPI_WIDTH" for width 0-2 (single, dual, quad lines) and 1 or 2
// dummy bytes and records them in the context; returns 0, or -1 (nothing sent) for other values.
// On EVE_1, which has one width, returns 0 and sends nothing. The layer's own transfers always
// use single-line SPI with one dummy byte.
int Gpu_Hal_SetSpiWidth(Gpu_Hal_Context_t* host, uint8_t width, uint8_t dummies);

// ---- Bounded waits --------------------------------------------------------------------------
// Every polling wait of the layer checks one process-wide limit against the monotonic clock, the
// waits for ring space and for idle recognise the coprocessor's fault state, and every wait on the
// command ring recognises a controller that no longer drives the bus. Each ends in the
// wait-failure handler, which does not return. The limit bounds a stall: the ring writers
// (Gpu_Hal_SendCmdBlock, Gpu_Hal_RingWriteAll) restart it whenever bytes went out.
// Gpu_Hal_WaitCmdFifoReset is the wait of a recovery, so a faulted read pointer is only the
// state it waits to leave there.

enum Gpu_Hal_WaitFailure_t : uint32_t {
    GPU_WAIT_TIMEOUT = 0,     // the limit was reached
    GPU_WAIT_COPRO_FAULT = 1, // "__REG_CMD_READ" read 0xFFF
    GPU_WAIT_NO_ANSWER = 2,   // a ring pointer read above 0xFFF, which no controller gives: a data
                              // line stuck high reads every pointer as 0xFFFF
};

typedef struct {
    Gpu_Hal_WaitFailure_t kind;
    const char* wait; // name of the waiting operation, e.g. "Gpu_Hal_WaitCoprocessorIdle"
    uint32_t readPtr; // pointers last read (or ring offsets for Gpu_Hal_RingWriteAll)
    uint32_t writePtr;
    uint32_t limitMs; // the limit in force
} Gpu_Hal_WaitFailureInfo_t;

typedef void (*Gpu_Hal_WaitFailureHandler_t)(Gpu_Hal_Context_t* host,
                                             const Gpu_Hal_WaitFailureInfo_t* info);

// GPU_HAL_NO_WAIT_LIMIT: the waits never give up.
enum : uint32_t { GPU_HAL_DEFAULT_WAIT_LIMIT_MS = 60000, GPU_HAL_NO_WAIT_LIMIT = 0xFFFFFFFF };
enum : int { GPU_HAL_EXIT_WAIT_FAILED = 3, GPU_HAL_EXIT_NO_ANSWER = 2 };

// The limit of every wait that starts from now on, in milliseconds of the monotonic clock.
void Gpu_Hal_SetWaitLimitMs(uint32_t milliseconds);
uint32_t Gpu_Hal_WaitLimitMs();
// Installs a handler (nullptr restores the default, which prints the failure and exits with
// GPU_HAL_EXIT_NO_ANSWER for GPU_WAIT_NO_ANSWER, else GPU_HAL_EXIT_WAIT_FAILED). A handler must
// not return; it may leave by throwing, and the exception passes out of the failed wait with the
// layer ready for the next call (the handler is called again for the next failure).
void Gpu_Hal_SetWaitFailureHandler(Gpu_Hal_WaitFailureHandler_t handler);
// For waits outside this file (the flash helper's state loops): the installed handler, or the
// default when there is none, when it returns, or when a wait fails inside the handler itself.
[[noreturn]] void Gpu_Hal_ReportWaitFailure(Gpu_Hal_Context_t* host,
                                            const Gpu_Hal_WaitFailureInfo_t* info);

// ---- Pauses between polls -------------------------------------------------------------------
// A polling wait pauses as soon as a poll shows no progress, so that a wait for a person does not
// hold a core and the bus: the first pause GPU_HAL_FIRST_PAUSE_US, each further one twice the
// last up to the wait's longest; any progress starts the sequence again. The pause is a
// nanosleep, which a signal may cut short (the next poll then comes sooner).

enum : uint32_t { GPU_HAL_FIRST_PAUSE_US = 100, GPU_HAL_LONGEST_PAUSE_US = 10000 };

typedef struct {
    uint32_t nextUs;    // the pause the next call of Gpu_Hal_BackoffPause makes
    uint32_t longestUs; // the ceiling of the doubling
} Gpu_Hal_Backoff_t;

// A sequence that starts at GPU_HAL_FIRST_PAUSE_US (or longestUs when that is shorter).
void Gpu_Hal_BackoffStart(Gpu_Hal_Backoff_t* backoff, uint32_t longestUs);
// A poll made progress: the next pause is the first again.
void Gpu_Hal_BackoffProgress(Gpu_Hal_Backoff_t* backoff);
// A poll made none: pauses for the next pause and doubles it, up to the longest.
void Gpu_Hal_BackoffPause(Gpu_Hal_Backoff_t* backoff);

// ---- Between transactions -------------------------------------------------------------------
// Called after every transaction (register and memory access, ring burst, host command) once the
// chip-select pin has been released, and so also between the polls of every wait: the one point
// at which a program may leave the layer's work mid-way without leaving the bus selected (to act
// on a signal it has recorded, say). The hook may make transactions of its own, may end the
// process or throw (the exception leaves the layer's call that made the transaction); it is not
// called again while it runs. nullptr (the default) removes it.

typedef void (*Gpu_Hal_TransactionHook_t)();
void Gpu_Hal_SetTransactionHook(Gpu_Hal_TransactionHook_t hook);

// ---- FT81x host commands (EVE_2 and EVE_3) --------------------------------------------------
// Fixed underlying types: the functions take any value, not only the enumerators (strength and
// group are ORed into the command word), and a value outside an unfixed enum's range is undefined.

typedef enum : uint32_t {
    GPU_SYSCLK_DEFAULT = 0, // the chip's default frequency
    GPU_SYSCLK_72M = 6,
    GPU_SYSCLK_60M = 5,
    GPU_SYSCLK_48M = 4,
    GPU_SYSCLK_36M = 3,
    GPU_SYSCLK_24M = 2,
} GPU_81X_PLL_FREQ_T;

typedef enum : uint32_t {
    GPU_5MA = 0x00,
    GPU_10MA = 0x01,
    GPU_15MA = 0x02,
    GPU_20MA = 0x03,
} GPU_81X_GPIO_DRIVE_STRENGTH_T;

typedef enum : uint32_t {
    GPU_GPIO0 = 0x00,
    GPU_GPIO1 = 0x04,
    GPU_GPIO2 = 0x08,
    GPU_GPIO3 = 0x0C,
    GPU_GPIO4 = 0x10,
    GPU_DISP = 0x20,
    GPU_DE = 0x24,
    GPU_VSYNC_HSYNC = 0x28,
    GPU_PCLK = 0x2C,
    GPU_BACKLIGHT = 0x30,
    GPU_R_G_B = 0x34,
    GPU_AUDIO_L = 0x38,
    GPU_INT_N = 0x3C,
    GPU_TOUCHWAKE = 0x40,
    GPU_SCL = 0x44,
    GPU_SDA = 0x48,
    GPU_SPI_MISO_MOSI_IO2_IO3 = 0x4C,
} GPU_81X_GPIO_GROUP_T;

// Host command CLKSEL (0x61) for a system clock; the PLL range bit is set for 48 MHz and above.
// A value that names no frequency sends nothing.
void Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T freq);
// Host command PD_ROMS (0x49): val selects the ROMs to power down.
void Gpu_81X_PowerOffComponents(Gpu_Hal_Context_t* host, uint8_t val);
// Host command PADDRIVE (0x70): the drive strength of a group of pins.
void Gpu_81X_PadDriveStrength(Gpu_Hal_Context_t* host, GPU_81X_GPIO_DRIVE_STRENGTH_T strength,
                              GPU_81X_GPIO_GROUP_T group);
// Host command RST_PULSE (0x68) with parameter 0x02, holding the core in reset, and with 0x20,
// releasing it.
void Gpu_81X_ResetActive();
void Gpu_81X_ResetRemoval();
