// Kept apart from the store so that a program that never detects does not link the controller
// access code.
#include "displaysettings.h"

#include "Gpu_Hal.h"

#include <cstdint>

namespace {

// Fixed before any generation is known, so it cannot be looked up by name.
constexpr uint32_t kChipIdAddress = 0xC0000;
// A woken controller names itself within a few milliseconds; the reads stop once their pauses
// add up to this, and the bring-up then says what was read.
constexpr uint32_t kIdentificationWindowUs = 100000;
constexpr uint32_t kIdentificationLongestPauseUs = 2000;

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

bool DisplaySettings::detectChipGeneration(Gpu_Hal_Context_t* host) {
    Gpu_Hal_PowerUp(host);
    // The controller may still be starting: a wrong value only costs one more look. The pauses
    // are counted rather than timed, so that the bound holds however slow the reads are.
    Gpu_Hal_Backoff_t backoff;
    Gpu_Hal_BackoffStart(&backoff, kIdentificationLongestPauseUs);
    for (uint32_t pausedUs = 0;;) {
        m_detectedChipId = Gpu_Hal_Read32(host, kChipIdAddress);
        if (const ChipIdentification* known = findChipIdentification(m_detectedChipId)) {
            setChipGeneration(known->generation);
            return true;
        }
        if (pausedUs >= kIdentificationWindowUs)
            return false;
        pausedUs += backoff.nextUs;
        Gpu_Hal_BackoffPause(&backoff);
    }
}

uint32_t DisplaySettings::detectedChipId() const {
    return m_detectedChipId;
}

bool DisplaySettings::isKnownChipId(uint32_t id) {
    return findChipIdentification(id) != nullptr;
}
