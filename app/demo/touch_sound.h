#pragma once

// Touch-tag events and the controller's built-in sounds, through single register accesses.

#include "Gpu_Hal.h"

#include <cstdint>

// The tag released since the previous call, or 0. A tag is reported once, by the first call
// that finds nothing touched after calls that found it; sliding from one tag to another without
// lifting reports nothing.
uint8_t Touch_GetReleasedTag(Gpu_Hal_Context_t* phost);

// The same release events on a state of its own (so the two never steal each other's events),
// and also the tag touched now (0 if none) and the touch point as the register holds it.
uint8_t Touch_GetTagAndPoint(Gpu_Hal_Context_t* phost, uint8_t* tag, int16_t* x, int16_t* y);

void Sound_Play(Gpu_Hal_Context_t* phost, uint8_t effect, uint8_t volume, uint8_t note);
