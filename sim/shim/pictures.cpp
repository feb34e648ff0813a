#include "pictures.h"

#include "launcher_report.h"
#include "png_writer.h"

#include <cstdio>

namespace evesim::shim {

Pictures::Pictures(std::string screenshotPath, std::string framesDir, Trace trace)
    : screenshot_(std::move(screenshotPath)), frames_(std::move(framesDir)),
      trace_(std::move(trace)) {}

void Pictures::attach(Model& model) {
    if (wanted())
        model.setFrameSink([this](const render::Image& picture) { shown(picture); });
}

void Pictures::shown(const render::Image& picture) {
    if (!frames_.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05u.png", ++count_);
        const std::string path = frames_ + name;
        save(picture, path);
        trace_("FRAME " + std::to_string(count_) + " " + path);
    }
    // Kept up to date at every swap, so that a program that dies without exiting leaves it too.
    if (!screenshot_.empty())
        save(picture, screenshot_);
}

void Pictures::finish(Model& model) {
    if (!screenshot_.empty())
        save(model.picture(), screenshot_);
}

void Pictures::save(const render::Image& picture, const std::string& path) {
    std::string error;
    if (!render::writePng(picture, path, error)) {
        trace_("NOTE " + error);
        reportToLauncher(error);
    }
}

} // namespace evesim::shim
