#include "display.h"

#include "CoPro_Cmds.h"
#include "displaysettings.h"

#include <QElapsedTimer>

#include <string_view>

namespace {

// Values 2, 3, 6 and 7 turn the picture by a quarter.
const uint32_t kPortraitBit = 2;
const uint32_t kLastEve1Rotation = 1;

uint32_t tableValue(const char* parameter) {
    return DisplaySettings::instance()[parameter];
}

typedef void (*RegisterWrite)(Gpu_Hal_Context_t*, uint32_t, uint32_t);

struct PanelRegister {
    const char* reg;
    const char* parameter;
    RegisterWrite write;
};

// In the order the controller gets them; the pixel clock comes separately, last.
const PanelRegister kPanelRegisters[] = {
    {"__REG_HCYCLE", "__DispHCycle", Gpu_Hal_Write16},
    {"__REG_HOFFSET", "__DispHOffset", Gpu_Hal_Write16},
    {"__REG_HSYNC0", "__DispHSync0", Gpu_Hal_Write16},
    {"__REG_HSYNC1", "__DispHSync1", Gpu_Hal_Write16},
    {"__REG_VCYCLE", "__DispVCycle", Gpu_Hal_Write16},
    {"__REG_VOFFSET", "__DispVOffset", Gpu_Hal_Write16},
    {"__REG_VSYNC0", "__DispVSync0", Gpu_Hal_Write16},
    {"__REG_VSYNC1", "__DispVSync1", Gpu_Hal_Write16},
    {"__REG_SWIZZLE", "__DispSwizzle", Gpu_Hal_Write8},
    {"__REG_PCLK_POL", "__DispPCLKPol", Gpu_Hal_Write8},
    {"__REG_HSIZE", "__DispWidth", Gpu_Hal_Write16},
    {"__REG_VSIZE", "__DispHeight", Gpu_Hal_Write16},
    {"__REG_CSPREAD", "__DispCSpread", Gpu_Hal_Write16},
    {"__REG_DITHER", "__DispDither", Gpu_Hal_Write16},
    {"__REG_ROTATE", "__DispRotate", Gpu_Hal_Write16},
};

// The chip says when it is ready: its registers are looked at every few milliseconds (after
// shorter first pauses), so that the bring-up goes on within one of them.
const uint32_t kPollLongestPauseUs = 2000;
// A controller that is wired and powered answers within a few hundred milliseconds.
const int kPollLimitMs = 3000;

// What the failed poll means depends on what the detection read before it.
QString noAnswer(const char* name, uint32_t address, uint8_t value, int waitedMs,
                 uint8_t expected) {
    DisplaySettings& settings = DisplaySettings::instance();
    const uint32_t id = settings.detectedChipId();
    const QString generation = DisplaySettings::chipGenerationName(settings.chipGeneration());
    const QString poll = QString::asprintf("%s (0x%06X) still read 0x%02X after %d ms, expected "
                                           "0x%02X",
                                           name, address, value, waitedMs, expected);
    if (DisplaySettings::isKnownChipId(id))
        return QString::asprintf("the display controller stopped answering: it had "
                                 "identified itself as 0x%08X, then ",
                                 id) +
               poll +
               QStringLiteral(" (constants of %1); check the display's power and cable")
                   .arg(generation);
    if (!Display_BusUndriven(id))
        return QString::asprintf("the display controller is not one this program knows: "
                                 "it identified itself as 0x%08X; tried with the "
                                 "constants of ",
                                 id) +
               generation + QStringLiteral(", ") + poll;
    return QStringLiteral("the display controller did not answer: ") + poll +
           QStringLiteral(" (constants of %1); check the display's power and cable")
               .arg(generation);
}

// Reads the register until it holds the expected byte, testing before each pause; false with what
// failed in failure (when given) past the limit.
bool waitForRegister(Gpu_Hal_Context_t* host, const char* name, uint8_t expected,
                     QString* failure) {
    const uint32_t address = DisplaySettings::instance()[name];
    QElapsedTimer clock;
    clock.start();
    Gpu_Hal_Backoff_t backoff;
    Gpu_Hal_BackoffStart(&backoff, kPollLongestPauseUs);
    for (;;) {
        const uint8_t value = Gpu_Hal_Read8(host, address);
        if (value == expected)
            return true;
        if (clock.elapsed() >= kPollLimitMs) {
            if (failure)
                *failure = noAnswer(name, address, value, kPollLimitMs, expected);
            return false;
        }
        Gpu_Hal_BackoffPause(&backoff);
    }
}

// EVE_1 turns the picture with the rotation register alone. The later generations keep the
// table's value there and get the orientation through the coprocessor after the bring-up, so
// that it draws (and calibrates) in the turned frame.
void writePanelTiming(Gpu_Hal_Context_t* host, const Display_Orientation& orientation) {
    DisplaySettings& settings = DisplaySettings::instance();
    const bool eve1 = settings.chipGeneration() == EVE_1;
    for (const PanelRegister& r : kPanelRegisters) {
        uint32_t address = settings[r.reg];
        const bool turned = orientation.given && eve1 && r.reg == std::string_view("__REG_ROTATE");
        uint32_t value = turned ? *orientation.given : tableValue(r.parameter);
        r.write(host, address, value);
    }
}

// Every GPIO line an output, driven high; the later generations have the wider GPIOX block.
void writeGpioLines(Gpu_Hal_Context_t* host) {
    DisplaySettings& settings = DisplaySettings::instance();
    if (settings.chipGeneration() != EVE_1) {
        Gpu_Hal_Write16(host, settings["__REG_GPIOX_DIR"], 0xFFFF);
        Gpu_Hal_Write16(host, settings["__REG_GPIOX"], 0xFFFF);
    } else {
        Gpu_Hal_Write8(host, settings["__REG_GPIO_DIR"], 0xFF);
        Gpu_Hal_Write8(host, settings["__REG_GPIO"], 0xFF);
    }
}

void applyCoprocessorRotation(Gpu_Hal_Context_t* host, const Display_Orientation& orientation) {
    if (!orientation.given || DisplaySettings::instance().chipGeneration() == EVE_1)
        return;
    Gpu_CoCmd_SetRotate(host, *orientation.given);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

} // namespace

uint32_t Display_Orientation::rotation() const {
    return given ? *given : DisplaySettings::instance()["__DispRotate"];
}

bool Display_RotationSupported(uint32_t rotation) {
    bool eve1 = DisplaySettings::instance().chipGeneration() == EVE_1;
    return rotation <= (eve1 ? kLastEve1Rotation : DISPLAY_LAST_ROTATION);
}

bool Display_IsPortrait(uint32_t rotation) {
    return (rotation & kPortraitBit) != 0;
}

Display_Frame Display_Orientation::frame() const {
    DisplaySettings& settings = DisplaySettings::instance();
    int16_t width = int16_t(settings["__DispWidth"]), height = int16_t(settings["__DispHeight"]);
    if (Display_IsPortrait(rotation()))
        return {height, width};
    return {width, height};
}

bool Display_BringUp(Gpu_Hal_Context_t* host, QString* failure,
                     const Display_Orientation& orientation) {
    DisplaySettings& settings = DisplaySettings::instance();
    if (!Display_WaitUntilAwake(host, failure) ||
        !waitForRegister(host, "__REG_CPURESET", 0, failure))
        return false;

    writePanelTiming(host, orientation);
    writeGpioLines(host);
    Gpu_Hal_WriteInitialDisplayList(host);
    uint32_t pclk = settings["__REG_PCLK"];
    Gpu_Hal_Write8(host, pclk, settings["__DispPCLK"]);
    host->cmd_fifo_wp = Gpu_Hal_Read16(host, settings["__REG_CMD_WRITE"]);
    applyCoprocessorRotation(host, orientation);
    return true;
}

bool Display_ControllerAnswers(Gpu_Hal_Context_t* host) {
    return Gpu_Hal_Read8(host, DisplaySettings::instance()["__REG_ID"]) == DISPLAY_CHIP_ID;
}

bool Display_WaitUntilAwake(Gpu_Hal_Context_t* host, QString* failure) {
    return waitForRegister(host, "__REG_ID", DISPLAY_CHIP_ID, failure);
}

void Display_Close(Gpu_Hal_Context_t* host) {
    Gpu_Hal_Close(host);
}
