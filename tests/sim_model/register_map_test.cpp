// The model's register map and memory map against the product's chip constant tables. Both are
// written from the controller's documentation independently; a disagreement is a fault in one.

#include "chip_map.h"
#include "displaysettings.h"
#include "displaysettings_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace evesim;

namespace {

// Flattens the sections into one lookup by name. Assignment through the subscript means a name
// found in two sections keeps the value of the later one.
std::map<std::string, uint32_t> productTable(ChipGeneration generation) {
    std::map<std::string, uint32_t> table;
    for (const auto& section : DisplaySettingsTables::chipGenerationSections(generation))
        for (const auto& constant : section)
            table[constant.name] = constant.value;
    return table;
}

} // namespace

TEST(RegisterMap, EveryRegisterTheModelKnowsHasTheProductsAddress) {
    // The two arrays are indexed together by g, so their order must match: chips[1] and
    // generations[1] both stand for EVE_2.
    const Chip chips[] = {Chip::EVE_1, Chip::EVE_2, Chip::EVE_3};
    const ChipGeneration generations[] = {EVE_1, EVE_2, EVE_3};
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(chipName(chips[g]));
        const std::map<std::string, uint32_t> product = productTable(generations[g]);
        // The generation is set on a shared instance, so it has to come before the DisplaySettings
        // lookup in the loop below.
        DisplaySettings::instance().setChipGeneration(generations[g]);
        ModelConfig config;
        config.chip = chips[g];
        Model model(config);
        size_t known = 0;
        for (const RegisterEntry& entry : registerTable()) {
            const std::string name = std::string("__") + entry.name;
            const auto ours = model.registerAddress(entry.name);
            const auto theirs = product.find(name);
            // No address means this chip lacks the register, so the product's table must lack it
            // too. Such entries do not count towards known.
            if (!ours) {
                EXPECT_EQ(theirs, product.end()) << name << " is in the product's table only";
                continue;
            }
            ++known;
            // Asserted, not expected, because the next line dereferences the iterator.
            ASSERT_NE(theirs, product.end()) << name << " is missing from the product's table";
            EXPECT_EQ(*ours, theirs->second) << name;
            EXPECT_EQ(*ours, DisplaySettings::instance()[QString::fromStdString(name)]) << name;
        }
        // The opposite direction: substr(2) drops only the two underscores, so "__REG_CMD_DL" is
        // looked up as "REG_CMD_DL".
        for (const auto& [name, value] : product) {
            if (name.rfind("__REG_", 0) == 0) {
                EXPECT_TRUE(model.registerAddress(name.substr(2)))
                    << name << " unknown to the model";
            }
        }
        // Keeps the loop from passing with hardly a register compared.
        EXPECT_GT(known, 90u);

        const MemoryMap& map = memoryMap(chips[g]);
        EXPECT_EQ(map.ramGSize, product.at("__RAM_G_SIZE"));
        EXPECT_EQ(map.ramDL, product.at("__RAM_DL"));
        EXPECT_EQ(map.ramCmd, product.at("__RAM_CMD"));
        EXPECT_EQ(map.ramReg, product.at("__RAM_REG"));
        EXPECT_EQ(map.romFontAddr, product.at("__ROMFONT_TABLEADDRESS"));
        EXPECT_EQ(kRingSize, product.at("__CMDBUF_SIZE"));
    }
}
