#pragma once

// The simulator's trace (sim/trace-format.md) as events.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TraceEvent {
    uint64_t timeUs = 0;
    std::string kind;                // SPI, HOST, CMD, CAL, FAULT, NOTE, PAUSE, GPIO, IOCTL, OPEN
    std::vector<std::string> fields; // after the keyword
    std::string text;                // the whole line
};

// One chip-select window.
struct SpiWindow {
    bool write = false;
    uint32_t address = 0;
    std::string name;
    std::vector<uint8_t> bytes; // at most the first 64
    uint32_t count = 0;         // the window's full data byte count
};

// A decoded coprocessor command: its name, key=value arguments (numbers in either base) and
// the string argument, if any.
struct CoprocessorCommand {
    std::string name;
    std::map<std::string, int64_t> args;
    std::optional<std::string> text;
};

std::vector<TraceEvent> Trace_Parse(const std::string& contents);

std::optional<SpiWindow> Trace_Spi(const TraceEvent& event);
std::optional<CoprocessorCommand> Trace_Command(const TraceEvent& event);
// Parses decimal or 0x-prefixed hexadecimal.
int64_t Trace_Number(const std::string& text);

// ---- What a run's trace shows ------------------------------------------------------------------

// The calibration's "CAL RESULT" line: the result word and the six transform registers.
struct CalibrationResult {
    uint32_t result = 0;
    std::array<uint32_t, 6> coefficients{};
};
std::optional<CalibrationResult> calibrationResult(const std::vector<TraceEvent>& trace);

// One "CAL TAP" line: the dot in the program's frame and the raw touch value reported.
struct CalibrationTap {
    int dotX = 0, dotY = 0;
    int rawX = 0, rawY = 0;
};
std::vector<CalibrationTap> calibrationTaps(const std::vector<TraceEvent>& trace);

std::vector<size_t> indexesOf(const std::vector<TraceEvent>& trace, const std::string& kind);
std::vector<CoprocessorCommand> commands(const std::vector<TraceEvent>& trace);
std::vector<std::string> textsDrawn(const std::vector<TraceEvent>& trace);
bool anyOpen(const std::vector<TraceEvent>& trace);
uint32_t littleEndian(const std::vector<uint8_t>& bytes);
