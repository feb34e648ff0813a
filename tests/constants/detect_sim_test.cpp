// The detection against the simulated controller, through the real controller
// access code: what goes over the wire and what the store holds afterwards.
#include "Gpu_Hal.h"
#include "displaysettings.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using evesim::Chip;
namespace sim = evesim::test;

constexpr unsigned kPowerDownPin = 19;

DisplaySettings& store() {
    return DisplaySettings::instance();
}

void startModel(Chip chip, std::optional<uint32_t> chipId) {
    sim::Config config;
    config.model.chip = chip;
    config.model.chipId = chipId;
    sim::reset(config);
}

// What one detection did, in the order it happened.
struct Observed {
    int identificationReads = 0;
    std::vector<std::vector<uint8_t>> hostCommands; // the three bytes of each
    std::vector<std::vector<uint8_t>> writes;       // memory writes: address bytes, then data
    bool pauseBeforeFirstRead = false;  // any pause between the last host command and the reads
    uint64_t pausedAfterCommandsNs = 0; // all the pauses after the host commands
    bool writesBeforeHostCommands = true;
    std::vector<bool> powerDownLevels; // true = high
};

bool isIdentificationRead(const sim::ChipSelectWindow& w) {
    return w.tx.size() >= 3 && w.tx[0] == 0x0C && w.tx[1] == 0x00 && w.tx[2] == 0x00;
}

Observed observe() {
    Observed o;
    bool pausedAfterCommands = false;
    for (const sim::Event& e : sim::events()) {
        if (const auto* p = e.get<sim::PauseEvent>()) {
            if (o.hostCommands.size() == 3) {
                pausedAfterCommands = true;
                o.pausedAfterCommandsNs += p->ns;
            }
        } else if (const auto* g = e.get<sim::GpioWriteEvent>()) {
            if (g->pin == kPowerDownPin)
                o.powerDownLevels.push_back(g->high);
        } else if (const auto* w = e.get<sim::ChipSelectWindow>()) {
            if (w->tx.size() == 3) { // a host command is three bytes in a window of its own
                o.hostCommands.push_back(w->tx);
                pausedAfterCommands = false;
            } else if (isIdentificationRead(*w)) {
                if (o.identificationReads++ == 0)
                    o.pauseBeforeFirstRead = pausedAfterCommands;
            } else if (w->tx.size() >= 4 && (w->tx[0] & 0xC0) == 0x80) {
                o.writes.push_back(w->tx);
                o.writesBeforeHostCommands = o.writesBeforeHostCommands && o.hostCommands.empty();
            }
        }
    }
    return o;
}

struct Case {
    Chip chip;
    uint32_t id;
    bool recognised;
    ChipGeneration generation; // afterwards
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "id 0x" << std::hex << c.id << (c.recognised ? " selects " : " unrecognised, keeps ")
        << DisplaySettings::chipGenerationName(c.generation).toStdString();
}

class DetectionOnTheWire : public testing::TestWithParam<Case> {};

// The identification is read as soon as the controller has been woken; only a read that is not
// recognised is followed by a pause, until the pauses add up to 100 ms.
TEST_P(DetectionOnTheWire, FirstCall) {
    const Case& c = GetParam();
    startModel(c.chip, c.id);
    sim::clearEvents();
    Gpu_Hal_Context_t host{};
    EXPECT_EQ(store().detectChipGeneration(&host), c.recognised);
    EXPECT_EQ(store().chipGeneration(), c.generation);
    EXPECT_EQ(store()["__REG_ID"], c.generation == EVE_1 ? 0x102400u : 0x302000u);

    const Observed o = observe();
    EXPECT_EQ(o.hostCommands,
              (std::vector<std::vector<uint8_t>>{{0x44, 0, 0}, {0x62, 0, 0}, {0x00, 0, 0}}));
    EXPECT_FALSE(o.pauseBeforeFirstRead);
    if (c.recognised) {
        EXPECT_EQ(o.identificationReads, 1);
        EXPECT_EQ(o.pausedAfterCommandsNs, 0u);
    } else {
        EXPECT_GT(o.identificationReads, 10);
        EXPECT_GE(o.pausedAfterCommandsNs, 100'000'000u);
        EXPECT_LT(o.pausedAfterCommandsNs, 102'000'000u);
    }
    // The power cycle: low, then high again (opening may drive it high before).
    ASSERT_GE(o.powerDownLevels.size(), 2u);
    EXPECT_EQ(std::vector<bool>(o.powerDownLevels.end() - 2, o.powerDownLevels.end()),
              (std::vector<bool>{false, true}));
    EXPECT_TRUE(o.writes.empty()) << "the first call writes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Identifications, DetectionOnTheWire,
    testing::Values(
        Case{Chip::EVE_1, 0x00010008, true, EVE_1}, Case{Chip::EVE_1, 0x00010108, true, EVE_1},
        Case{Chip::EVE_2, 0x00011008, true, EVE_2}, Case{Chip::EVE_2, 0x00011308, true, EVE_2},
        Case{Chip::EVE_3, 0x00011508, true, EVE_3}, Case{Chip::EVE_3, 0x00011608, true, EVE_3},
        // The BT815 identification with its bytes reversed, and a stranger.
        Case{Chip::EVE_3, 0x08150100, false, EVE_1}, Case{Chip::EVE_1, 0x00011408, false, EVE_1}));

TEST(DetectionOnTheWire, SecondCallAfterALaterGenerationResetsTheSpiWidthFirst) {
    startModel(Chip::EVE_3, std::nullopt);
    Gpu_Hal_Context_t host{};
    ASSERT_TRUE(store().detectChipGeneration(&host));
    ASSERT_EQ(store().chipGeneration(), EVE_3);

    sim::clearEvents();
    EXPECT_TRUE(store().detectChipGeneration(&host));
    const Observed o = observe();
    const std::optional<uint32_t> spiWidth = sim::registerAddress("REG_SPI_WIDTH");
    ASSERT_TRUE(spiWidth);
    const std::vector<uint8_t> widthZero = {uint8_t(0x80 | *spiWidth >> 16),
                                            uint8_t(*spiWidth >> 8), uint8_t(*spiWidth), 0x00};
    EXPECT_EQ(o.writes, std::vector<std::vector<uint8_t>>{widthZero});
    EXPECT_TRUE(o.writesBeforeHostCommands);
    EXPECT_EQ(o.identificationReads, 1);
}

} // namespace
