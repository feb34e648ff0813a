#pragma once

// The simulator's trace (sim/trace-format.md) as events.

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
// Every coprocessor command of the trace, and the strings of its TEXT commands, in order.
std::vector<CoprocessorCommand> Trace_Commands(const std::vector<TraceEvent>& trace);
std::vector<std::string> Trace_TextsDrawn(const std::vector<TraceEvent>& trace);
// Parses decimal or 0x-prefixed hexadecimal.
int64_t Trace_Number(const std::string& text);
