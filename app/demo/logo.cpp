#include "logo.h"

#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "displaysettings.h"

namespace {

// Set at the start of each run of the screen, read by the helpers below.
uint32_t logoScale;         // panel width / 800, 16.16 fixed point
int16_t logoVerticalOffset; // top margin in 1/16 pixel that centres the design's 242 rows

constexpr uint16_t DESIGN_WIDTH = 800;
constexpr int16_t DESIGN_HEIGHT = 242;
constexpr uint16_t FRAME_STEP = 550;     // frame time per frame; 65536 is the whole animation
constexpr uint16_t LAST_FRAME_END = 464; // 120 * 550 modulo 65536: where the frame time stops

// The design's colours.
constexpr uint32_t INK = COLOR_RGB(35, 31, 32);
constexpr uint32_t ACCENT = COLOR_RGB(237, 28, 36);
constexpr uint32_t BLUE = COLOR_RGB(56, 113, 193);

constexpr unsigned PIECE_COUNT = 10;
constexpr unsigned ACCENT_PIECE = 9;
constexpr unsigned WORDMARK = 10;
constexpr unsigned SIDE_IMAGE = 11;
constexpr unsigned TAGLINE = 12;
static_assert(TAGLINE + 1 == LOGO_IMAGE_COUNT, "the screen draws every image of the set");

// Where an element is after its slide: from `start` (1/16 pixel) eased to 0 as n runs 0...65535.
int32_t slideOffset(int32_t start, int32_t n) {
    if (n < 0)
        return start;
    if (n > 65535)
        return 0;
    return start + static_cast<int32_t>((-int64_t(start) * Logo_Ease(uint32_t(n))) >> 16);
}

// Every bitmap of the screen is drawn filtered, without repeat.
uint32_t bitmapSize(uint32_t width, uint32_t height) {
    DisplaySettings& ds = DisplaySettings::instance();
    return BITMAP_SIZE(ds["__BILINEAR"], ds["__BORDER"], ds["__BORDER"], width, height);
}

void stageScaleMatrix(Gpu_Hal_Context_t* phost) {
    Gpu_CoCmd_LoadIdentity(phost);
    Gpu_CoCmd_Scale(phost, int32_t(logoScale), int32_t(logoScale));
}

void stageFrame(Gpu_Hal_Context_t* phost, uint16_t frameTime, int32_t designVerticalOffset) {
    DisplaySettings& ds = DisplaySettings::instance();
    const int32_t T = frameTime;

    Gpu_CoCmd_DlStart(phost);
    CmdBuffer_WriteWord(phost, CLEAR_COLOR_RGB(255, 255, 255));
    CmdBuffer_WriteWord(phost, CLEAR(1, 1, 1));
    CmdBuffer_WriteWord(phost, BITMAP_HANDLE(15));
    CmdBuffer_WriteWord(phost, BEGIN(ds["__BITMAPS"]));

    stageScaleMatrix(phost);
    Gpu_CoCmd_SetMatrix(phost);

    // The pieces start 130 design pixels to the left, one after another.
    CmdBuffer_WriteWord(phost, INK);
    const int32_t pieceStart = Logo_Scale(-130);
    for (unsigned i = 0; i < PIECE_COUNT; ++i) {
        const int32_t n = 3 * T - 19659 - 6553 * int32_t(i);
        if (i == ACCENT_PIECE)
            CmdBuffer_WriteWord(phost, ACCENT);
        Logo_DrawImage(phost, &Logo_ImageTable[i], slideOffset(pieceStart, n));
    }

    // The wordmark turns a quarter turn into place about a point 60 design rows below its top.
    CmdBuffer_WriteWord(phost, BLUE);
    CmdBuffer_WriteWord(phost, SAVE_CONTEXT());
    Logo_SetupBitmap(phost, &Logo_ImageTable[WORDMARK]);
    CmdBuffer_WriteWord(phost, bitmapSize(0, 0)); // unbounded, so the turn is not cut
    const int32_t r = 2 * T - 13106;
    const int32_t angle = r < 0       ? -16384
                          : r > 65535 ? 0
                                      : -16384 - (-int32_t(Logo_Ease(uint32_t(r))) >> 2);
    stageScaleMatrix(phost);
    Gpu_CoCmd_Translate(phost, 0x00BE0000, designVerticalOffset + 0x006B0000);
    Gpu_CoCmd_Rotate(phost, angle);
    Gpu_CoCmd_Translate(phost, 0, int32_t(0xFFC40000));
    Gpu_CoCmd_SetMatrix(phost);
    CmdBuffer_WriteWord(phost, VERTEX2F(0, 0));
    CmdBuffer_WriteWord(phost, RESTORE_CONTEXT());

    // The side image comes in from 210 design pixels to the right, in the restored blue.
    Logo_DrawImage(phost, &Logo_ImageTable[SIDE_IMAGE],
                   slideOffset(Logo_Scale(210), 3 * (T - 26214)));

    // The tagline fades in over the last quarter.
    CmdBuffer_WriteWord(phost, INK);
    uint32_t alpha = 0;
    if (T >= 49152)
        alpha = (255 * Logo_Ease((4 * uint32_t(T - 49152)) & 0xFFFF)) >> 16;
    CmdBuffer_WriteWord(phost, COLOR_A(alpha));
    Logo_DrawImage(phost, &Logo_ImageTable[TAGLINE], 0);

    CmdBuffer_WriteWord(phost, DISPLAY());
    Gpu_CoCmd_Swap(phost);
}

} // namespace

