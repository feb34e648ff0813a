/*
 * Turns the text of a trace into events and reads SPI windows and coprocessor commands out of
 * them. Trace_Parse splits each line into time, keyword and fields but also keeps the line whole,
 * because a string argument cannot be rebuilt from split words. Trace_Spi and Trace_Command each
 * accept one kind of event and return nothing for the others, so callers can pass them a whole
 * trace unfiltered.
 */
#include "trace.h"

#include <cstdlib>
#include <sstream>

std::vector<TraceEvent> Trace_Parse(const std::string& contents) {
    std::vector<TraceEvent> events;
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        TraceEvent event;
        event.text = line;
        // Blank lines and lines that do not start with a number and a keyword are dropped without
        // an error.
        if (!(words >> event.timeUs >> event.kind))
            continue;
        for (std::string word; words >> word;)
            event.fields.push_back(word);
        events.push_back(std::move(event));
    }
    return events;
}

int64_t Trace_Number(const std::string& text) {
    // Base 0 picks the base from the prefix: "0x10" gives 16 and "16" gives 16, but "010" is octal
    // and gives 8. Text without a number gives 0.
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
    // An ellipsis ends the listed bytes, so there can be fewer of them than the count says.
    for (size_t i = 4; i < event.fields.size() && event.fields[i] != "..."; ++i)
        window.bytes.push_back(uint8_t(std::strtoul(event.fields[i].c_str(), nullptr, 16)));
    return window;
}

std::optional<CoprocessorCommand> Trace_Command(const TraceEvent& event) {
    if (event.kind != "CMD" || event.fields.size() < 2)
        return std::nullopt;
    CoprocessorCommand command;
    command.name = event.fields[1];
    // The string argument may hold blanks, so it is taken from the line itself.
    std::string::size_type quote = event.text.find("s=\"");
    if (quote != std::string::npos) {
        std::string::size_type end = event.text.rfind('"');
        // The string starts three characters after the s and runs to the last quote on the line,
        // so quotes inside it survive. If the opening quote is the only one, the text stays unset.
        if (end > quote + 2)
            command.text = event.text.substr(quote + 3, end - quote - 3);
    }
    // Only the part before the string is searched for arguments, so a drawn text such as "x=1"
    // does not become one.
    std::istringstream words(quote == std::string::npos ? event.text : event.text.substr(0, quote));
    for (std::string word; words >> word;) {
        std::string::size_type eq = word.find('=');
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
