#pragma once

// Coprocessor command encoders. Each call stages one command in CmdBuffer: the command code, then
// its argument words, little-endian. Two 16-bit arguments share a word, the first in the low
// half; strings end in NUL and are filled with zeros to a whole word. Nothing reaches the
// controller until CmdBuffer is flushed (CmdBuffer_Flush) or sends itself when full.
//
// Units, unless a function says otherwise: coordinates and sizes in pixels; colours 0xRRGGBB
// (0xAARRGGBB where named argb); fonts are handles 0-31 (16-31 the ROM fonts); options are the
// values of "__OPT_..." constants ORed together; matrix values 16.16 fixed point; angles in
// 1/65536 of a full turn; addresses in RAM_G; lengths in bytes.
//
// Result slots: an argument named result (and the other outputs named below) is staged as given
// and overwritten by the coprocessor when it executes the command; read it back from RAM_CMD once
// the coprocessor has passed the command.
//
// Failures: the command code is looked up by name at every call, so one set of encoders drives
// every generation. An encoder used on a generation that lacks its command, or a code the loaded
// tables lack, stops the program with an assertion report naming the encoder. The encoders return
// nothing and never wait, except where a function says so; those waits end, past the layer's
// limit, in the layer's wait-failure handler.

#include "Gpu_Hal.h"

#include <cstdint>
#include <initializer_list>

// ---- Frame ------------------------------------------------------------------------------------

// Hooks around every command, given the command's length in bytes; they do nothing here.
void Gpu_CoCmd_BeginCommand(Gpu_Hal_Context_t* phost, uint32_t length);
void Gpu_CoCmd_EndCommand(Gpu_Hal_Context_t* phost, uint32_t length);

// EVE_3: the number of printf-style conversions in s ("%%" is a literal percent), modulo 256.
uint8_t COUNT_ARGS(const char* s);

// ---- Commands of every generation -------------------------------------------------------------

// Appends num bytes (a multiple of 4) of display list from RAM_G ptr to the list being built.
void Gpu_CoCmd_Append(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
// The background colour of the widgets that follow.
void Gpu_CoCmd_BgColor(Gpu_Hal_Context_t* phost, uint32_t c);
// The bitmap transform that maps the three screen points (x, y) to the three bitmap points
// (tx, ty), all 16.16; result is the coprocessor's success word.
void Gpu_CoCmd_BitmapTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                               int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, uint16_t result);
// A button of w by h at x, y labelled s. Text, Button and Toggle: on EVE_3 with OPT_FORMAT set,
// one value word per conversion in s follows the string (0 for each value not given); elsewhere
// the values are not sent.
void Gpu_CoCmd_Button(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      int16_t font, uint16_t options, const char* s,
                      std::initializer_list<uint32_t> values = {});
// The controller's calibration routine: it shows dots and waits for a tap on each, then stores
// the touch transform; result becomes 0 when it failed. Staged like every command, with nothing
// read or sent: the calibration runs when CmdBuffer is flushed, and CmdBuffer_Flush's wait for
// idle is the wait for the taps.
void Gpu_CoCmd_Calibrate(Gpu_Hal_Context_t* phost, uint32_t result);
// An analogue clock face of radius r at x, y showing h:m:s and ms.
void Gpu_CoCmd_Clock(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t h, uint16_t m, uint16_t s, uint16_t ms);
// Puts the coprocessor's state (colours, matrix, fonts, ...) back to its defaults.
void Gpu_CoCmd_ColdStart(Gpu_Hal_Context_t* phost);
// A rotary dial of radius r at x, y; val 0-65535 is one full turn.
void Gpu_CoCmd_Dial(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                    uint16_t val);
// Starts a new display list, which the coprocessor builds at the start of RAM_DL.
void Gpu_CoCmd_DlStart(Gpu_Hal_Context_t* phost);
// The foreground colour of the widgets that follow.
void Gpu_CoCmd_FgColor(Gpu_Hal_Context_t* phost, uint32_t c);
// A gauge of radius r at x, y with major and minor tick counts, showing val out of range.
void Gpu_CoCmd_Gauge(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t r, uint16_t options,
                     uint16_t major, uint16_t minor, uint16_t val, uint16_t range);
// a to f are result slots for the current matrix's six coefficients (16.16).
void Gpu_CoCmd_GetMatrix(Gpu_Hal_Context_t* phost, int32_t a, int32_t b, int32_t c, int32_t d,
                         int32_t e, int32_t f);