uint32_t Logo_Ease(uint32_t t) {
    const uint32_t u = 65535 - t;
    return 65535 - ((u * ((u * u) >> 16)) >> 16);
}

int32_t Logo_Scale(int16_t value) {
    return static_cast<int32_t>((int64_t(value) * logoScale) >> 12);
}

void Logo_SetupBitmap(Gpu_Hal_Context_t* phost, const LogoImage* image) {
    DisplaySettings& ds = DisplaySettings::instance();
    // Drawn size in whole pixels plus one, so that the bilinear edge is not cut off.
    const uint32_t w = uint32_t((Logo_Scale(int16_t(image->width)) >> 4) + 1);
    const uint32_t h = uint32_t((Logo_Scale(int16_t(image->height)) >> 4) + 1);

    CmdBuffer_WriteWord(phost, BITMAP_SOURCE(image->offset));
    CmdBuffer_WriteWord(phost,
                        BITMAP_LAYOUT(ds["__L4"], uint32_t(image->width) >> 1, image->height));
    CmdBuffer_WriteWord(phost, bitmapSize(w, h));
    if (ds.chipGeneration() != EVE_1) {
        CmdBuffer_WriteWord(phost, BITMAP_LAYOUT_H(uint32_t(image->width) >> 11, 0));
        CmdBuffer_WriteWord(phost, BITMAP_SIZE_H(w >> 9, h >> 9));
    }
}

void Logo_DrawImage(Gpu_Hal_Context_t* phost, const LogoImage* image, int32_t dx) {
    Logo_SetupBitmap(phost, image);
    const int32_t x = Logo_Scale(int16_t(image->x)) + dx;
    const int32_t y = logoVerticalOffset + Logo_Scale(int16_t(image->y));
    CmdBuffer_WriteWord(phost, VERTEX2F(uint32_t(x), uint32_t(y)));
}

void Display_LogoScreen(Gpu_Hal_Context_t* phost) {
    DisplaySettings& ds = DisplaySettings::instance();
    logoScale = ds["__DispWidth"] * 65536 / DESIGN_WIDTH;
    logoVerticalOffset =
        int16_t((int32_t(16 * ds["__DispHeight"]) - Logo_Scale(DESIGN_HEIGHT)) >> 1);
    // The vertical offset in design units (16.16), for the wordmark's own matrix.
    const int32_t designVerticalOffset = int32_t(3276800 / ds["__DispWidth"]) * logoVerticalOffset;

    // Straight into the ring, ahead of anything staged: inflate to the start of RAM_G.
    Gpu_Hal_WriteCmdWordDirect(phost, ds["__CMD_INFLATE"]);
    Gpu_Hal_WriteCmdWordDirect(phost, ds["__RAM_G"]);
    Gpu_Hal_SendCmdBlockAndWait(phost, Logo_ImageSet, Logo_ImageSetSize);
    CmdBuffer_Flush(phost);
    Gpu_Hal_WaitCoprocessorIdle(phost);

    // A frame is built only once the coprocessor has finished the previous one.
    uint16_t frameTime = 0;
    do {
        stageFrame(phost, frameTime, designVerticalOffset);
        CmdBuffer_Flush(phost);
        Gpu_Hal_WaitCoprocessorIdle(phost);
        frameTime = uint16_t(frameTime + FRAME_STEP);
    } while (frameTime != LAST_FRAME_END);

    // The last frame's swap is still pending: RAM_DL may be written only once it has happened,
    // or that frame is never shown and the shown list tears. The coprocessor runs a DLSTART only
    // after the pending swap, so it is sent and waited for before the closing list goes in.
    Gpu_CoCmd_DlStart(phost);
    CmdBuffer_Flush(phost);
    Gpu_Hal_WriteInitialDisplayList(phost);
    Gpu_Hal_WaitCoprocessorIdle(phost);
    Gpu_Hal_Sleep(20);
}
