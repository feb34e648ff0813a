/*
 * Turns trace text into events and decodes those into SPI windows and coprocessor commands. Lines
 * from a file carry a leading time, the model's own lines do not; both end in eventOf, so the
 * decoders take either. An event keeps its whole line beside the split words, because splitting at
 * blanks would lose the spacing inside a string argument. Decoders return nullopt for events of
 * another kind or with too few fields.
 */
#include "trace.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Reads from the stream's current position, so a caller with a timed line must take the time off
// first. The time field is left to the caller.
TraceEvent eventOf(std::istringstream& words, std::string line) {
    TraceEvent event;
    event.text = std::move(line);
    words >> event.kind;
    for (std::string word; words >> word;)
        event.fields.push_back(word);
    return event;
}

} // namespace

std::vector<TraceEvent> Trace_Parse(const std::string& contents) {
    std::vector<TraceEvent> events;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        uint64_t time = 0;
        std::string kind;
        // Blank lines and lines without a leading number and a kind are skipped.
        if (!(words >> time >> kind))
            continue;
        // A second stream takes off only the time, since the check above has already consumed the
        // kind that eventOf must read.
        std::istringstream rest(line);
        rest >> time;
        TraceEvent event = eventOf(rest, line);
        event.timeUs = time;
        events.push_back(std::move(event));
    }
    return events;
}

// A file that cannot be opened gives an empty list, the same as an empty trace.
std::vector<TraceEvent> Trace_Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return Trace_Parse(contents.str());
}

TraceEvent Trace_ModelLine(const std::string& keyword, const std::string& rest) {
    const std::string line = rest.empty() ? keyword : keyword + " " + rest;
    std::istringstream words(line);
    return eventOf(words, line);
}

std::vector<TraceEvent> Trace_OfKind(const std::vector<TraceEvent>& events,
                                     const std::string& kind) {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

std::string Trace_Untimed(const TraceEvent& event) {
    const std::string::size_type at = event.text.find(event.kind);
    return at == std::string::npos ? event.text : event.text.substr(at);
}

// Base 0 follows the prefix: "0x10" is 16, "10" is 10, "010" is 8. Text that is no number gives 0.
int64_t Trace_Number(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 0);
}

std::optional<SpiWindow> Trace_Spi(const TraceEvent& event) {
    if (event.kind != "SPI" || event.fields.size() < 4)
        return std::nullopt;
    SpiWindow window;
    window.write = event.fields[0] == "W";
    window.address = uint32_t(Trace_Number(event.fields[1]));
    window.name = event.fields[2];
    window.count = uint32_t(Trace_Number(event.fields[3]));
    // Bytes are hexadecimal without needing a prefix, so "10" is 16. A "..." ends the list, so
    // bytes may hold fewer than count.
    for (size_t i = 4; i < event.fields.size() && event.fields[i] != "..."; ++i)
        window.bytes.push_back(uint8_t(std::strtoul(event.fields[i].c_str(), nullptr, 16)));
    return window;
}

std::optional<CoprocessorCommand> Trace_Command(const TraceEvent& event) {
    if (event.kind != "CMD" || event.fields.size() < 2)
        return std::nullopt;
    CoprocessorCommand command;
    command.offset = uint32_t(Trace_Number(event.fields[0]));
    command.name = event.fields[1];
    const std::string untimed = Trace_Untimed(event);
    // "CMD OFFSET NAME arguments": the arguments as written start after the name.
    const std::string::size_type nameAt = untimed.find(' ', untimed.find(' ') + 1);
    const std::string::size_type argumentsAt = untimed.find(' ', nameAt + 1);
    if (argumentsAt != std::string::npos)
        command.arguments = untimed.substr(argumentsAt + 1);
    // The string argument may hold blanks, so it is taken from the line itself.
    const std::string::size_type quote = command.arguments.find("s=\"");
    // The last quote on the line closes the string, so quotes inside it survive. For x=5 s="a b",
    // quote is 4 and end is 10, giving the 3 characters from 7. An empty string sets text to
    // empty; a lone opening quote leaves it unset.
    if (quote != std::string::npos) {
        const std::string::size_type end = command.arguments.rfind('"');
        if (end > quote + 2)
            command.text = command.arguments.substr(quote + 3, end - quote - 3);
    }
    // Only the part before the string is split, so a "w=1" inside the text does not become an
    // argument. A repeated name keeps its last value.
    std::istringstream words(quote == std::string::npos ? command.arguments
                                                        : command.arguments.substr(0, quote));
    for (std::string word; words >> word;) {
        const std::string::size_type eq = word.find('=');
        if (eq != std::string::npos && eq > 0)
            command.args[word.substr(0, eq)] = Trace_Number(word.substr(eq + 1));
    }
    return command;
}

std::vector<CoprocessorCommand> Trace_Commands(const std::vector<TraceEvent>& trace) {
    std::vector<CoprocessorCommand> found;
    for (const TraceEvent& e : trace) {
        if (auto c = Trace_Command(e))
            found.push_back(*c);
    }
    return found;
}

std::vector<std::string> Trace_TextsDrawn(const std::vector<TraceEvent>& trace) {
    std::vector<std::string> texts;
    for (const CoprocessorCommand& c : Trace_Commands(trace)) {
        if (c.name == "TEXT" && c.text)
            texts.push_back(*c.text);
    }
    return texts;
}
