// eve-widgets-demo: brings the display up and shows a screen of the coprocessor's widgets, or
// with --image FILE a JPEG (or, past EVE_1, a PNG) loaded with LOADIMAGE, centred. Runs on the
// board and, unchanged, under the simulator (evesim -- eve-widgets-demo).
#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "demo_start.h"
#include "display.h"
#include "displaysettings.h"

#include <QFile>

#include <unistd.h>

#include <cstdio>

namespace {

constexpr uint32_t kClearAll = CLEAR(1, 1, 1), kBlack = CLEAR_COLOR_RGB(0, 0, 0);
constexpr uint32_t kWhite = COLOR_RGB(255, 255, 255);

// A vertex in whole pixels; the instruction takes 1/16 pixel.
uint32_t vertex2f(int32_t x, int32_t y) {
    return VERTEX2F(uint32_t(x * 16), uint32_t(y * 16));
}

uint16_t option(const char* name) {
    return uint16_t(DisplaySettings::instance()[name]);
}

void begin(Gpu_Hal_Context_t* host) {
    Gpu_CoCmd_DlStart(host);
    CmdBuffer_WriteWord(host, kBlack);
    CmdBuffer_WriteWord(host, kClearAll);
}

void finish(Gpu_Hal_Context_t* host) {
    CmdBuffer_WriteWord(host, DISPLAY());
    Gpu_CoCmd_Swap(host);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

void controls(Gpu_Hal_Context_t* host) {
    const uint16_t flat = option("__OPT_FLAT"), center = option("__OPT_CENTER");
    Gpu_CoCmd_Button(host, 12, 12, 100, 36, 27, 0, "OK");
    Gpu_CoCmd_Button(host, 122, 12, 100, 36, 27, flat, "Cancel");
    Gpu_CoCmd_Keys(host, 12, 58, 210, 32, 26, 'C', "ABCDEF");
    Gpu_CoCmd_Keys(host, 12, 96, 210, 32, 26, center, "0123456789");
    Gpu_CoCmd_Text(host, 12, 140, 26, 0, "Volume");
    Gpu_CoCmd_Slider(host, 84, 146, 138, 8, 0, 620, 1000);
    Gpu_CoCmd_Text(host, 12, 164, 26, 0, "Copying");
    Gpu_CoCmd_Progress(host, 84, 168, 138, 12, 0, 45, 100);
    Gpu_CoCmd_Scrollbar(host, 12, 194, 210, 10, 0, 30, 25, 100);
    Gpu_CoCmd_Toggle(host, 20, 222, 60, 26, 0, 0, "off\xffon");
    Gpu_CoCmd_Toggle(host, 112, 222, 60, 26, 0, 65535, "off\xffon");
}

void dials(Gpu_Hal_Context_t* host) {
    Gpu_CoCmd_BgColor(host, 0x202838);
    Gpu_CoCmd_Gauge(host, 300, 76, 62, 0, 5, 4, 63, 100);
    Gpu_CoCmd_Text(host, 300, 112, 26, option("__OPT_CENTER"), "km/h");
    Gpu_CoCmd_Clock(host, 420, 76, 50, 0, 10, 9, 36, 0);
    Gpu_CoCmd_FgColor(host, 0x605040);
    Gpu_CoCmd_Dial(host, 300, 208, 42, 0, 0x5000);
    Gpu_CoCmd_ColdStart(host); // the widget colours as after reset
    Gpu_CoCmd_Gauge(host, 420, 208, 44, option("__OPT_NOBACK"), 4, 2, 30, 100);
}

// A screen of widgets over a gradient; the spinner turns a few frames, then stops where it is.
void widgetScreen(Gpu_Hal_Context_t* host) {
    begin(host);
    const uint16_t height = uint16_t(DisplaySettings::instance()["__DispHeight"]);
    Gpu_CoCmd_Gradient(host, 0, 0, 0x304878, 0, int16_t(height - 1), 0x080810);
    CmdBuffer_WriteWord(host, kWhite);
    controls(host);
    dials(host);
    Gpu_CoCmd_Spinner(host, 210, 236, 0, 0);
    CmdBuffer_FlushNoWait(host); // the spinner swaps its own frames until it is stopped
    usleep(200000);
    Gpu_CoCmd_Stop(host);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
}

// The image at the centre of the panel; false when the file cannot be read.
bool imageScreen(Gpu_Hal_Context_t* host, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "eve-widgets-demo: cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    QByteArray data = file.readAll();
    data.append(QByteArray((4 - data.size() % 4) % 4, '\0'));
    begin(host);
    Gpu_CoCmd_LoadImage(host, 0, 0);
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(data.constData() + i);
        CmdBuffer_WriteWord(host, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
    }
    Gpu_CoCmd_GetProps(host, 0, 0, 0);
    CmdBuffer_Flush(host);
    Gpu_Hal_WaitCoprocessorIdle(host);
    DisplaySettings& settings = DisplaySettings::instance();
    auto slot = [&](uint32_t back) {
        return Gpu_Hal_Read32(host, settings["__RAM_CMD"] + ((host->cmd_fifo_wp - back) & 0xFFF));
    };
    const int32_t w = int32_t(slot(8)), h = int32_t(slot(4));
    CmdBuffer_WriteWord(host, kWhite);
    CmdBuffer_WriteWord(host, BEGIN(settings["__BITMAPS"]));
    CmdBuffer_WriteWord(host, vertex2f((int32_t(settings["__DispWidth"]) - w) / 2,
                                       (int32_t(settings["__DispHeight"]) - h) / 2));
    CmdBuffer_WriteWord(host, END());
    finish(host);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption image("image",
                                   "Show FILE (a JPEG, or on the later chips a PNG), loaded by "
                                   "the coprocessor, instead of the widgets.",
                                   "FILE");
    Gpu_Hal_Context_t host{};
    if (!Demo_Start(app, parser, "eve-widgets-demo",
                    "Shows a screen of the coprocessor's widgets on the EVE display, or an image.",
                    {image}, &host))
        return 2; // the controller did not answer; the bring-up said why
    if (parser.isSet(image))
        return imageScreen(&host, parser.value(image)) ? 0 : 1;
    widgetScreen(&host);
    return 0;
}
