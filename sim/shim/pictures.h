#pragma once

// The panel's pictures that evesim was asked for: the last one shown (--screenshot) and every
// frame as it is shown (--frames).

#include "eve_model.h"

#include <functional>
#include <string>

namespace evesim::shim {

class Pictures {
  public:
    using Trace = std::function<void(const std::string& line)>;
    Pictures(std::string screenshotPath, std::string framesDir, Trace trace);

    bool wanted() const { return !screenshot_.empty() || !frames_.empty(); }
    // Has every swap of the model drawn (only when pictures are wanted).
    void attach(Model& model);
    // The panel as it is when the program ends.
    void finish(Model& model);
    // The frames saved so far; a session's next process numbers on from there.
    unsigned frameCount() const { return count_; }
    void continueFrom(unsigned frames) { count_ = frames; }

  private:
    void shown(const render::Image& picture);
    void save(const render::Image& picture, const std::string& path);

    std::string screenshot_, frames_;
    Trace trace_;
    unsigned count_ = 0;
};

} // namespace evesim::shim
