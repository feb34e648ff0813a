// The detection's sequence and its identification table, against recording stand-ins for the
// controller access functions (this executable defines them, so the library's are not linked).
#include "Gpu_Hal.h"
#include "displaysettings.h"

#include <gtest/gtest.h>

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

int Gpu_Hal_InitHost() {
    recorder.record("InitHost");
    return 0;
}
void Gpu_Hal_Open(Gpu_Hal_Context_t* host) {
    recorder.record("Open", host);
}
void Gpu_Hal_PowerCycle(bool up) {
    recorder.record(up ? "PowerCycle(up)" : "PowerCycle(down)");
}
int Gpu_Hal_SetSpiWidth(Gpu_Hal_Context_t* host, uint8_t width, uint8_t dummies) {
    recorder.record("SetSpiWidth(" + std::to_string(width) + "," + std::to_string(dummies) + ")",
                    host);
    return 0;
}
void Gpu_Hal_HostCommand(uint8_t command) {
    recorder.record("HostCommand(" + hex(command) + ")");
}
void Gpu_Hal_Sleep(int milliseconds) {
    recorder.record("Sleep(" + std::to_string(milliseconds) + ")");
}
uint32_t Gpu_Hal_Read32(Gpu_Hal_Context_t* host, uint32_t address) {
    ++recorder.reads;
    recorder.record("Read32(" + hex(address) + ")", host);
    const uint32_t value = recorder.identifications.front();
    if (recorder.identifications.size() > 1)
        recorder.identifications.pop_front();
    return value;
}

namespace {

DisplaySettings& store() {
    return DisplaySettings::instance();
}

void answer(std::deque<uint32_t> identifications) {
    recorder = Recorder{};
    recorder.identifications = std::move(identifications);
}

// The detection works on one context of its own, from the opening to the last read.
void expectOneContext() {
    ASSERT_FALSE(recorder.contexts.empty());
    for (const Gpu_Hal_Context_t* host : recorder.contexts)
        EXPECT_EQ(host, recorder.contexts.front());
}

std::vector<std::string> expectedCalls(bool spiWidth, int reads) {
    std::vector<std::string> calls = {"InitHost", "Open", "PowerCycle(up)"};
    if (spiWidth)
        calls.push_back("SetSpiWidth(0,1)");
    for (const char* call :
         {"HostCommand(0x44)", "HostCommand(0x62)", "HostCommand(0x0)", "Sleep(100)"})
        calls.push_back(call);
    calls.insert(calls.end(), reads, "Read32(0xC0000)");
    return calls;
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

TEST_P(Detection, LoadsTheGenerationOrLeavesTheStore) {
    const Identification& c = GetParam();
    store().setChipGeneration(EVE_1);
    answer({c.id});
    EXPECT_EQ(store().detectChipGeneration(), c.recognised);
    EXPECT_EQ(recorder.reads, c.recognised ? 1 : 10);
    EXPECT_EQ(store().chipGeneration(), c.generation);
    EXPECT_EQ(store()["__REG_ID"], c.generation == EVE_1 ? 0x102400u : 0x302000u);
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

TEST(DetectionSequence, FirstCallSendsNoSpiWidthAndRetriesWithoutPause) {
    store().setChipGeneration(EVE_1);
    answer({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00010108});
    EXPECT_TRUE(store().detectChipGeneration());
    EXPECT_EQ(recorder.calls, expectedCalls(false, 4));
    EXPECT_EQ(store().chipGeneration(), EVE_1);
    expectOneContext();
}

TEST(DetectionSequence, AfterALaterGenerationTheSpiWidthIsResetBeforeTheHostCommands) {
    store().setChipGeneration(EVE_1);
    answer({0x00011508});
    ASSERT_TRUE(store().detectChipGeneration());
    EXPECT_EQ(recorder.calls, expectedCalls(false, 1));
    expectOneContext();

    answer({0x12345678});
    EXPECT_FALSE(store().detectChipGeneration());
    EXPECT_EQ(recorder.calls, expectedCalls(true, 10));
    EXPECT_EQ(store().chipGeneration(), EVE_3);
    EXPECT_EQ(store()["__REG_ID"], 0x302000u);
    expectOneContext();
}

} // namespace
