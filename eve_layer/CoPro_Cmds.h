#pragma once

// Coprocessor command encoders. Each call stages one command in CmdBuffer; nothing reaches the
// controller until CmdBuffer is flushed (or sends itself when full). Command codes are looked up
// by constant name at every call, so one set of encoders drives every controller generation.

#include "Gpu_Hal.h"

#include <cstdint>
#include <initializer_list>

// ---- Frame ------------------------------------------------------------------------------------

// Hooks around every command, given the command's length in bytes; they do nothing here.
void Gpu_CoCmd_BeginCommand(Gpu_Hal_Context_t* phost, uint32_t length);
void Gpu_CoCmd_EndCommand(Gpu_Hal_Context_t* phost, uint32_t length);

// Number of printf-style conversions in s ("%%" is a literal percent). EVE_3 only.
uint8_t COUNT_ARGS(const char* s);

// ---- Commands of every generation -------------------------------------------------------------

void Gpu_CoCmd_Append(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
void Gpu_CoCmd_BgColor(Gpu_Hal_Context_t* phost, uint32_t c);
void Gpu_CoCmd_BitmapTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                               int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, uint16_t result);
// Text, Button and Toggle: on EVE_3 with OPT_FORMAT set, one value per conversion in s follows
// the string; elsewhere the values are not sent.
void Gpu_CoCmd_Button(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      int16_t font, uint16_t options, const char* s,
                      std::initializer_list<uint32_t> values = {});
