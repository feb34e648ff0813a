// The raw tables against what the controller generations are known for: names kept and retired,
// agreement of values and the shape of the command codes and register addresses.
#include "displaysettings_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace DisplaySettingsTables;

namespace {

using Table = std::map<std::string, uint32_t>;

// Kept in ascending order, because holders() appends its digits in this order.
constexpr ChipGeneration kGenerations[] = {EVE_1, EVE_2, EVE_3};

// Flattens a generation's sections into one map. emplace refuses a name already present, so a
// duplicate fails the test even when both values agree; the first value is kept and the walk goes
// on.
Table table(ChipGeneration generation) {
    Table result;
    for (const ChipConstants section : chipGenerationSections(generation)) {
        for (const ChipConstant& constant : section)
            EXPECT_TRUE(result.emplace(constant.name, constant.value).second)
                << constant.name << " twice in generation " << generation;
    }
    return result;
}

// Goes by the prefix alone, so __RAM_REG does not count as a register although it has the address
// of __REG_ID.
bool isRegister(const std::string& name) {
    return name.starts_with("__REG_");
}

size_t registerCount(const Table& t) {
    return std::count_if(t.begin(), t.end(),
                         [](const auto& entry) { return isRegister(entry.first); });
}

// Which generations hold a name, as a string of their digits ("123", "23", ...).
std::map<std::string, std::string> holders() {
    // A name seen for the first time starts as an empty string and gains one digit per generation
    // that has it: __RAM_PAL ends as "1", __REG_CYA0 as "13".
    std::map<std::string, std::string> result;
    for (ChipGeneration generation : kGenerations) {
        for (const auto& entry : table(generation))
            result[entry.first] += char('1' + generation);
    }
    return result;
}

// A later generation keeps every name of the one before, but for the few it retired; a name is
// never brought back by a generation after one that dropped it, except the CYA registers EVE_3
// has again.
TEST(ChipTables, LaterGenerationsKeepTheEarlierNames) {
    const Table eve1 = table(EVE_1), eve2 = table(EVE_2), eve3 = table(EVE_3);
    // One-way difference: names that the later table adds are not reported.
    auto missing = [](const Table& earlier, const Table& later) {
        std::set<std::string> names;
        for (const auto& entry : earlier)
            if (!later.contains(entry.first))
                names.insert(entry.first);
        return names;
    };
    // The sets must match exactly, so the test fails when a further name is dropped and also when
    // a retired one returns.
    EXPECT_EQ(missing(eve1, eve2),
              (std::set<std::string>{"__CMD_IDCT", "__DECR_WRAP", "__INCR_WRAP", "__RAM_PAL",
                                     "__REG_CTOUCH_GESTURE", "__REG_CTOUCH_IDS", "__REG_CYA0",
                                     "__REG_CYA1"}));
    EXPECT_EQ(missing(eve2, eve3), (std::set<std::string>{"__CMD_CSKETCH"}));
    // Of the names EVE_2 dropped, those that EVE_3 holds again.
    std::set<std::string> back;
    for (const std::string& name : missing(eve1, eve2))
        if (eve3.contains(name))
            back.insert(name);
    EXPECT_EQ(back, (std::set<std::string>{"__REG_CYA0", "__REG_CYA1"}));
    for (ChipGeneration generation : kGenerations)
        EXPECT_GT(registerCount(table(generation)), 0u) << generation;
    // Numbers outside the three generations give no sections; the store's case for generation 5
    // relies on this.
    EXPECT_TRUE(chipGenerationSections(3).empty());
    EXPECT_TRUE(chipGenerationSections(5).empty());
}

TEST(ChipTables, SharedNamesAgreeExceptEve1Addresses) {
    const Table eve1 = table(EVE_1), eve2 = table(EVE_2), eve3 = table(EVE_3);
    // Names held by just one of the two are skipped here; the case above settles which may be
    // missing.
    for (const auto& [name, value] : eve2) {
        if (eve3.contains(name)) {
            EXPECT_EQ(eve3.at(name), value) << name;
        }
    }

    // EVE_1 has addresses and memory sizes of its own, and every shared one differs.
    auto ownToEve1 = [](const std::string& name) {
        // __RAM_G has the prefix but the same value in every generation that holds it, so it is
        // taken out of the group that must differ.
        return (isRegister(name) || name.starts_with("__RAM_") || name == "__LOW_FREQ_BOUND" ||
                name == "__ROMFONT_TABLEADDRESS") &&
               name != "__RAM_G";
    };
    for (const auto& [name, value] : eve1) {
        for (const Table* later : {&eve2, &eve3}) {
            if (!later->contains(name))
                continue;
            // Each shared name is held to one side or the other: __RAM_CMD must differ (0x108000
            // against 0x308000 on EVE_3), while __CMD_TEXT must stay 0xFFFFFF0C.
            if (ownToEve1(name)) {
                EXPECT_NE(later->at(name), value) << name;
            } else {
                EXPECT_EQ(later->at(name), value) << name;
            }
        }
    }
}

TEST(ChipTables, CommandCodesRunWithoutGap) {
    std::map<uint32_t, std::set<std::string>> namesByCode;
    // Only the keys of holders() are used, as the union of names over all generations; no single
    // table has every command.
    for (const auto& [name, set] : holders()) {
        if (!name.starts_with("__CMD_"))
            continue;
        // The last generation holding the name decides. That is enough, because the case above
        // checks that shared command codes agree.
        uint32_t code = 0;
        for (ChipGeneration generation : kGenerations) {
            const Table t = table(generation);
            if (t.contains(name))
                code = t.at(name);
        }
        // The upper 24 bits must all be set, as in 0xFFFFFF0C; a code left at 0 fails here too.
        EXPECT_EQ(code & 0xFFFFFF00u, 0xFFFFFF00u) << name;
        namesByCode[code].insert(name);
    }
    // Must stop the test, since begin() and rbegin() may not be dereferenced on an empty map.
    ASSERT_FALSE(namesByCode.empty());
    EXPECT_EQ(namesByCode.begin()->first, 0xFFFFFF00u);
    for (uint32_t code = namesByCode.begin()->first; code <= namesByCode.rbegin()->first; ++code)
        EXPECT_TRUE(namesByCode.contains(code)) << "no command has code " << code;
    // operator[] would insert an empty set for an absent code, so these lookups must stay after
    // the gap check.
    EXPECT_EQ(namesByCode[0xFFFFFF06], (std::set<std::string>{"__CMD_IDCT", "__CMD_IDCT_DELETED"}));
    EXPECT_EQ(namesByCode[0xFFFFFF35],
              (std::set<std::string>{"__CMD_CSKETCH", "__CMD_DEPRECATED_CSKETCH"}));
}

TEST(ChipTables, RegisterAddressesLieInTheirGenerationsBlocks) {
    const struct {
        ChipGeneration generation;
        // Lowest and highest address expected in each block, both inclusive. EVE_1 has a single
        // tracker address, so its two bounds are equal.
        uint32_t first, last, trackerFirst, trackerLast;
    } blocks[] = {{EVE_1, 0x102400, 0x102578, 0x109000, 0x109000},
                  {EVE_2, 0x302000, 0x302578, 0x309000, 0x309018},
                  {EVE_3, 0x302000, 0x302604, 0x309000, 0x30914E}};
    for (const auto& [generation, first, last, trackerFirst, trackerLast] : blocks) {
        const Table t = table(generation);
        // Registers are split by address: on EVE_3, 0x302604 goes to block and 0x30914E to
        // tracker.
        std::vector<uint32_t> block, tracker;
        for (const auto& [name, value] : t) {
            if (!isRegister(name))
                continue;
            // Registers sit on 4-byte boundaries except this one: 0x30914E leaves a remainder of
            // 2.
            if (name != "__REG_PLAY_CONTROL") {
                EXPECT_EQ(value % 4, 0u) << name;
            }
            (value >= trackerFirst ? tracker : block).push_back(value);
        }
        // Taking the minimum or maximum of an empty range is undefined, so the test ends here if
        // either list is empty.
        ASSERT_FALSE(block.empty() || tracker.empty()) << generation;
        EXPECT_EQ(std::ranges::min(block), first) << generation;
        EXPECT_EQ(std::ranges::max(block), last) << generation;
        EXPECT_EQ(std::ranges::min(tracker), trackerFirst) << generation;
        EXPECT_EQ(std::ranges::max(tracker), trackerLast) << generation;
        EXPECT_EQ(t.at("__RAM_REG"), t.at("__REG_ID")) << generation;
    }
    EXPECT_EQ(table(EVE_3).at("__RAM_J1RAM"), table(EVE_3).at("__REG_TRACKER"));
}

// Every panel answers for the same names, each once, so the bring-up finds all it writes
// whichever panel is asked for.
TEST(PanelTables, SameNamesForEverySize) {
    auto names = [](PanelSize size) {
        std::set<std::string> result;
        for (const PanelParameter& parameter : panelSizeParameters(size))
            EXPECT_TRUE(result.insert(parameter.name).second) << parameter.name << " twice";
        return result;
    };
    const std::set<std::string> names43 = names(Size_43);
    // Without this, tables that were all empty would pass the comparisons below.
    EXPECT_TRUE(names43.contains("__DispWidth") && names43.contains("__DispPCLK"));
    for (PanelSize size : {Size_35, Size_50, Size_70})
        EXPECT_EQ(names(size), names43) << size;
    for (const std::string& name : names43)
        EXPECT_TRUE(name.starts_with("__Disp")) << name;
    // Panel and controller names are looked up through the same operator[], so the prefix must
    // keep the two sets apart.
    for (ChipGeneration generation : kGenerations) {
        for (const auto& entry : table(generation))
            EXPECT_FALSE(entry.first.starts_with("__Disp")) << entry.first;
    }
    // This is why setting size 4 leaves the store without panel parameters.
    EXPECT_TRUE(panelSizeParameters(4).empty());
}

TEST(PanelTables, FixedParametersAndTheTwin800x480Panels) {
    // A repeated name would overwrite silently here; the case above rules that out.
    auto values = [](PanelSize size) {
        std::map<std::string, uint16_t> result;
        for (const PanelParameter& parameter : panelSizeParameters(size))
            result[parameter.name] = parameter.value;
        return result;
    };
    EXPECT_EQ(values(Size_50), values(Size_70));
    for (PanelSize size : {Size_35, Size_43, Size_50, Size_70}) {
        const auto v = values(size);
        EXPECT_EQ(v.at("__DispHSync0"), 0) << size;
        EXPECT_EQ(v.at("__DispVSync0"), 0) << size;
        EXPECT_EQ(v.at("__DispCSpread"), 0) << size;
        EXPECT_EQ(v.at("__DispDither"), 1) << size;
        // Size_43 alone is rotated, which is also what a new store answers.
        EXPECT_EQ(v.at("__DispRotate"), size == Size_43 ? 1 : 0) << size;
    }
}

} // namespace
