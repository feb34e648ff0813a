#pragma once

// What the end-to-end tests read from a run beyond the trace's own helpers: the calibration
// result, the coprocessor reset, the spidev calls the trace stands for, the chip-select pin's
// level, and the settings seeded before a run.

#include "harness.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

struct CalibrationResult {
    uint32_t result = 0;
    std::array<uint32_t, 6> coefficients{};
};

inline std::optional<CalibrationResult> calibrationResult(const std::vector<TraceEvent>& trace) {
    for (const TraceEvent& e : trace) {
        if (e.kind == "CAL" && e.fields.size() == 8 && e.fields[0] == "RESULT") {
            CalibrationResult r;
            r.result = uint32_t(Trace_Number(e.fields[1]));
            for (size_t i = 0; i < 6; ++i)
                r.coefficients[i] = uint32_t(std::strtoul(e.fields[2 + i].c_str(), nullptr, 16));
            return r;
        }
    }
    return std::nullopt;
}

// The "CAL TAP" lines: each dot in the program's frame and the raw touch value reported.
struct CalibrationTap {
    int dotX = 0, dotY = 0;
    int rawX = 0, rawY = 0;
};

inline std::vector<CalibrationTap> calibrationTaps(const std::vector<TraceEvent>& trace) {
    std::vector<CalibrationTap> taps;
    for (const TraceEvent& e : trace) {
        if (e.kind != "CAL" || e.fields.size() != 6 || e.fields[0] != "TAP")
            continue;
        taps.push_back({int(Trace_Number(e.fields[2])), int(Trace_Number(e.fields[3])),
                        int(Trace_Number(e.fields[4])), int(Trace_Number(e.fields[5]))});
    }
    return taps;
}

inline std::vector<size_t> indexesOf(const std::vector<TraceEvent>& trace,
                                     const std::string& kind) {
    std::vector<size_t> found;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == kind)
            found.push_back(i);
    }
    return found;
}

inline bool anyOpen(const std::vector<TraceEvent>& trace) {
    return !indexesOf(trace, "OPEN").empty();
}

inline uint32_t littleEndian(const std::vector<uint8_t>& bytes) {
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

inline const char* const kKeys[6] = {"TransformA", "TransformB", "TransformC",
                                     "TransformD", "TransformE", "TransformF"};

inline const QByteArray kEarlierSettings = "[General]\nTransformA=11\nTransformB=22\nOwner=kept\n";

// Held in reset, both ring pointers 0, released: somewhere before the panel is given `text`.
inline bool coprocessorResetBefore(const std::vector<TraceEvent>& trace, const std::string& text) {
    std::vector<std::string> writes;
    for (const TraceEvent& e : trace) {
        auto w = Trace_Spi(e);
        if (w && w->write &&
            (w->name == "REG_CPURESET" || w->name == "REG_CMD_READ" || w->name == "REG_CMD_WRITE"))
            writes.push_back(w->name + "=" + std::to_string(littleEndian(w->bytes)));
        if (e.text.find(text) != std::string::npos)
            break;
    }
    const std::vector<std::string> reset = {"REG_CPURESET=1", "REG_CMD_READ=0", "REG_CMD_WRITE=0",
                                            "REG_CPURESET=0"};
    return std::search(writes.begin(), writes.end(), reset.begin(), reset.end()) != writes.end();
}

// The SPI_IOC_MESSAGE calls one trace line stands for: a host command is one; a window is one
// for its header and as much data as fits beside it in the driver's 4096-byte buffers (a write's
// header takes 128 bytes of the send buffer, the alignment of a record; a read's its own 4), and
// one per further 4096 bytes.
inline size_t callsOf(const TraceEvent& e) {
    if (e.kind == "HOST")
        return 1;
    std::optional<SpiWindow> w = Trace_Spi(e);
    if (!w)
        return 0;
    const size_t first = w->write ? 4096 - 128 : 4096 - 4;
    return 1 + (w->count > first ? (w->count - first + 4095) / 4096 : 0);
}

// What the shim counted, from the line it writes at exit.
inline std::optional<size_t> spiCallsNoted(const std::vector<TraceEvent>& trace) {
    const std::string prefix = "SPI_IOC_MESSAGE calls: ";
    for (const TraceEvent& e : trace) {
        const size_t at = e.text.find(prefix);
        if (e.kind == "NOTE" && at != std::string::npos)
            return std::stoul(e.text.substr(at + prefix.size()));
    }
    return std::nullopt;
}

// The chip-select pin's last level: 1 when the run ended with the bus released.
inline std::string lastChipSelectLevel(const std::vector<TraceEvent>& trace) {
    std::string level = "never driven";
    for (const TraceEvent& e : trace) {
        if (e.kind == "GPIO" && e.fields.size() == 2 && e.fields[0] == "5")
            level = e.fields[1];
    }
    return level;
}

inline bool isSpi(const TraceEvent& e, bool write, const std::string& name) {
    std::optional<SpiWindow> w = Trace_Spi(e);
    return w && w->write == write && w->name == name;
}
