#include "display.h"

#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "displaysettings.h"

#include <algorithm>
#include <iterator>

namespace {

// Display-list words the screens stage directly.
constexpr uint32_t kClearAll = CLEAR(1, 1, 1);
constexpr uint32_t kWhite = COLOR_RGB(255, 255, 255);
constexpr uint32_t kRed = COLOR_RGB(255, 0, 0);
constexpr uint32_t kPointsPrimitive = 2; // BEGIN's POINTS

// Point sizes and vertices in whole pixels; the instructions take 1/16 pixel.
uint32_t pointSize(uint32_t radiusPx) {
    return POINT_SIZE(radiusPx * 16);
}

uint32_t vertex2f(int16_t x, int16_t y) {
    return VERTEX2F(uint32_t(x * 16), uint32_t(y * 16));
}

// ROM fonts by the panel's shorter side: 26 and 27 (about 16 and 20 px high) on 480 x 272 and
// 320 x 240; on 800 x 480 they would shrink to a third of the height, so 29 and 30 (about 28 and
// 36 px) keep the proportion, with the two lines of a text screen further apart.
struct ScreenFonts {
    uint32_t shorterSide; // from this many pixels on
    int16_t prompt, text;
    int16_t lineGap; // half the distance between the two lines of a text screen
};

const ScreenFonts kScreenFonts[] = {
    {480, 29, 30, 26},
    {0, 26, 27, 16},
};

const ScreenFonts& screenFonts() {
    DisplaySettings& settings = DisplaySettings::instance();
    uint32_t shorter = std::min(settings["__DispWidth"], settings["__DispHeight"]);
    for (const ScreenFonts& fonts : kScreenFonts) {
        if (shorter >= fonts.shorterSide)
            return fonts;
    }
    return kScreenFonts[std::size(kScreenFonts) - 1];
}

const uint32_t kTargetRadiusPx = 10;

struct Point {
    int16_t x, y;
};

Point panelCentre(const Display_Orientation& orientation) {
    Display_Frame frame = orientation.frame();
    return {int16_t(frame.width >> 1), int16_t(frame.height >> 1)};
}

// The command ring is 4096 bytes; offsets wrap at its end.
const uint32_t kRingMask = 0xFFF;

// Every screen is drawn in white on a cleared list.
void startScreen(Gpu_Hal_Context_t* host) {
    Gpu_CoCmd_DlStart(host);
    CmdBuffer_WriteWord(host, kClearAll);
    CmdBuffer_WriteWord(host, kWhite);
}

// Ends the list, swaps it in and waits until it is shown.
void showScreen(Gpu_Hal_Context_t* host) {
    CmdBuffer_WriteWord(host, DISPLAY());
    Gpu_CoCmd_Swap(host);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

} // namespace

void Display_CalibrationScreen(Gpu_Hal_Context_t* host, const Display_Orientation& orientation) {
    DisplaySettings& settings = DisplaySettings::instance();
    startScreen(host);
    Point centre = panelCentre(orientation);
    uint16_t options = uint16_t(settings["__OPT_CENTERX"] | settings["__OPT_CENTERY"]);
    Gpu_CoCmd_Text(host, centre.x, centre.y, screenFonts().prompt, options, "Please tap on a dot");
    Gpu_CoCmd_Calibrate(host, 0);
    // The coprocessor passes the calibration command only when the user has tapped every dot,
    // so this is the wait for the user.
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

uint32_t Display_CalibrationResult(Gpu_Hal_Context_t* host) {
    uint32_t slot = (uint32_t(host->cmd_fifo_wp) - 4) & kRingMask;
    return Gpu_Hal_Read32(host, DisplaySettings::instance()["__RAM_CMD"] + slot);
}

void Display_TextScreen(Gpu_Hal_Context_t* host, const char* text, const char* detail,
                        const Display_Orientation& orientation) {
    DisplaySettings& settings = DisplaySettings::instance();
    startScreen(host);
    Point centre = panelCentre(orientation);
    uint16_t options = uint16_t(settings["__OPT_CENTER"]);
    const ScreenFonts& fonts = screenFonts();
    if (!detail) {
        Gpu_CoCmd_Text(host, centre.x, centre.y, fonts.text, options, text);
    } else {
        Gpu_CoCmd_Text(host, centre.x, int16_t(centre.y - fonts.lineGap), fonts.text, options,
                       text);
        Gpu_CoCmd_Text(host, centre.x, int16_t(centre.y + fonts.lineGap), fonts.prompt, options,
                       detail);
    }
    showScreen(host);
}

void Display_ClosingScreen(Gpu_Hal_Context_t* host, const Display_Orientation& orientation) {
    Display_TextScreen(host, "Well Done!!", nullptr, orientation);
}

void Display_TargetScreen(Gpu_Hal_Context_t* host, int16_t x, int16_t y, const char* prompt,
                          const Display_Orientation& orientation) {
    DisplaySettings& settings = DisplaySettings::instance();
    startScreen(host);
    // Above the centre target and between the corner ones, so the prompt hides none of them.
    int16_t promptY = int16_t(orientation.frame().height * 3 / 10);
    uint16_t options = uint16_t(settings["__OPT_CENTER"]);
    Gpu_CoCmd_Text(host, panelCentre(orientation).x, promptY, screenFonts().prompt, options,
                   prompt);
    CmdBuffer_WriteWord(host, kRed);
    CmdBuffer_WriteWord(host, pointSize(kTargetRadiusPx));
    CmdBuffer_WriteWord(host, BEGIN(kPointsPrimitive));
    CmdBuffer_WriteWord(host, vertex2f(x, y));
    CmdBuffer_WriteWord(host, END());
    showScreen(host);
}
