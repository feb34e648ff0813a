#pragma once

#include "displaysettings.h"

#include <cstdint>
#include <span>

// The raw tables behind DisplaySettings' fills, for code that has to reason about a whole table
// (tests, tools) instead of looking single names up. Everything else goes through the store.
namespace DisplaySettingsTables {

struct ChipConstant {
    const char* name;
    uint32_t value;
};

struct PanelParameter {
    const char* name;
    uint16_t value;
};

using ChipConstants = std::span<const ChipConstant>;

// A generation's table is the union of these sections; no name occurs twice across them.
// Empty for a value that names no generation.
std::span<const ChipConstants> chipGenerationSections(ChipGeneration generation);

// Empty for a value that names no panel size.
std::span<const PanelParameter> panelSizeParameters(PanelSize size);

} // namespace DisplaySettingsTables
