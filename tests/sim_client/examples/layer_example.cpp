// Wakes the display module through the eve_layer library and prints what it identifies as.
//   layer-example [CS_GPIO]   (the GPIO line of the module's chip select, default 5)
#include "GpioBlock.h"
#include "Gpu_Hal.h"
#include "displaysettings.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    DisplaySettings& names = DisplaySettings::instance();
    names.setChipGeneration(EVE_3);
    Gpio_SetControllerPins(argc > 1 ? std::atoi(argv[1]) : 5, 19);
    Gpu_Hal_Context_t host;
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(&host);
    Gpu_Hal_PowerCycle(true);
    Gpu_Hal_HostCommand(0x00); // ACTIVE
    for (int polls = 0; Gpu_Hal_Read8(&host, names["__REG_ID"]) != 0x7C; ++polls) {
        if (polls == 300) {
            std::fprintf(stderr, "the controller does not answer\n");
            return 2;
        }
        Gpu_Hal_Sleep(10);
    }
    std::printf("REG_ID 0x7C, identification 0x%08X\n", unsigned(Gpu_Hal_Read32(&host, 0xC0000)));
    return 0;
}