// ptr, w and h are result slots for the address, width and height of the last loaded image.
void Gpu_CoCmd_GetProps(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t w, uint32_t h);
// result is a slot for the end address of the data the last inflate or image load wrote.
void Gpu_CoCmd_GetPtr(Gpu_Hal_Context_t* phost, uint32_t result);
// The highlight colour of the 3D widgets that follow.
void Gpu_CoCmd_GradColor(Gpu_Hal_Context_t* phost, uint32_t c);
// A colour gradient from rgb0 at (x0, y0) to rgb1 at (x1, y1) over the whole screen.
void Gpu_CoCmd_Gradient(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t rgb0, int16_t x1,
                        int16_t y1, uint32_t rgb1);
// Header only: the caller appends a zlib stream, which the coprocessor inflates to RAM_G ptr.
void Gpu_CoCmd_Inflate(Gpu_Hal_Context_t* phost, uint32_t ptr);
// Raises the coprocessor interrupt after ms milliseconds.
void Gpu_CoCmd_Interrupt(Gpu_Hal_Context_t* phost, uint32_t ms);
// A row of keys in w by h at x, y, one per character of s. It has no format values: s is sent
// as it is whatever the options.
void Gpu_CoCmd_Keys(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                    int16_t font, uint16_t options, const char* s);
// Sets the current matrix to the identity.
void Gpu_CoCmd_LoadIdentity(Gpu_Hal_Context_t* phost);
// Header only: the caller appends a JPEG (or PNG on later generations), decoded to RAM_G ptr.
void Gpu_CoCmd_LoadImage(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options);
// Plays the controller's built-in logo animation.
void Gpu_CoCmd_Logo(Gpu_Hal_Context_t* phost);
// Copies num bytes from src to dest in chip memory.
void Gpu_CoCmd_MemCpy(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
// result is a slot for the CRC-32 of the num bytes at ptr.
void Gpu_CoCmd_MemCrc(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num, uint32_t result);
// Fills num bytes at ptr with the low byte of value.
void Gpu_CoCmd_MemSet(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t value, uint32_t num);
// Header only: the caller appends the num data bytes, which the coprocessor writes to ptr.
void Gpu_CoCmd_MemWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
// Fills num bytes at ptr with zeros.
void Gpu_CoCmd_MemZero(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
// The number n as text at x, y (signed with OPT_SIGNED).
void Gpu_CoCmd_Number(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font,
                      uint16_t options, int32_t n);
// A progress bar of w by h at x, y showing val out of range.
void Gpu_CoCmd_Progress(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                        uint16_t options, uint16_t val, uint16_t range);
// Reads the 32-bit register at ptr into the command's second word, a result slot staged as 0.
void Gpu_CoCmd_RegRead(Gpu_Hal_Context_t* phost, uint32_t ptr);
// Rotates the current matrix by a.
void Gpu_CoCmd_Rotate(Gpu_Hal_Context_t* phost, int32_t a);
// Scales the current matrix by sx and sy (16.16).
void Gpu_CoCmd_Scale(Gpu_Hal_Context_t* phost, int32_t sx, int32_t sy);
// Starts the screen saver animation, which runs until Gpu_CoCmd_Stop.
void Gpu_CoCmd_ScreenSaver(Gpu_Hal_Context_t* phost);
// A scroll bar of w by h at x, y: a thumb of size at val out of range.
void Gpu_CoCmd_Scrollbar(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                         uint16_t options, uint16_t val, uint16_t size, uint16_t range);
// Makes font handle font draw the custom font whose metric block is at ptr.
void Gpu_CoCmd_SetFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr);
// Writes the current matrix into the display list as a bitmap transform.
void Gpu_CoCmd_SetMatrix(Gpu_Hal_Context_t* phost);
// Starts drawing touches into the w by h bitmap at ptr (format "__L1" or "__L8") shown at x, y,
// until Gpu_CoCmd_Stop.
void Gpu_CoCmd_Sketch(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t w, uint16_t h,
                      uint32_t ptr, uint16_t format);
// A slider of w by h at x, y showing val out of range.
void Gpu_CoCmd_Slider(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                      uint16_t options, uint16_t val, uint16_t range);
// Copies the current screen to RAM_G ptr.
void Gpu_CoCmd_Snapshot(Gpu_Hal_Context_t* phost, uint32_t ptr);
// A busy animation at x, y in a style 0-3 and a scale, until Gpu_CoCmd_Stop.
void Gpu_CoCmd_Spinner(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint16_t style,
                       uint16_t scale);
// Stops a spinner, screen saver or sketch.
void Gpu_CoCmd_Stop(Gpu_Hal_Context_t* phost);
// Makes the display list just built the one shown, at the next frame.
void Gpu_CoCmd_Swap(Gpu_Hal_Context_t* phost);
// The text s at x, y; values as for Gpu_CoCmd_Button.
void Gpu_CoCmd_Text(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t font, uint16_t options,
                    const char* s, std::initializer_list<uint32_t> values = {});
// A toggle of width w at x, y, off at state 0 and on at 65535; s holds both labels separated by
// 0xFF. Values as for Gpu_CoCmd_Button.
void Gpu_CoCmd_Toggle(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t font,
                      uint16_t options, uint16_t state, const char* s,
                      std::initializer_list<uint32_t> values = {});
// The touch transform that maps the three raw touch points (x, y) to the three screen points
// (tx, ty), all 16.16; result is the coprocessor's success word.
void Gpu_CoCmd_TouchTransform(Gpu_Hal_Context_t* phost, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t tx0, int32_t ty0,
                              int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, uint16_t result);
// Tracks touches on the w by h area at x, y (w = h = 1: a rotary track about x, y) for tag.
void Gpu_CoCmd_Track(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, int16_t w, int16_t h,
                     int16_t tag);
// Translates the current matrix by tx, ty (16.16 pixels).
void Gpu_CoCmd_Translate(Gpu_Hal_Context_t* phost, int32_t tx, int32_t ty);

// ---- EVE_2 and EVE_3 --------------------------------------------------------------------------

// The bitmap source, layout and size of a width by height bitmap of format fmt at RAM_G source.
void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t* phost, uint32_t source, uint16_t fmt, uint16_t width,
                         uint16_t height);
