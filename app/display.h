#pragma once

// The application's screens, each on the run context.

#include "Gpu_Hal.h"

#include <QString>

#include <cstdint>
#include <optional>

constexpr uint32_t DISPLAY_LAST_ROTATION = 7; // no generation has more orientations than 0 ... 7
// Whether an orientation turns the frame by a quarter (2, 3, 6 and 7).
bool Display_IsPortrait(uint32_t rotation);
// Whether the detected generation has that orientation.
bool Display_RotationSupported(uint32_t rotation);

// The frame the screens draw in: the panel's width and height, swapped when the orientation is a
// portrait one.
struct Display_Frame {
    int16_t width, height;
};

// The orientation the screens are drawn in, which the bring-up applies: the panel table's
// "__DispRotate" unless one is given. On EVE_1 it is the rotation register itself (0 or 1); the
// later generations' coprocessor is told with SETROTATE (0 ... 7) once it runs. The caller keeps
// it (the run, from its options) and hands it to the bring-up and the screens; absent, they draw
// as the panel table says.
struct Display_Orientation {
    std::optional<uint32_t> given;
    uint32_t rotation() const;
    Display_Frame frame() const;
};

// What "__REG_ID" reads on a controller that answers.
inline constexpr uint8_t DISPLAY_CHIP_ID = 0x7C;

// A word a bus nobody drives reads: all zeros or all ones, never what a controller sends.
inline bool Display_BusUndriven(uint32_t word) {
    return word == 0 || word == 0xFFFFFFFF;
}

// One read of "__REG_ID": false once the controller has stopped answering, which a bus nobody
// drives otherwise hides behind values that look real (all zeros or all ones).
bool Display_ControllerAnswers(Gpu_Hal_Context_t* host);

// From the controller the detection woke on this context (Gpu_Hal_PowerUp) to a lit, cleared
// panel with the coprocessor ready, without a second power cycle. False when the controller did
// not identify itself or leave reset within 3 s, with what failed in failure when one is given.
bool Display_BringUp(Gpu_Hal_Context_t* host, QString* failure = nullptr,
                     const Display_Orientation& orientation = {});
// Waits, at the bring-up's pace (every few milliseconds) and bound, until the controller that was
// woken identifies itself in "__REG_ID"; false when it does not, with what failed in failure.
bool Display_WaitUntilAwake(Gpu_Hal_Context_t* host, QString* failure = nullptr);
// Releases the host side (SPI device and GPIO block). The run leaves the panel lit instead.
void Display_Close(Gpu_Hal_Context_t* host);

// Shows the prompt and runs the controller's calibration; returns once the coprocessor has
// passed the calibration command, that is when the user has tapped every dot.
void Display_CalibrationScreen(Gpu_Hal_Context_t* host,
                               const Display_Orientation& orientation = {});
// The calibration's result word, which the coprocessor leaves in the ring just before the write
// pointer; 0 for a failed calibration. Valid right after Display_CalibrationScreen.
uint32_t Display_CalibrationResult(Gpu_Hal_Context_t* host);

// One line of text centred on the panel, as the only thing on screen, with a smaller line of
// detail below it if given; waits until it is shown.
void Display_TextScreen(Gpu_Hal_Context_t* host, const char* text, const char* detail = nullptr,
                        const Display_Orientation& orientation = {});
// "Well Done!!".
void Display_ClosingScreen(Gpu_Hal_Context_t* host, const Display_Orientation& orientation = {});

// A verification target: a dot of 10 px radius at (x, y) and the prompt; waits until it is shown.
void Display_TargetScreen(Gpu_Hal_Context_t* host, int16_t x, int16_t y, const char* prompt,
                          const Display_Orientation& orientation = {});
