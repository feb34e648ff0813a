// Built against the installed package only. Without arguments: every name of every generation and
// panel size answers through the store, and a few values known here independently come out right;
// exit 0. With a name: looks it up and prints the value (an absent name stops the program).
// The headers by their directory here, by plain name in wire_client.cpp: the package offers both.
#include <eve_layer/displaysettings.h>
#include <eve_layer/displaysettings_tables.h>

#include <cstdio>
#include <iterator>

namespace {

// Walks the package's own constant tables for each generation and panel size, asks the store for
// every name in them and compares the two answers. A table and a store that share a mistake would
// agree, so values and entry counts written out here are compared as well. The store is one shared
// object that answers for the generation and size last set, so each check sets its own before
// looking anything up. Mismatches are printed and counted in failures while the run goes on to its
// end; the exit code comes from that count.
struct Expected {
    const char* name;
    uint32_t value;
};

// At least one value from every part of each table, written down here on their own.
const Expected kEve1[] = {
    {"__CMD_DLSTART", 0xFFFFFF00},
    {"__OPT_CENTER", 0x600},
    {"__ARGB4", 6},
    {"__ALWAYS", 7},
    {"__INT_CONVCOMPLETE", 0x80},
    {"__ADPCM_SAMPLES", 2},
    {"__CMD_IDCT", 0xFFFFFF06},
    {"__INCR_WRAP", 6},
    {"__CMD_CSKETCH", 0xFFFFFF35},
    {"__REG_ID", 0x102400},
    {"__RAM_PAL", 0x102000},
    {"__RAM_G_SIZE", 0x40000},
    {"__REG_TOUCH_TRANSFORM_F", 0x102530},
    {"__REG_TRACKER", 0x109000},
    {"__LOW_FREQ_BOUND", 47040000},
};
// __REG_ID is 0x302000 here and 0x102400 in kEve1, so a store still answering for the earlier
// generation is caught.
const Expected kEve2[] = {
    {"__CMD_IDCT_DELETED", 0xFFFFFF06},
    {"__CMD_SETBITMAP", 0xFFFFFF43},
    {"__OPT_SOUND", 0x20},
    {"__PALETTED8", 16},
    {"__REG_ID", 0x302000},
    {"__REG_GPIOX", 0x30209C},
    {"__REG_MEDIAFIFO_WRITE", 0x309018},
    {"__RAM_ROMSUB", 0x30A000},
    {"__CMD_CSKETCH", 0xFFFFFF35},
};
const Expected kEve3[] = {
    {"__CMD_DEPRECATED_CSKETCH", 0xFFFFFF35},
    {"__CMD_VIDEOSTARTF", 0xFFFFFF5F},
    {"__OPT_FORMAT", 0x1000},
    {"__GLFORMAT", 31},
    {"__COMPRESSED_RGBA_ASTC_12x12_KHR", 0x93BD},
    {"__ANIM_HOLD", 2},
    {"__CTOUCH_MODE_COMPATIBILITY", 1},
    {"__FLASH_STATUS_FULL", 3},
    {"__JT_RI_INT", 0x2D},
    {"__SS_QI", 0x1F},
    {"__REG_FLASH_STATUS", 0x3025F0},
    {"__REG_PLAY_CONTROL", 0x30914E},
    {"__REG_CYA1", 0x3020E4},
    {"__RAM_ERR_REPORT", 0x309800},
    {"__BANKW", 0x10},
    {"__LOW_FREQ_BOUND", 58800000},
};

struct Generation {
    ChipGeneration generation;
    unsigned entries;
    const Expected* expected;
    // Carried beside the pointer because expected does not know the length of the array it points
    // to.
    unsigned expectedCount;
};

const Generation kGenerations[] = {
    {EVE_1, 235, kEve1, std::size(kEve1)},
    {EVE_2, 280, kEve2, std::size(kEve2)},
    {EVE_3, 484, kEve3, std::size(kEve3)},
};

struct PanelExpected {
    PanelSize size;
    Expected expected;
};

const PanelExpected kPanels[] = {
    {Size_35, {"__DispSwizzle", 2}},  {Size_43, {"__DispRotate", 1}},
    {Size_43, {"__DispHSync1", 41}},  {Size_50, {"__DispHCycle", 1056}},
    {Size_70, {"__DispVOffset", 23}},
};

int failures = 0;

// Entry counts pass through here too and are printed in hex: 234 entries where 235 are wanted
// reads 0xEA against 0xEB.
void expect(const char* what, const char* name, uint32_t got, uint32_t wanted) {
    if (got == wanted)
        return;
    ++failures;
    std::fprintf(stderr, "%s: %s is 0x%X, expected 0x%X\n", what, name, unsigned(got),
                 unsigned(wanted));
}

void checkGeneration(DisplaySettings& store, const Generation& g) {
    const QString label = DisplaySettings::chipGenerationName(g.generation);
    // Kept in a local for the whole function, as constData() points into it.
    const QByteArray what = label.toUtf8();
    store.setChipGeneration(g.generation);
    unsigned entries = 0;
    for (const DisplaySettingsTables::ChipConstants section :
         DisplaySettingsTables::chipGenerationSections(g.generation)) {
        for (const DisplaySettingsTables::ChipConstant& constant : section) {
            // A name listed twice with different values fails here, since the store gives one
            // answer for it.
            expect(what.constData(), constant.name, store[constant.name], constant.value);
            ++entries;
        }
    }
    // Without the count, a table that lost entries, or an empty one, would pass the loop above.
    expect(what.constData(), "entry count", entries, g.entries);
    for (unsigned i = 0; i < g.expectedCount; ++i)
        expect(what.constData(), g.expected[i].name, store[g.expected[i].name],
               g.expected[i].value);
}

void checkPanels(DisplaySettings& store) {
    for (PanelSize size : {Size_35, Size_43, Size_50, Size_70}) {
        const QByteArray what = DisplaySettings::panelSizeName(size).toUtf8();
        store.setPanelSize(size);
        unsigned entries = 0;
        for (const DisplaySettingsTables::PanelParameter& parameter :
             DisplaySettingsTables::panelSizeParameters(size)) {
            expect(what.constData(), parameter.name, store[parameter.name], parameter.value);
            ++entries;
        }
        expect(what.constData(), "entry count", entries, 16);
        // Goes through the whole list, as a size can have more than one value: Size_43 has two.
        for (const PanelExpected& panel : kPanels) {
            if (panel.size == size)
                expect(what.constData(), panel.expected.name, store[panel.expected.name],
                       panel.expected.value);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    DisplaySettings& store = DisplaySettings::instance();
    if (argc > 1) {
        // No generation or size is set on this path, so the value comes from whatever the store
        // starts with; arguments after the first are ignored.
        std::printf("%s 0x%X\n", argv[1], unsigned(store[QString::fromUtf8(argv[1])]));
        return 0;
    }
    for (const Generation& g : kGenerations)
        checkGeneration(store, g);
    checkPanels(store);
    if (failures == 0)
        std::printf("every name of EVE_1, EVE_2, EVE_3 and the four panel sizes answered\n");
    return failures == 0 ? 0 : 1;
}