// Waits for what was sent before; the calibration itself runs when CmdBuffer is flushed.
void Gpu_CoCmd_Calibrate(Gpu_Hal_Context_t* phost, uint32_t result);
void Gpu_CoCmd_Clock(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t h, uint16_t m, uint16_t s, uint16_t ms);
void Gpu_CoCmd_ColdStart(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Dial(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                    uint16_t val);
void Gpu_CoCmd_DlStart(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FgColor(Gpu_Hal_Context_t* phost, uint32_t c);
void Gpu_CoCmd_Gauge(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t major, uint16_t minor, uint16_t val, uint16_t range);
void Gpu_CoCmd_GetMatrix(Gpu_Hal_Context_t* phost, int32_t a, int32_t b, int32_t c, int32_t d,
                         int32_t e, int32_t f);
void Gpu_CoCmd_GetProps(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t w, uint32_t h);
void Gpu_CoCmd_GetPtr(Gpu_Hal_Context_t* phost, uint32_t result);
void Gpu_CoCmd_GradColor(Gpu_Hal_Context_t* phost, uint32_t c);
void Gpu_CoCmd_Gradient(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t rgb0, int16_t x1,
                        int16_t y1, uint32_t rgb1);
void Gpu_CoCmd_Inflate(Gpu_Hal_Context_t* phost, uint32_t ptr);
void Gpu_CoCmd_Interrupt(Gpu_Hal_Context_t* phost, uint32_t ms);
void Gpu_CoCmd_Keys(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                    int16_t font, uint16_t options, const char* s);
void Gpu_CoCmd_LoadIdentity(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_LoadImage(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options);
void Gpu_CoCmd_Logo(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_MemCpy(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
void Gpu_CoCmd_MemCrc(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num, uint32_t result);
void Gpu_CoCmd_MemSet(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t value, uint32_t num);
// Header only: the caller appends the num data bytes.
void Gpu_CoCmd_MemWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
void Gpu_CoCmd_MemZero(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
void Gpu_CoCmd_Number(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font,
                      uint16_t options, int32_t n);
void Gpu_CoCmd_Progress(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                        uint16_t options, uint16_t val, uint16_t range);
void Gpu_CoCmd_RegRead(Gpu_Hal_Context_t* phost, uint32_t ptr);
void Gpu_CoCmd_Rotate(Gpu_Hal_Context_t* phost, int32_t a);
void Gpu_CoCmd_Scale(Gpu_Hal_Context_t* phost, int32_t sx, int32_t sy);
void Gpu_CoCmd_ScreenSaver(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Scrollbar(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                         uint16_t options, uint16_t val, uint16_t size, uint16_t range);
void Gpu_CoCmd_SetFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr);
void Gpu_CoCmd_SetMatrix(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Sketch(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t w, uint16_t h,
                      uint32_t ptr, uint16_t format);
void Gpu_CoCmd_Slider(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      uint16_t options, uint16_t val, uint16_t range);
void Gpu_CoCmd_Snapshot(Gpu_Hal_Context_t* phost, uint32_t ptr);
void Gpu_CoCmd_Spinner(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t style,
                       uint16_t scale);
void Gpu_CoCmd_Stop(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Swap(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Text(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font, uint16_t options,
                    const char* s, std::initializer_list<uint32_t> values = {});
void Gpu_CoCmd_Toggle(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t font,
                      uint16_t options, uint16_t state, const char* s,
                      std::initializer_list<uint32_t> values = {});
void Gpu_CoCmd_TouchTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                              int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, uint16_t result);
void Gpu_CoCmd_Track(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                     int16_t tag);
void Gpu_CoCmd_Translate(Gpu_Hal_Context_t* phost, int32_t tx, int32_t ty);

// ---- EVE_2 and EVE_3 --------------------------------------------------------------------------

void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t* phost, uint32_t source, uint16_t fmt, uint16_t width,
                         uint16_t height);
void Gpu_CoCmd_SetScratch(Gpu_Hal_Context_t* phost, uint32_t handle);
void Gpu_CoCmd_VideoStart(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_SetBase(Gpu_Hal_Context_t* phost, uint32_t base);
void Gpu_CoCmd_VideoFrame(Gpu_Hal_Context_t* phost, uint32_t dst, uint32_t ptr);
void Gpu_CoCmd_RomFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t romslot);
void Gpu_CoCmd_PlayVideo(Gpu_Hal_Context_t* phost, uint32_t options);
void Gpu_CoCmd_Sync(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Int_RAMShared(Gpu_Hal_Context_t* phost, uint32_t value);
void Gpu_CoCmd_Int_SWLoadImage(Gpu_Hal_Context_t* phost, uint32_t value1, uint32_t value2);
void Gpu_CoCmd_MediaFifo(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t size);
void Gpu_CoCmd_Snapshot2(Gpu_Hal_Context_t* phost, uint32_t fmt, uint32_t ptr, int16_t x, int16_t y,
                         int16_t w, int16_t h);
void Gpu_CoCmd_SetFont2(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr, uint32_t firstchar);
void Gpu_CoCmd_SetRotate(Gpu_Hal_Context_t* phost, uint32_t r);

// ---- EVE_3 only -------------------------------------------------------------------------------

void Gpu_CoCmd_VideoStartF(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FillWidth(Gpu_Hal_Context_t* phost, uint32_t width);
void Gpu_CoCmd_Nop(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t sx, uint32_t sy);
void Gpu_CoCmd_Inflate2(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options);
void Gpu_CoCmd_RotateAround(Gpu_Hal_Context_t* phost, int32_t x, int32_t y, int32_t a,
                            int32_t scale);
void Gpu_CoCmd_FlashErase(Gpu_Hal_Context_t* phost);
// Header and data: ceil(num / 4) data words; bytes of the last word past num are 0xFF.
void Gpu_CoCmd_FlashWriteExt(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t num, uint8_t* data);
// Header only: the caller appends the data words.
void Gpu_CoCmd_FlashWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
void Gpu_CoCmd_FlashUpdate(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
void Gpu_CoCmd_FlashRead(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
void Gpu_CoCmd_FlashSource(Gpu_Hal_Context_t* phost, uint32_t ptr);
void Gpu_CoCmd_FlashSpiTx(Gpu_Hal_Context_t* phost, uint32_t num);
void Gpu_CoCmd_FlashFast(Gpu_Hal_Context_t* phost, uint32_t result);
void Gpu_CoCmd_FlashSpiRx(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
void Gpu_CoCmd_FlashAttach(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashDetach(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashSpiDesel(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_ClearCache(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_Int_RamShared(Gpu_Hal_Context_t* phost, uint32_t value);
void Gpu_CoCmd_Sha1(Gpu_Hal_Context_t* phost, uint32_t src, uint32_t num, uint32_t hash);
void Gpu_CoCmd_ResetFonts(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_AnimStart(Gpu_Hal_Context_t* phost, int32_t ch, uint32_t aoptr, uint32_t loop);
void Gpu_CoCmd_GradientA(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t argb0,
                         int16_t x1, int16_t y1, uint32_t argb1);
void Gpu_CoCmd_AnimStop(Gpu_Hal_Context_t* phost, int32_t ch);
void Gpu_CoCmd_AnimXY(Gpu_Hal_Context_t* phost, int32_t ch, int16_t x, int16_t y);
void Gpu_CoCmd_AnimDraw(Gpu_Hal_Context_t* phost, int32_t ch);
void Gpu_CoCmd_AnimFrame(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t aoptr,
                         uint32_t frame);
void Gpu_CoCmd_AppendF(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);

// Host-side reordering of a picture of 16-byte compressed blocks (row after row) into 2x2 tile
// order. dst must not overlap src. No command is sent.
void Gpu_CoCmd_ReorderAstcBlocks(const uint8_t* src, uint16_t widthBlocks, uint16_t heightBlocks,
                                 uint32_t size, uint8_t* dst);

// ASTC format code of a block footprint on EVE_3; 0 for other generations or footprints.
uint32_t Get_AstcFormat(uint16_t blockWidth, uint16_t blockHeight);

// ---- Flash helper (EVE_3 only) ----------------------------------------------------------------
// Blocking operations: each stages its commands, sends them and waits for the coprocessor.

typedef enum {
    FLASH_CMD_OK = 0,
    FLASH_CMD_MISALIGNED = 1, // an address breaks the alignment rule; nothing was sent
} Flash_Cmd_Status_t;

void Gpu_CoCmd_FlashHelper_Init(Gpu_Hal_Context_t* phost);
// 0 for DETACHED and BASIC, the coprocessor's FLASHFAST result for FULL, 0xFFFF for any other
// target.
uint32_t Gpu_CoCmd_FlashHelper_SwitchState(Gpu_Hal_Context_t* phost, uint8_t nextState);
// 1 when the flash ends at full speed, else 0.
uint32_t Gpu_CoCmd_FlashHelper_SwitchFullMode(Gpu_Hal_Context_t* phost);
uint8_t Gpu_CoCmd_FlashHelper_GetState(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashHelper_Erase(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashHelper_ClearCache(Gpu_Hal_Context_t* phost);
// dest a multiple of 256; a last partial block is filled with 0xFF.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Write(Gpu_Hal_Context_t* phost, uint32_t dest,
                                               uint32_t num, uint8_t* data);
// dest a multiple of 4096, src a multiple of 4; whole sectors are updated from RAM_G.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Update(Gpu_Hal_Context_t* phost, uint32_t dest,
                                                uint32_t src, uint32_t num);
// dest (RAM_G, overwritten on the way) a multiple of 4, src a multiple of 64; num is lowered to
// a multiple of 4.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Read(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src,
                                              uint32_t num, uint8_t* data);

// ---- Clock sampling (EVE_2 and EVE_3) ---------------------------------------------------------

// Has the coprocessor copy REG_CLOCK to RAM_G 4, then 0, alternately, after a sync.
void Set_GpuClock(Gpu_Hal_Context_t* phost);
// Distance between the two latest samples.
uint32_t Get_GpuClock(Gpu_Hal_Context_t* phost);
