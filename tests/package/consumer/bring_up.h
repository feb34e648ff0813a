#pragma once

// How the consumer's programs wake the simulated controller: as another program would, with the
// layer's calls alone.

#include "Gpu_Hal.h"
#include "displaysettings.h"

#include <cstdio>
#include <cstdlib>

// Wakes the controller on the external clock (the later generations at 72 MHz) and waits until
// its engines run; the ring pointer is then taken from the chip. Exit 2 when it does not start.
inline void Consumer_BringUp(Gpu_Hal_Context_t* host, ChipGeneration generation) {
    DisplaySettings& store = DisplaySettings::instance();
    store.setChipGeneration(generation);
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(host);
    Gpu_Hal_PowerCycle(true);
    Gpu_Hal_HostCommand(0x44);
    if (generation == EVE_1)
        Gpu_Hal_HostCommand(0x62);
    else
        Gpu_Hal_HostCommand24(0x4661);
    Gpu_Hal_HostCommand(0x00);
    int polls = 0;
    while (Gpu_Hal_Read8(host, store["__REG_ID"]) != 0x7C ||
           Gpu_Hal_Read8(host, store["__REG_CPURESET"]) != 0) {
        if (++polls == 100) {
            std::fprintf(stderr, "the controller did not start\n");
            std::exit(2);
        }
        Gpu_Hal_Sleep(5);
    }
    host->cmd_fifo_wp = Gpu_Hal_Read16(host, store["__REG_CMD_WRITE"]);
}

// The generation of its name ("EVE_2"); exit 2 for a name that is none.
inline ChipGeneration Consumer_GenerationNamed(const char* name) {
    for (ChipGeneration generation : {EVE_1, EVE_2, EVE_3}) {
        if (DisplaySettings::chipGenerationName(generation) == QLatin1String(name))
            return generation;
    }
    std::fprintf(stderr, "unknown generation %s\n", name);
    std::exit(2);
}
