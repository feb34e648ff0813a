// The store's behaviour through its public interface. Each case runs in a process of its own
// (CTest), so DisplaySettings::instance() starts as a new store in every case.
#include "displaysettings.h"
#include "displaysettings_tables.h"
#include "lookup_failure.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace DisplaySettingsTables;

namespace {

// A case's loads add up in the one object returned here, so what an earlier step loaded is still
// there for the next.
DisplaySettings& store() {
    return DisplaySettings::instance();
}

// Nothing may be loaded before these checks, as they read what construction alone left. Panel
// parameters and controller constants share the list because one operator[] answers for both.
TEST(DisplaySettings, NewStoreHoldsSize43AndEve1) {
    EXPECT_EQ(store().chipGeneration(), EVE_1);
    EXPECT_EQ(store().panelSize(), Size_43);
    const struct {
        const char* name;
        uint32_t value;
    } expected[] = {
        {"__DispWidth", 480},    {"__DispHeight", 272},      {"__DispHCycle", 548},
        {"__DispVCycle", 292},   {"__DispPCLK", 5},          {"__DispRotate", 1},
        {"__REG_ID", 0x102400},  {"__RAM_REG", 0x102400},    {"__REG_CMD_WRITE", 0x1024E8},
        {"__RAM_CMD", 0x108000}, {"__CMD_TEXT", 0xFFFFFF0C}, {"__CMD_CALIBRATE", 0xFFFFFF15},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(store()[name], value) << name;
}

// Compares addresses, so a second store with equal contents would fail.
TEST(DisplaySettings, InstanceIsOneObject) {
    EXPECT_EQ(&DisplaySettings::instance(), &store());
}

// Whatever was loaded before, a fill leaves every name of the new generation with its value.
class GenerationFill : public testing::TestWithParam<ChipGeneration> {};

// The store is not emptied between turns. For EVE_2 the last turn loads EVE_1 and then EVE_2, so
// __REG_ID must go from 0x102400 back to 0x302000; another turn loads EVE_2 over itself.
TEST_P(GenerationFill, EveryNameAnswersItsTableValue) {
    for (ChipGeneration earlier : {EVE_3, EVE_2, EVE_1}) {
        store().setChipGeneration(earlier);
        store().setChipGeneration(GetParam());
        EXPECT_EQ(store().chipGeneration(), GetParam());
        for (const ChipConstants section : chipGenerationSections(GetParam())) {
            for (const ChipConstant& constant : section)
                ASSERT_EQ(store()[constant.name], constant.value)
                    << constant.name << " after generation " << earlier;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllGenerations, GenerationFill, testing::Values(EVE_1, EVE_2, EVE_3));

// Values written down independently of the tables, one load on top of the construction's EVE_1.
struct LoadedValue {
    // The one generation loaded before the lookup.
    ChipGeneration generation;
    const char* name;
    // Expected whether the loaded table or the EVE_1 fill beneath it supplies the name.
    uint32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LoadedValue's namespace.
// A case then prints as "__REG_ID = 0x302000 after loading EVE_2".
void PrintTo(const LoadedValue& v, std::ostream* os) {
    *os << v.name << " = 0x" << std::hex << v.value << " after loading "
        << DisplaySettings::chipGenerationName(v.generation).toStdString();
}

class ValueAfterLoad : public testing::TestWithParam<LoadedValue> {};

TEST_P(ValueAfterLoad, Answers) {
    store().setChipGeneration(GetParam().generation);
    EXPECT_EQ(store()[GetParam().name], GetParam().value);
}

// Register offsets move as well as the base: __REG_CMD_WRITE is 0x1024E8 on EVE_1 but 0x3020FC on
// EVE_2, so a value here cannot be had by adding 0x200000 to the older one.
INSTANTIATE_TEST_SUITE_P(
    Constants, ValueAfterLoad,
    testing::Values(
        LoadedValue{EVE_2, "__REG_ID", 0x302000}, LoadedValue{EVE_3, "__REG_ID", 0x302000},
        LoadedValue{EVE_3, "__RAM_REG", 0x302000}, LoadedValue{EVE_2, "__REG_CMD_WRITE", 0x3020FC},
        LoadedValue{EVE_3, "__RAM_CMD", 0x308000}, LoadedValue{EVE_2, "__REG_SPI_WIDTH", 0x302188},
        LoadedValue{EVE_3, "__CMD_TEXT", 0xFFFFFF0C},
        LoadedValue{EVE_2, "__CMD_SETBITMAP", 0xFFFFFF43},
        LoadedValue{EVE_3, "__CMD_VIDEOSTARTF", 0xFFFFFF5F},
        LoadedValue{EVE_3, "__OPT_FORMAT", 0x1000}, LoadedValue{EVE_3, "__GLFORMAT", 31},
        LoadedValue{EVE_3, "__COMPRESSED_RGBA_ASTC_12x12_KHR", 0x93BD},
        LoadedValue{EVE_3, "__REG_PLAY_CONTROL", 0x30914E},
        LoadedValue{EVE_3, "__LOW_FREQ_BOUND", 58800000},
        LoadedValue{EVE_1, "__LOW_FREQ_BOUND", 47040000},
        // Left behind by the construction's EVE_1 load: a fill never removes.
        LoadedValue{EVE_2, "__REG_CYA0", 0x1024D0}, LoadedValue{EVE_3, "__RAM_PAL", 0x102000},
        LoadedValue{EVE_3, "__REG_CTOUCH_IDS", 0x10250C},
        LoadedValue{EVE_3, "__CMD_IDCT", 0xFFFFFF06},
        LoadedValue{EVE_3, "__CMD_IDCT_DELETED", 0xFFFFFF06},
        LoadedValue{EVE_3, "__CMD_CSKETCH", 0xFFFFFF35},
        LoadedValue{EVE_3, "__REG_TOUCH_RZ", 0x302120}));

// Generation 5 has no sections to load, so the number changes while the constants of the last
// known generation stay.
TEST(DisplaySettings, UnknownGenerationIsRecordedAndChangesNoConstant) {
    store().setChipGeneration(EVE_3);
    store().setChipGeneration(5);
    EXPECT_EQ(store().chipGeneration(), 5u);
    for (const ChipConstants section : chipGenerationSections(EVE_3)) {
        for (const ChipConstant& constant : section)
            ASSERT_EQ(store()[constant.name], constant.value) << constant.name;
    }
    // EVE_3 has no __RAM_PAL, so this value can only come from construction; neither later load
    // cleared the table.
    EXPECT_EQ(store()["__RAM_PAL"], 0x102000u);
}

// All panel tables hold the same names, so this case sees values overwritten; that the old entries
// really go shows when size 4 is set, in PanelSizeDeathTest.
TEST(DisplaySettings, PanelFillReplacesTheWholeTable) {
    store().setPanelSize(Size_35);
    EXPECT_EQ(store()["__DispWidth"], 320u);
    EXPECT_EQ(store()["__DispSwizzle"], 2u);
    store().setPanelSize(Size_70);
    EXPECT_EQ(store().panelSize(), Size_70);
    // The zeros matter: __DispSwizzle was 2 under Size_35, so a value kept from that load would
    // show.
    const struct {
        const char* name;
        uint32_t value;
    } size70[] = {{"__DispWidth", 800}, {"__DispHeight", 480}, {"__DispHCycle", 1056},
                  {"__DispPCLK", 2},    {"__DispSwizzle", 0},  {"__DispPCLKPol", 0},
                  {"__DispRotate", 0}};
    for (const auto& [name, value] : size70)
        EXPECT_EQ(store()[name], value) << name;
    store().setPanelSize(Size_43);
    for (const PanelParameter& parameter : panelSizeParameters(Size_43))
        EXPECT_EQ(store()[parameter.name], parameter.value) << parameter.name;
}

// Generation numbers past EVE_3 fall back to the name "EVE_1", whereas a panel size past the last
// one gives a null string.
TEST(DisplaySettings, Names) {
    const struct {
        ChipGeneration generation;
        const char* name;
    } generations[] = {{0, "EVE_1"}, {1, "EVE_2"}, {2, "EVE_3"}, {3, "EVE_1"}, {7, "EVE_1"}};
    for (const auto& [generation, name] : generations)
        EXPECT_EQ(DisplaySettings::chipGenerationName(generation), name) << generation;

    // The position in this array is the panel size's number, so the order must follow the
    // constants from 0 to 3.
    const char* const sizes[] = {"Size_35", "Size_43", "Size_50", "Size_70"};
    for (PanelSize size = 0; size < 4; ++size)
        EXPECT_EQ(DisplaySettings::panelSizeName(size), sizes[size]);
    // isNull is stricter than isEmpty: an empty but non-null QString would fail.
    EXPECT_TRUE(DisplaySettings::panelSizeName(4).isNull());
}

// ---- A name the loaded tables lack ends the program -------------------------------------------

class MissingNameDeathTest : public testing::TestWithParam<const char*> {};

// EXPECT_DEATH makes the lookup in a child process and matches its stderr against the pattern, so
// the test itself survives the abort.
TEST_P(MissingNameDeathTest, EndsWithTheAssertionReport) {
    EXPECT_DEATH(store()[GetParam()], kLookupFailureReport);
}

// Wrong case, a trailing space and __DispRotate one letter short or long show that names must
// match exactly. __REG_SPI_WIDTH and __CMD_SETBITMAP are real names, but first appear in EVE_2,
// and a new store holds EVE_1.
INSTANTIATE_TEST_SUITE_P(OnNewStore, MissingNameDeathTest,
                         testing::Values("__reg_id", "__REG_ID ", "", "__REG_SPI_WIDTH",
                                         "__CMD_SETBITMAP", "__DispRotat", "__DispRotatee"));

// Unlike an unknown generation, an unknown panel size takes the earlier parameters away, while the
// controller constants stay.
TEST(PanelSizeDeathTest, OutsideTheTablesLeavesNoPanelParameter) {
    store().setPanelSize(4);
    EXPECT_EQ(store().panelSize(), 4u);
    EXPECT_EQ(store()["__REG_ID"], 0x102400u);
    EXPECT_DEATH(store()["__DispWidth"], kLookupFailureReport);
}

} // namespace
