#pragma once

#include <cstdint>

// ---- Access context -------------------------------------------------------------------------

typedef struct {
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

int Gpu_Hal_InitHost();
void Gpu_Hal_Open(Gpu_Hal_Context_t* host);
void Gpu_Hal_Close(Gpu_Hal_Context_t* host);
void Gpu_Hal_ResetCmdWritePointer(Gpu_Hal_Context_t* host);

void Gpu_Hal_BeginTransfer(Gpu_Hal_Context_t* host, int direction, uint32_t address);
uint8_t Gpu_Hal_Exchange8(uint8_t value);
uint16_t Gpu_Hal_Exchange16(Gpu_Hal_Context_t* host, uint16_t value);
uint32_t Gpu_Hal_Exchange32(Gpu_Hal_Context_t* host, uint32_t value);
uint8_t Gpu_Hal_SendString(const char* string);
void Gpu_Hal_EndTransfer(Gpu_Hal_Context_t* host);

uint8_t Gpu_Hal_Read8(Gpu_Hal_Context_t* host, uint32_t address);
uint16_t Gpu_Hal_Read16(Gpu_Hal_Context_t* host, uint32_t address);
uint32_t Gpu_Hal_Read32(Gpu_Hal_Context_t* host, uint32_t address);
void Gpu_Hal_Write8(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
void Gpu_Hal_Write16(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
void Gpu_Hal_Write32(Gpu_Hal_Context_t* host, uint32_t address, uint32_t value);
void Gpu_Hal_WriteMem(Gpu_Hal_Context_t* host, uint32_t address, const uint8_t* buffer,
                      uint32_t length);
void Gpu_Hal_ReadMem(Gpu_Hal_Context_t* host, uint32_t address, uint8_t* buffer, uint32_t length);

void Gpu_Hal_HostCommand(uint8_t command);
void Gpu_Hal_HostCommand24(uint32_t word);
void Gpu_Hal_CoreReset();
void Gpu_Hal_PowerCycle(bool up);
void Gpu_Hal_Sleep(int milliseconds);

void Gpu_Hal_RingInit(Gpu_Hal_Ring_t* ring, uint32_t base, uint32_t size, uint32_t readRegister,
                      uint32_t writeRegister);
void Gpu_Hal_RingRefresh(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring);
uint32_t Gpu_Hal_RingFreeSpace(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring);
uint32_t Gpu_Hal_RingWrite(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                           uint32_t length);
void Gpu_Hal_RingWriteAll(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, const uint8_t* data,
                          uint32_t length);
void Gpu_Hal_RingWrite32(Gpu_Hal_Context_t* host, Gpu_Hal_Ring_t* ring, uint32_t word);

int Gpu_Hal_AppendDecimal(char* string, int32_t value);

// ---- Staging buffers and the command ring ---------------------------------------------------

enum : uint32_t { CMD_BUFFER_SIZE = 4096, DL_BUFFER_SIZE = 8192 };

void CmdBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word);
void CmdBuffer_WriteString(Gpu_Hal_Context_t* host, const char* string);
void CmdBuffer_Flush(Gpu_Hal_Context_t* host);
void CmdBuffer_FlushNoWait(Gpu_Hal_Context_t* host);
void CmdBuffer_SetCount(uint32_t count);
uint32_t CmdBuffer_Count();
const uint8_t* CmdBuffer_Data();

void DlBuffer_WriteWord(Gpu_Hal_Context_t* host, uint32_t word);
void DlBuffer_Flush(Gpu_Hal_Context_t* host);
void DlBuffer_SetCount(uint32_t count);
uint32_t DlBuffer_Count();
const uint8_t* DlBuffer_Data();

uint16_t Gpu_Hal_CmdFifoFreeSpace(Gpu_Hal_Context_t* host);
void Gpu_Hal_WaitCmdFifoSpace(Gpu_Hal_Context_t* host, uint16_t count);
void Gpu_Hal_BeginCmdFifoTransfer(Gpu_Hal_Context_t* host, int direction);
void Gpu_Hal_AdvanceCmdWritePointer(Gpu_Hal_Context_t* host, uint32_t count);
void Gpu_Hal_SendCmdBlock(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count);
void Gpu_Hal_SendCmdBlockAndWait(Gpu_Hal_Context_t* host, const uint8_t* data, uint32_t count);
void Gpu_Hal_WaitCoprocessorIdle(Gpu_Hal_Context_t* host);
uint8_t Gpu_Hal_IsCoprocessorIdle(Gpu_Hal_Context_t* host);
void Gpu_Hal_WaitCmdFifoReset(Gpu_Hal_Context_t* host);
void Gpu_Hal_WriteCmdWordDirect(Gpu_Hal_Context_t* host, uint32_t word);

void Gpu_Hal_WriteInitialDisplayList(Gpu_Hal_Context_t* host);
void Gpu_Hal_SwapDisplayList(Gpu_Hal_Context_t* host, uint8_t swapType);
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

void Gpu_Hal_SetWaitLimitMs(uint32_t milliseconds);
uint32_t Gpu_Hal_WaitLimitMs();
// Installs a handler (nullptr restores the default, which prints the failure and exits with
// GPU_HAL_EXIT_NO_ANSWER for GPU_WAIT_NO_ANSWER, else GPU_HAL_EXIT_WAIT_FAILED). A handler must
// not return.
void Gpu_Hal_SetWaitFailureHandler(Gpu_Hal_WaitFailureHandler_t handler);
// For waits outside this file (the flash helper's state loops): the installed handler, or the
// default when there is none, when it returns, or when a wait fails inside the handler itself.
[[noreturn]] void Gpu_Hal_ReportWaitFailure(Gpu_Hal_Context_t* host,
                                            const Gpu_Hal_WaitFailureInfo_t* info);

// ---- Between transactions -------------------------------------------------------------------
// Called after every transaction (register and memory access, ring burst, host command) once the
// chip-select pin has been released, and so also between the polls of every wait: the one point
// at which a program may leave the layer's work mid-way without leaving the bus selected (to act
// on a signal it has recorded, say). The hook may make transactions of its own and may end the
// process; it is not called again while it runs. nullptr (the default) removes it.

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

void Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T freq);
void Gpu_81X_PowerOffComponents(Gpu_Hal_Context_t* host, uint8_t val);
void Gpu_81X_PadDriveStrength(Gpu_Hal_Context_t* host, GPU_81X_GPIO_DRIVE_STRENGTH_T strength,
                              GPU_81X_GPIO_GROUP_T group);
void Gpu_81X_ResetActive();
void Gpu_81X_ResetRemoval();
