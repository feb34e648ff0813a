#pragma once

// The program's own bring-up on a freshly reset simulated controller, for the tests of its
// screens in process under the device shim.

#include "display.h"
#include "displaysettings.h"
#include "evesim_test.h"
#include "generation.h"

namespace eve_test {

// Resets the simulated controller to `config`, sets the layer's store to its chip's generation,
// wakes the controller and brings it up as the program does; false when the bring-up failed.
inline bool bringUpDisplay(Gpu_Hal_Context_t& host, const evesim::test::Config& config) {
    evesim::test::reset(config);
    DisplaySettings::instance().setChipGeneration(generationOf(config.model.chip));
    Gpu_Hal_PowerUp(&host);
    return Display_BringUp(&host);
}

} // namespace eve_test
