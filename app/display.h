#pragma once

// The application's screens, each on the run context.

#include "Gpu_Hal.h"

#include <cstdint>

// What "__REG_ID" reads on a controller that answers.
inline constexpr uint8_t DISPLAY_CHIP_ID = 0x7C;

// One read of "__REG_ID": false once the controller has stopped answering, which a bus nobody
// drives otherwise hides behind values that look real (all zeros or all ones).
bool Display_ControllerAnswers(Gpu_Hal_Context_t* host);

// From power-off to a lit, cleared panel with the coprocessor ready. False when the controller
// did not identify itself or leave reset in time; the message has been printed then.
bool Display_BringUp(Gpu_Hal_Context_t* host);
// Releases the host side (SPI device and GPIO block). The run leaves the panel lit instead.
void Display_Close(Gpu_Hal_Context_t* host);

// Shows the prompt and runs the controller's calibration; returns once the coprocessor has
// passed the calibration command, that is when the user has tapped every dot.
void Display_CalibrationScreen(Gpu_Hal_Context_t* host);
// The calibration's result word, which the coprocessor leaves in the ring just before the write
// pointer; 0 for a failed calibration. Valid right after Display_CalibrationScreen.
uint32_t Display_CalibrationResult(Gpu_Hal_Context_t* host);

// One line of text centred on the panel, as the only thing on screen, with a smaller line of
// detail below it if given; waits until it is shown.
void Display_TextScreen(Gpu_Hal_Context_t* host, const char* text, const char* detail = nullptr);
// "Well Done!!".
void Display_ClosingScreen(Gpu_Hal_Context_t* host);

// A verification target: a dot of 10 px radius at (x, y) and the prompt; waits until it is shown.
void Display_TargetScreen(Gpu_Hal_Context_t* host, int16_t x, int16_t y, const char* prompt);
