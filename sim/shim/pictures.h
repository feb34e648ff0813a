#pragma once

// The panel's pictures that evesim was asked for: the last one shown (--screenshot) and every
// frame as it is shown (--frames).

#include "eve_model.h"

#include <chrono>
#include <functional>
#include <string>

namespace evesim::shim {

class Pictures {
  public:
    using Trace = std::function<void(const std::string& line)>;
    Pictures(std::string screenshotPath, std::string framesDir, Trace trace);
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    bool wanted() const { return !screenshot_.empty() || !frames_.empty(); }
    // Has every swap of the model drawn when frames are wanted, and the screenshot written when
    // the program is ended by a signal it does not handle itself.
    void attach(Model& model);
    // At each call into the shim: the screenshot is brought up to date when it is older than
    // kScreenshotInterval of wall-clock time, so that a program killed outright leaves a recent
    // picture too.
    void running();
    // At the end of each call into the shim: a signal that arrived during the call is acted on.
    void callEnded();
    // Raises a signal as the shim's own call returns (a fault): the handler then runs where the
    // program holds no lock, so that the screenshot can be brought up to date.
    static void raiseFromShim(int signal);
    // The panel as it is when the program ends.
    void finish(Model& model);
    // The frames saved so far; a session's next process numbers on from there.
    unsigned frameCount() const { return count_; }
    void continueFrom(unsigned frames) { count_ = frames; }

    static constexpr std::chrono::milliseconds kScreenshotInterval{250};

  private:
    void shown(const render::Image& picture);
    void save(const render::Image& picture, const std::string& path);
    static void caught(int signal);
    void endBy(int signal);

    std::string screenshot_, frames_;
    Trace trace_;
    unsigned count_ = 0;
    Model* model_ = nullptr;
    std::chrono::steady_clock::time_point written_;
};

} // namespace evesim::shim
