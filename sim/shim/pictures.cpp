#include "pictures.h"

#include "launcher_report.h"
#include "png_writer.h"
#include "real.h"

#include <csignal>
#include <cstdio>

namespace evesim::shim {

namespace {

// The signals whose default action ends the process and that a handler can catch.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS, SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM};

Pictures* active = nullptr;
volatile sig_atomic_t deferred = 0; // a signal caught inside the shim, acted on as the call ends
// Set while the shim raises a signal itself, on the thread the signal goes to.
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t fromShim = 0;

} // namespace

Pictures::Pictures(std::string screenshotPath, std::string framesDir, Trace trace)
    : screenshot_(std::move(screenshotPath)), frames_(std::move(framesDir)),
      trace_(std::move(trace)), written_(std::chrono::steady_clock::now()) {}

Pictures::~Pictures() {
    if (active == this)
        active = nullptr;
}

void Pictures::attach(Model& model) {
    model_ = &model;
    if (!frames_.empty())
        model.setFrameSink([this](const render::Image& picture) { shown(picture); });
    if (screenshot_.empty() || active)
        return;
    active = this;
    // Only where the program left the default action; a handler of its own decides for itself.
    for (int signal : kFatalSignals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction take {};
        take.sa_handler = caught;
        take.sa_flags = SA_RESETHAND;
        sigemptyset(&take.sa_mask);
        sigaction(signal, &take, nullptr);
    }
}

void Pictures::shown(const render::Image& picture) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05u.png", ++count_);
    const std::string path = frames_ + name;
    save(picture, path);
    trace_("FRAME " + std::to_string(count_) + " " + path);
}

void Pictures::running() {
    if (screenshot_.empty() || !model_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - written_ < kScreenshotInterval)
        return;
    save(model_->picture(), screenshot_);
    written_ = std::chrono::steady_clock::now();
}

void Pictures::callEnded() {
    if (const int signal = deferred) {
        deferred = 0;
        endBy(signal);
    }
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

void Pictures::raiseFromShim(int signal) {
    fromShim = 1;
    raise(signal);
    fromShim = 0;
}

// Drawing and encoding a picture allocates, which a handler may do only where the interrupted
// code holds no lock of the C library's. Inside the shim the model may also be halfway through
// a transfer: the picture waits until the call has ended. A signal the shim raises itself comes
// as its call returns, where nothing is held. Anywhere else the program may be halfway through
// malloc: the screenshot stays as last written. The handler has reset itself, so that raising
// the signal again ends the process with it once the handler returns.
void Pictures::caught(int signal) {
    if (insideShim) {
        deferred = signal;
        return;
    }
    if (fromShim && active)
        active->endBy(signal);
    else
        raise(signal);
}

void Pictures::endBy(int signal) {
    const Inside inside; // the picture's file is the shim's own, not the program's
    if (model_)
        finish(*model_);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace evesim::shim