// The bitmap handle (0-31) the widgets use for their own drawing (15 by default).
void Gpu_CoCmd_SetScratch(Gpu_Hal_Context_t* phost, uint32_t handle);
// Prepares the video in the media FIFO for Gpu_CoCmd_VideoFrame.
void Gpu_CoCmd_VideoStart(Gpu_Hal_Context_t* phost);
// The number base (2-36) of Gpu_CoCmd_Number.
void Gpu_CoCmd_SetBase(Gpu_Hal_Context_t* phost, uint32_t base);
// Decodes the next video frame to RAM_G dst; the word at ptr becomes 0 after the last frame.
void Gpu_CoCmd_VideoFrame(Gpu_Hal_Context_t* phost, uint32_t dst, uint32_t ptr);
// Makes font handle font draw ROM font romslot.
void Gpu_CoCmd_RomFont(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t romslot);
// Plays a video, from the data the caller appends or from the media FIFO ("__OPT_MEDIAFIFO").
void Gpu_CoCmd_PlayVideo(Gpu_Hal_Context_t* phost, uint32_t options);
// Makes the coprocessor wait for the end of the frame being scanned out.
void Gpu_CoCmd_Sync(Gpu_Hal_Context_t* phost);
// Internal coprocessor commands, staged with their values as given.
void Gpu_CoCmd_Int_RAMShared(Gpu_Hal_Context_t* phost, uint32_t value);
void Gpu_CoCmd_Int_SWLoadImage(Gpu_Hal_Context_t* phost, uint32_t value1, uint32_t value2);
// The media FIFO: size bytes of RAM_G from ptr.
void Gpu_CoCmd_MediaFifo(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t size);
// Copies the w by h area at x, y of the screen to RAM_G ptr in format fmt.
void Gpu_CoCmd_Snapshot2(Gpu_Hal_Context_t* phost, uint32_t fmt, uint32_t ptr, int16_t x, int16_t y,
                         int16_t w, int16_t h);
// As Gpu_CoCmd_SetFont, for a font whose first glyph is firstchar.
void Gpu_CoCmd_SetFont2(Gpu_Hal_Context_t* phost, uint32_t font, uint32_t ptr, uint32_t firstchar);
// The screen orientation, 0-7.
void Gpu_CoCmd_SetRotate(Gpu_Hal_Context_t* phost, uint32_t r);

