#pragma once

// The layer's generation for the simulated chip of each generation.

#include "displaysettings.h"
#include "eve_model.h"

namespace eve_test {

inline ChipGeneration generationOf(evesim::Chip chip) {
    switch (chip) {
    case evesim::Chip::EVE_1:
        return EVE_1;
    case evesim::Chip::EVE_2:
        return EVE_2;
    case evesim::Chip::EVE_3:
        return EVE_3;
    }
    return EVE_1;
}

} // namespace eve_test
