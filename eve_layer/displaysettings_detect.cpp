// Kept apart from the store so that a program that never detects does not link the controller
// access code.
#include "displaysettings.h"

#include "Gpu_Hal.h"

#include <cstdint>

namespace {

// Fixed before any generation is known, so it cannot be looked up by name.
constexpr uint32_t kChipIdAddress = 0xC0000;
constexpr int kChipIdReads = 10;

struct ChipIdentification {
    uint32_t id;
    ChipGeneration generation;
};

// Every member of the three families, so that an FT81x board is not driven with EVE_1 addresses.
constexpr ChipIdentification kChipIdentifications[] = {
    {0x00010008, EVE_1}, // FT800
    {0x00010108, EVE_1}, // FT801
    {0x00011008, EVE_2}, // FT810
    {0x00011108, EVE_2}, // FT811
    {0x00011208, EVE_2}, // FT812
    {0x00011308, EVE_2}, // FT813
    {0x00011508, EVE_3}, // BT815
    {0x00011608, EVE_3}, // BT816
};

const ChipIdentification* findChipIdentification(uint32_t id) {
    for (const ChipIdentification& known : kChipIdentifications) {
        if (known.id == id)
            return &known;
    }
    return nullptr;
}

} // namespace

bool DisplaySettings::detectChipGeneration() {
    Gpu_Hal_Context_t host{};
    Gpu_Hal_InitHost();
    Gpu_Hal_Open(&host);
    Gpu_Hal_PowerCycle(true);
    // Once a later generation is loaded, transfers go back to single-wire SPI before the wake-up;
    // the construction's EVE_1 has no width to reset.
    if (DisplaySettings::instance().chipGeneration() != EVE_1)
        Gpu_Hal_SetSpiWidth(&host, 0, 1);
    Gpu_Hal_HostCommand(0x44);
    Gpu_Hal_HostCommand(0x62);
    Gpu_Hal_HostCommand(0x00);
    Gpu_Hal_Sleep(100);

    // The controller may still be starting: a wrong value only costs one attempt.
    for (int attempt = 0; attempt < kChipIdReads; ++attempt) {
        m_detectedChipId = Gpu_Hal_Read32(&host, kChipIdAddress);
        if (const ChipIdentification* known = findChipIdentification(m_detectedChipId)) {
            setChipGeneration(known->generation);
            return true;
        }
    }
    return false;
}

uint32_t DisplaySettings::detectedChipId() const {
    return m_detectedChipId;
}

bool DisplaySettings::isKnownChipId(uint32_t id) {
    return findChipIdentification(id) != nullptr;
}
