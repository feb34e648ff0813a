#pragma once

// Shared by the layer's own sources only; not installed.

#include "displaysettings.h"

#include <cstdint>
#include <ctime>

// Generation tests, read from the store afresh at every use. As macros they appear verbatim in a
// failed check's report.
#define EVE1 (DisplaySettings::instance().chipGeneration() == EVE_1)
#define EVE3 (DisplaySettings::instance().chipGeneration() == EVE_3)

// The clock every bounded wait of the layer is measured against (the one the simulator
// virtualises, too).
inline uint64_t Eve_MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