// ---- EVE_3 only -------------------------------------------------------------------------------

// Prepares the video in flash for Gpu_CoCmd_VideoFrame.
void Gpu_CoCmd_VideoStartF(Gpu_Hal_Context_t* phost);
// The width in pixels at which text drawn with "__OPT_FILL" wraps.
void Gpu_CoCmd_FillWidth(Gpu_Hal_Context_t* phost, uint32_t width);
// A command that does nothing.
void Gpu_CoCmd_Nop(Gpu_Hal_Context_t* phost);
// The point x, y and the two words sx, sy, staged as given. Stricter than the tables: every
// generation has a code for it, only EVE_3 the command.
void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t sx, uint32_t sy);
// Inflates to RAM_G ptr a zlib stream that the caller appends, or that comes from the media FIFO
// ("__OPT_MEDIAFIFO") or from flash ("__OPT_FLASH").
void Gpu_CoCmd_Inflate2(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t options);
// Rotates the current matrix by a about x, y (pixels) and scales it by scale (16.16).
void Gpu_CoCmd_RotateAround(Gpu_Hal_Context_t* phost, int32_t x, int32_t y, int32_t a,
                            int32_t scale);
// Erases the whole flash.
void Gpu_CoCmd_FlashErase(Gpu_Hal_Context_t* phost);
// Header and data: writes num bytes of data to flash dest (erased beforehand), as ceil(num / 4)
// data words; bytes of the last word past num are 0xFF, so nothing past data[num - 1] is read.
void Gpu_CoCmd_FlashWriteExt(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t num, uint8_t* data);
// Header only: the caller appends the num data bytes, written to flash ptr.
void Gpu_CoCmd_FlashWrite(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
// Writes num bytes from RAM_G src to flash dest, erasing and writing only the 4096-byte sectors
// that differ.
void Gpu_CoCmd_FlashUpdate(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
// Copies num bytes from flash src to RAM_G dest.
void Gpu_CoCmd_FlashRead(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src, uint32_t num);
// The flash address that flash-sourced commands read from next.
void Gpu_CoCmd_FlashSource(Gpu_Hal_Context_t* phost, uint32_t ptr);
// Sends the num bytes the caller appends on the flash's own SPI bus.
void Gpu_CoCmd_FlashSpiTx(Gpu_Hal_Context_t* phost, uint32_t num);
// Switches the flash to full speed; result is a slot for 0 on success or the coprocessor's error
// code.
void Gpu_CoCmd_FlashFast(Gpu_Hal_Context_t* phost, uint32_t result);
// Receives num bytes from the flash's SPI bus into RAM_G ptr.
void Gpu_CoCmd_FlashSpiRx(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);
// Attaches the flash (state BASIC), detaches it (state DETACHED), deselects its SPI bus.
void Gpu_CoCmd_FlashAttach(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashDetach(Gpu_Hal_Context_t* phost);
void Gpu_CoCmd_FlashSpiDesel(Gpu_Hal_Context_t* phost);
// Empties the graphics engine's cache of flash contents.
void Gpu_CoCmd_ClearCache(Gpu_Hal_Context_t* phost);
// The command of Gpu_CoCmd_Int_RAMShared, refused before EVE_3.
void Gpu_CoCmd_Int_RamShared(Gpu_Hal_Context_t* phost, uint32_t value);
// The SHA-1 of num bytes at src, written by the coprocessor to hash.
void Gpu_CoCmd_Sha1(Gpu_Hal_Context_t* phost, uint32_t src, uint32_t num, uint32_t hash);
// Points every font handle back at its ROM font.
void Gpu_CoCmd_ResetFonts(Gpu_Hal_Context_t* phost);
// Starts the flash animation object at aoptr on channel ch; loop is "__ANIM_ONCE",
// "__ANIM_LOOP" or "__ANIM_HOLD".
void Gpu_CoCmd_AnimStart(Gpu_Hal_Context_t* phost, int32_t ch, uint32_t aoptr, uint32_t loop);
// As Gpu_CoCmd_Gradient with alpha (0xAARRGGBB).
void Gpu_CoCmd_GradientA(Gpu_Hal_Context_t* phost, int16_t x0, int16_t y0, uint32_t argb0,
                         int16_t x1, int16_t y1, uint32_t argb1);
// Stops channel ch's animation (-1: every channel).
void Gpu_CoCmd_AnimStop(Gpu_Hal_Context_t* phost, int32_t ch);
// Places channel ch's animation at x, y.
void Gpu_CoCmd_AnimXY(Gpu_Hal_Context_t* phost, int32_t ch, int16_t x, int16_t y);
// Draws channel ch's current frame (-1: every channel).
void Gpu_CoCmd_AnimDraw(Gpu_Hal_Context_t* phost, int32_t ch);
// Draws frame frame of the flash animation object at aoptr at x, y.
void Gpu_CoCmd_AnimFrame(Gpu_Hal_Context_t* phost, int16_t x, int16_t y, uint32_t aoptr,
                         uint32_t frame);
// As Gpu_CoCmd_Append, from flash ptr.
void Gpu_CoCmd_AppendF(Gpu_Hal_Context_t* phost, uint32_t ptr, uint32_t num);

// Host-side reordering of a picture of 16-byte compressed blocks (row after row) into 2x2 tile
// order; size is the picture's byte count. dst must not overlap src. No command is sent.
void Gpu_CoCmd_ReorderAstcBlocks(const uint8_t* src, uint16_t widthBlocks, uint16_t heightBlocks,
                                 uint32_t size, uint8_t* dst);

// ASTC format code of a block footprint on EVE_3; 0 for other generations or footprints.
uint32_t Get_AstcFormat(uint16_t blockWidth, uint16_t blockHeight);

// ---- Flash helper (EVE_3 only) ----------------------------------------------------------------
// Blocking operations: each stages its commands, sends them and waits for the coprocessor. A
// flash that never reaches an awaited state ends in the layer's wait-failure handler after the
// wait limit; erase and update allow the limit at least five minutes.

typedef enum {
    FLASH_CMD_OK = 0,
    FLASH_CMD_MISALIGNED = 1, // an address breaks the alignment rule; nothing was sent
} Flash_Cmd_Status_t;

// Attaches the flash until it has left the DETACHED state.
void Gpu_CoCmd_FlashHelper_Init(Gpu_Hal_Context_t* phost);
// Moves the flash to nextState (a "__FLASH_STATUS_..." value). Returns 0 for DETACHED and BASIC
// (and when already there), the coprocessor's FLASHFAST result for FULL, 0xFFFF for any other
// target.
uint32_t Gpu_CoCmd_FlashHelper_SwitchState(Gpu_Hal_Context_t* phost, uint8_t nextState);
// Detaches, attaches and switches the flash to full speed; 1 when it ends at full speed, 0 as
// soon as a step leaves it in another state.
uint32_t Gpu_CoCmd_FlashHelper_SwitchFullMode(Gpu_Hal_Context_t* phost);
// "__REG_FLASH_STATUS" as read now.
uint8_t Gpu_CoCmd_FlashHelper_GetState(Gpu_Hal_Context_t* phost);
// Erases the whole flash and waits until done.
void Gpu_CoCmd_FlashHelper_Erase(Gpu_Hal_Context_t* phost);
// Empties the flash cache and waits until done.
void Gpu_CoCmd_FlashHelper_ClearCache(Gpu_Hal_Context_t* phost);
// Writes num bytes of data to erased flash at dest, a multiple of 256; a last partial block is
// filled with 0xFF.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Write(Gpu_Hal_Context_t* phost, uint32_t dest,
                                               uint32_t num, uint8_t* data);
// Updates flash dest (a multiple of 4096) from RAM_G src (a multiple of 4) in whole sectors: num
// is rounded up to a multiple of 4096.
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Update(Gpu_Hal_Context_t* phost, uint32_t dest,
                                                uint32_t src, uint32_t num);
// Reads num bytes (lowered to a multiple of 4) of flash src (a multiple of 64) into data, by way
// of RAM_G dest (a multiple of 4, overwritten).
Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Read(Gpu_Hal_Context_t* phost, uint32_t dest, uint32_t src,
                                              uint32_t num, uint8_t* data);

// ---- Clock sampling (EVE_2 and EVE_3) ---------------------------------------------------------

// Has the coprocessor copy "__REG_CLOCK" (system clock cycles) to RAM_G 4, then 0, alternately,
// after a frame sync, and waits until it has.
void Set_GpuClock(Gpu_Hal_Context_t* phost);
// Distance in clock cycles between the two latest samples (read from RAM_G 0 and 4).
uint32_t Get_GpuClock(Gpu_Hal_Context_t* phost);
