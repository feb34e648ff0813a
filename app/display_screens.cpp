#include "display.h"

#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "displaysettings.h"

namespace {

// Display-list words the screens stage directly.
constexpr uint32_t kClearAll = CLEAR(1, 1, 1);
constexpr uint32_t kWhite = COLOR_RGB(255, 255, 255);

const int16_t kPromptFont = 26;
const int16_t kTextScreenFont = 27;

struct Point {
    int16_t x, y;
};

Point panelCentre() {
    DisplaySettings& settings = DisplaySettings::instance();
    return {int16_t(settings["__DispWidth"] >> 1), int16_t(settings["__DispHeight"] >> 1)};
}

// The command ring is 4096 bytes; offsets wrap at its end.
const uint32_t kRingMask = 0xFFF;

} // namespace

void Display_CalibrationScreen(Gpu_Hal_Context_t* host) {
    DisplaySettings& settings = DisplaySettings::instance();
    Gpu_CoCmd_DlStart(host);
    CmdBuffer_WriteWord(host, kClearAll);
    CmdBuffer_WriteWord(host, kWhite);
    Point centre = panelCentre();
    uint16_t options = uint16_t(settings["__OPT_CENTERX"] | settings["__OPT_CENTERY"]);
    Gpu_CoCmd_Text(host, centre.x, centre.y, kPromptFont, options, "Please tap on a dot");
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

void Display_TextScreen(Gpu_Hal_Context_t* host, const char* text) {
    DisplaySettings& settings = DisplaySettings::instance();
    Gpu_CoCmd_DlStart(host);
    CmdBuffer_WriteWord(host, kClearAll);
    CmdBuffer_WriteWord(host, kWhite);
    Point centre = panelCentre();
    uint16_t options = uint16_t(settings["__OPT_CENTER"]);
    Gpu_CoCmd_Text(host, centre.x, centre.y, kTextScreenFont, options, text);
    CmdBuffer_WriteWord(host, DISPLAY());
    Gpu_CoCmd_Swap(host);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

void Display_ClosingScreen(Gpu_Hal_Context_t* host) {
    Display_TextScreen(host, "Well Done!!");
}
