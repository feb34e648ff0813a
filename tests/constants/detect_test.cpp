// The detection's pacing and its identification table, against recording stand-ins for the
// controller access functions (this executable defines them, so the library's are not linked).
#include "Gpu_Hal.h"
#include "displaysettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> calls;
    std::vector<const Gpu_Hal_Context_t*> contexts;
    std::deque<uint32_t> identifications; // answered by successive reads, the last one repeated
    int reads = 0;
    uint32_t pausedUs = 0, longestPauseUs = 0;

    void record(std::string call, const Gpu_Hal_Context_t* host = nullptr) {
        calls.push_back(std::move(call));
        if (host)
            contexts.push_back(host);
    }
} recorder;

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace

void Gpu_Hal_PowerUp(Gpu_Hal_Context_t* host) {
    recorder.record("PowerUp", host);
}
uint32_t Gpu_Hal_Read32(Gpu_Hal_Context_t* host, uint32_t address) {
    ++recorder.reads;
    recorder.record("Read32(" + hex(address) + ")", host);
    const uint32_t value = recorder.identifications.front();
    if (recorder.identifications.size() > 1)
        recorder.identifications.pop_front();
    return value;
}
// The pauses as the layer makes them: from 0.1 ms, doubling up to the longest.
void Gpu_Hal_BackoffStart(Gpu_Hal_Backoff_t* backoff, uint32_t longestUs) {
    backoff->longestUs = longestUs;
    backoff->nextUs = 100;
}
void Gpu_Hal_BackoffPause(Gpu_Hal_Backoff_t* backoff) {
    recorder.record("Pause(" + std::to_string(backoff->nextUs) + ")");
    recorder.pausedUs += backoff->nextUs;
    recorder.longestPauseUs = std::max(recorder.longestPauseUs, backoff->nextUs);
    backoff->nextUs = std::min(2 * backoff->nextUs, backoff->longestUs);
}

namespace {

DisplaySettings& store() {
    return DisplaySettings::instance();
}

void answer(std::deque<uint32_t> identifications) {
    recorder = Recorder{};
    recorder.identifications = std::move(identifications);
}

// The detection works on the caller's context, from the wake-up to the last read.
void expectTheCallersContext(const Gpu_Hal_Context_t* host) {
    ASSERT_FALSE(recorder.contexts.empty());
    for (const Gpu_Hal_Context_t* used : recorder.contexts)
        EXPECT_EQ(used, host);
}

struct Identification {
    uint32_t id;
    bool recognised;
    ChipGeneration generation; // loaded when recognised
};

void PrintTo(const Identification& c, std::ostream* os) {
    *os << hex(c.id) << (c.recognised ? " selects " : " unrecognised, keeps ")
        << DisplaySettings::chipGenerationName(c.generation).toStdString();
}

class Detection : public testing::TestWithParam<Identification> {};

// A recognised identification ends the reads at once; an unrecognised one is read again after
// each pause until the pauses add up to 100 ms, none longer than 2 ms.
TEST_P(Detection, LoadsTheGenerationOrLeavesTheStore) {
    const Identification& c = GetParam();
    store().setChipGeneration(EVE_1);
    answer({c.id});
    Gpu_Hal_Context_t host{};
    EXPECT_EQ(store().detectChipGeneration(&host), c.recognised);
    EXPECT_EQ(store().detectedChipId(), c.id);
    if (c.recognised) {
        EXPECT_EQ(recorder.reads, 1);
        EXPECT_EQ(recorder.pausedUs, 0u);
    } else {
        EXPECT_GE(recorder.pausedUs, 100000u);
        EXPECT_LT(recorder.pausedUs, 100000u + 2000u);
        EXPECT_EQ(recorder.longestPauseUs, 2000u);
    }
    EXPECT_EQ(store().chipGeneration(), c.generation);
    EXPECT_EQ(store()["__REG_ID"], c.generation == EVE_1 ? 0x102400u : 0x302000u);
    expectTheCallersContext(&host);
}

INSTANTIATE_TEST_SUITE_P(
    Identifications, Detection,
    testing::Values(
        Identification{0x00010008, true, EVE_1}, Identification{0x00010108, true, EVE_1},
        Identification{0x00011008, true, EVE_2}, Identification{0x00011108, true, EVE_2},
        Identification{0x00011208, true, EVE_2}, Identification{0x00011308, true, EVE_2},
        Identification{0x00011508, true, EVE_3}, Identification{0x00011608, true, EVE_3},
        // BT815 with its bytes reversed, an unknown family member, silence, noise.
        Identification{0x08150100, false, EVE_1}, Identification{0x00011408, false, EVE_1},
        Identification{0x00011708, false, EVE_1}, Identification{0x00000000, false, EVE_1},
        Identification{0xFFFFFFFF, false, EVE_1}));

// Whatever the number of reads: one wake-up before them, every pause after a read that was
// tested (never two pauses in a row), each pause twice the one before up to the longest, and
// nothing after the read that recognised the controller.
TEST(DetectionSequence, WakesOnceAndTestsEachReadBeforeItsPause) {
    for (size_t silent : {0u, 1u, 3u, 8u}) {
        store().setChipGeneration(EVE_1);
        std::deque<uint32_t> answers(silent, 0xFFFFFFFF);
        answers.push_back(0x00010108);
        answer(answers);
        Gpu_Hal_Context_t host{};
        EXPECT_TRUE(store().detectChipGeneration(&host)) << silent;
        const std::vector<std::string>& calls = recorder.calls;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "PowerUp") << silent;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "PowerUp"), 1) << silent;
        EXPECT_EQ(calls.back(), "Read32(0xC0000)") << silent;
        EXPECT_EQ(recorder.reads, int(silent) + 1);
        uint32_t lastPause = 0;
        for (size_t i = 1; i < calls.size(); ++i) {
            if (!calls[i].starts_with("Pause("))
                continue;
            EXPECT_EQ(calls[i - 1], "Read32(0xC0000)") << "call " << i << " of " << silent;
            const uint32_t pause = std::stoul(calls[i].substr(6));
            if (lastPause != 0) {
                EXPECT_EQ(pause, std::min(2 * lastPause, 2000u)) << "call " << i;
            }
            lastPause = pause;
        }
        EXPECT_EQ(store().chipGeneration(), EVE_1);
        expectTheCallersContext(&host);
    }
}

} // namespace
