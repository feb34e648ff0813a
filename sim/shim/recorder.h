#pragma once

// What the shim says about a program's calls: the trace file (lines gathered during a call and
// written when it ends, so that nothing is lost if the program dies between calls) and, for the
// test API, the events.

#include "session.h"
#include "shim_types.h"
#include "virtual_clock.h"

#include <optional>
#include <string>
#include <vector>

namespace evesim::shim {

class Recorder {
  public:
    // `tracePath` empty: no trace.
    Recorder(const VirtualClock& clock, const std::string& tracePath, bool recording);

    bool tracing() const { return traceFd_ >= 0; }
    // The trace is the session's, shared with its other processes: each process's turn at it
    // begins with a PROCESS line.
    void shareWith(Session& session) { session_ = &session; }
    // In a forked child: a trace descriptor of its own. The lock that keeps each process's turn
    // whole belongs to the open file, which parent and child would otherwise share.
    void afterFork();
    bool recording() const { return recording_; }
    void setRecording(bool on) { recording_ = on; }

    // One line, stamped with the virtual time in microseconds.
    void trace(const std::string& line);
    void flush();

    void record(EventData data);
    std::vector<Event> events() const { return events_; }
    void clear() { events_.clear(); }

    // The controller's chip select went low or high: what goes over the wire in between is
    // one window.
    void chipSelect(bool low);
    void dropWindow() { window_.reset(); }
    // Bytes clocked while the window is open (rx null: nothing was read back).
    void clocked(const uint8_t* tx, const uint8_t* rx, size_t length);

    // A model line: traced, and recorded as an event of its own kind.
    void modelLine(const std::string& line);

  private:
    void openTrace();
    void writeOut(const std::string& text);
    // Told to evesim, which reports it when the program has ended.
    void traceFailed(int error);

    const VirtualClock& clock_;
    Session* session_ = nullptr;
    std::string tracePath_;
    int traceFd_ = -1;
    std::string pending_;
    uint64_t pendingSince_ = 0; // the time of the first line in pending_
    bool recording_;
    std::vector<Event> events_;
    std::optional<ChipSelectWindow> window_;
};

} // namespace evesim::shim
