#pragma once

// The simulator's trace (sim/trace-format.md) as events, for every test that reads one: the
// end-to-end runs, the raw client, the package's wire check and the in-process tests' model lines.

#include <cstdint>
#include <filesystem>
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

// A decoded coprocessor command: where in the ring it started, its name, key=value arguments
// (numbers in either base), the string argument, if any, and the arguments as the line shows them.
struct CoprocessorCommand {
    uint32_t offset = 0;
    std::string name;
    std::map<std::string, int64_t> args;
    std::optional<std::string> text;
    std::string arguments;
};

// Lines that do not start with a time and a keyword are left out.
std::vector<TraceEvent> Trace_Parse(const std::string& contents);
// The trace a run left in a file; empty when there is none.
std::vector<TraceEvent> Trace_Read(const std::filesystem::path& path);
// A line as the model hands it over, keyword and the rest, without a time (the test API's model
// lines); its time is 0.
TraceEvent Trace_ModelLine(const std::string& keyword, const std::string& rest);
// The events of one kind, in order.
std::vector<TraceEvent> Trace_OfKind(const std::vector<TraceEvent>& events,
                                     const std::string& kind);
// The line without its time stamp: "HOST 0x44 CLKEXT 0x00".
std::string Trace_Untimed(const TraceEvent& event);

std::optional<SpiWindow> Trace_Spi(const TraceEvent& event);
std::optional<CoprocessorCommand> Trace_Command(const TraceEvent& event);
// Every coprocessor command of the trace, and the strings of its TEXT commands, in order.
std::vector<CoprocessorCommand> Trace_Commands(const std::vector<TraceEvent>& trace);
std::vector<std::string> Trace_TextsDrawn(const std::vector<TraceEvent>& trace);
// Parses decimal or 0x-prefixed hexadecimal.
int64_t Trace_Number(const std::string& text);
