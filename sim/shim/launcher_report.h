#pragma once

// How the shim tells evesim of an output it could not write (the trace, a picture): a datagram
// to a socket evesim listens on, in the abstract namespace, so that a full disk cannot stop the
// message too. evesim names the socket in EVESIM_REPORT; without it nothing is sent.

#include <string>
#include <vector>

namespace evesim::shim {

inline constexpr const char* reportVariable = "EVESIM_REPORT";

// The shim's side: sends the message once per process, whatever else fails.
void reportToLauncher(const std::string& message);

// evesim's side.
class ReportListener {
  public:
    // Binds a fresh socket; false (with errno) when it cannot.
    bool open();
    // The value for EVESIM_REPORT.
    const std::string& name() const { return name_; }
    // The messages that arrived, each once, in the order they came.
    std::vector<std::string> drain();
    ~ReportListener();

  private:
    int fd_ = -1;
    std::string name_;
};

} // namespace evesim::shim
