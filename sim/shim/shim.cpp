#include "shim.h"

#include "real.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace evesim::shim {
namespace {

std::string errorName(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : std::to_string(error);
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

constexpr uint64_t settleNs = 100'000'000; // longer than any frame

void syncAtExit() {
    if (Shim* s = shim())
        s->atExit();
}

} // namespace

// Held for the length of every intercepted call: looks at the GPIO page first, and writes the
// trace lines the call produced when it ends, so that nothing is lost if the program dies
// between calls.
class Shim::Call {
  public:
    explicit Call(Shim& shim) : shim_(shim), lock_(shim.mutex_) { shim_.beginCall(); }
    ~Call() { shim_.recorder_.flush(); }

  private:
    Inside inside_;
    Shim& shim_;
    std::lock_guard<std::recursive_mutex> lock_;
};

// For the quick checks of whether a call is the shim's at all.
class Shim::Lookup {
  public:
    explicit Lookup(Shim& shim) : lock_(shim.mutex_) {}

  private:
    Inside inside_;
    std::lock_guard<std::recursive_mutex> lock_;
};

Shim::Shim() : Shim(settingsFromEnvironment([](const char* name) { return getenv(name); })) {}

Shim::Shim(const Settings& settings)
    : config_(settings.config), session_(settings.sessionDir), clock_(settings.realtime),
      recorder_(clock_, settings.tracePath, settings.recordEvents),
      spidev_(settings.config.spiBufsiz),
      // The display module pulls its chip select and power-down lines up.
      gpiomem_(uint64_t(1) << settings.config.chipSelectPin | uint64_t(1)
                                                                  << settings.config.powerDownPin) {
    setFaults(config_.faults);
    if (session_.active()) {
        // The session's time goes on from where its last program left it.
        if (std::optional<Session::Clock> c = session_.clock())
            clock_.resume(c->baseNs, c->nowNs);
        recorder_.shareWith(session_);
        pthread_atfork(nullptr, nullptr, [] {
            if (Shim* s = shim())
                s->afterFork();
        });
    }
    pictures_ = std::make_unique<Pictures>(settings.screenshotPath, settings.framesDir,
                                           [this](const std::string& line) { trace(line); });
    std::lock_guard lock(mutex_);
    for (const std::string& entry : settings.ignored)
        trace("NOTE ignored " + entry);
    recorder_.flush();
}

int Shim::fail(int error) {
    errno = error;
    return -1;
}

Model& Shim::model() {
    if (!model_) {
        model_ = std::make_unique<Model>(faults_.configure(config_.model));
        model_->advance(clock_.nowNs());
        attachSink();
        pictures_->attach(*model_);
        model_->setChipSelectLow(false);
        model_->setPowerDownLow(false);
        chipSelectLow_ = powerDownLow_ = false;
        trace("NOTE controller on " + config_.spidevPath + ", chip select GPIO " +
              std::to_string(config_.chipSelectPin) + ", power-down GPIO " +
              std::to_string(config_.powerDownPin));
        applyPins();
        // Registered once the model is built, so it runs before the statics the model set up are
        // destroyed: the program's last pin stores (the final chip-select release) are seen.
        std::atexit(syncAtExit);
    }
    return *model_;
}

bool Shim::takeBoard() {
    if (!session_.active() || session_.held())
        return true;
    std::string holder;
    if (!session_.acquire(holder)) {
        trace("NOTE the board is in use by process " + holder);
        std::fprintf(stderr,
                     "evesim: the simulated board is in use by process %s of this session; "
                     "one program at a time uses it\n",
                     holder.c_str());
        return false;
    }
    Model& m = model();
    if (std::vector<uint8_t> board = session_.board(); !board.empty()) {
        if (std::string why = m.loadState(board); !why.empty()) {
            trace("NOTE the session's board cannot be taken over, a fresh controller instead: " +
                  why);
            std::fprintf(stderr, "evesim: %s; the controller starts afresh\n", why.c_str());
        } else {
            trace("NOTE the controller as the session's last program left it");
        }
        // Both clocks go on from the later of the two: time never runs backwards.
        const uint64_t left = m.nowNs(), now = clock_.nowNs();
        if (left > now)
            clock_.forceAdvance(left - now);
        else if (now > left)
            m.advance(now - left);
        m.setChipSelectLow(false);
        m.setPowerDownLow(false);
        chipSelectLow_ = powerDownLow_ = false;
        recorder_.dropWindow();
        m.setSpiMode(spidev_.mode());
        if (std::optional<Session::Clock> c = session_.clock()) {
            pictures_->continueFrom(c->frames);
            // The GPIO block keeps its functions and levels between programs, as a Pi's does.
            if (GpioPage* gpio = gpiomem_.page())
                gpio->restore(c->gpio, *this);
        }
        applyPins();
    }
    return true;
}

void Shim::leaveBoard() {
    if (!session_.active() || !session_.held() || !model_)
        return;
    Session::Clock c{
        clock_.monotonicNs() - clock_.nowNs(), clock_.nowNs(), pictures_->frameCount(), {}};
    if (GpioPage* gpio = gpiomem_.page())
        c.gpio = gpio->kept();
    if (std::string why = session_.release(model_->saveState(), c); !why.empty()) {
        trace("NOTE the board cannot be kept for the session's next program: " + why);
        std::fprintf(stderr, "evesim: the board cannot be kept for the next program: %s\n",
                     why.c_str());
    }
}

void Shim::leaveBoardIfUnused() {
    if (files_.empty() && !gpiomem_.inUse())
        leaveBoard();
}

void Shim::attachSink() {
    // Formatting model lines costs time; only ask for them when someone reads them.
    if (!model_)
        return;
    if (recorder_.tracing() || recorder_.recording())
        model_->setTraceSink([this](const std::string& line) { recorder_.modelLine(line); });
    else
        model_->setTraceSink(nullptr);
}

void Shim::beginCall() {
    if (clock_.realtime()) {
        if (uint64_t step = clock_.followReal(); step && haveBoard())
            model_->advance(step);
    }
    if (gpiomem_.mapped() && (!session_.active() || session_.held()))
        gpiomem_.page()->sync(*this);
}

void Shim::advance(uint64_t ns) {
    if (uint64_t step = clock_.advance(ns); step && haveBoard())
        model_->advance(step);
}

// The model follows the two lines only while they are outputs; undriven, both are pulled high.
void Shim::applyPins() {
    if (!haveBoard())
        return;
    const unsigned cs = config_.chipSelectPin, pd = config_.powerDownPin;
    GpioPage* gpio = gpiomem_.page();
    bool csLow = gpio && gpio->function(cs) == 1 && !gpio->level(cs);
    bool pdLow = gpio && gpio->function(pd) == 1 && !gpio->level(pd);
    if (pdLow != powerDownLow_) {
        powerDownLow_ = pdLow;
        model_->setPowerDownLow(pdLow);
    }
    if (csLow == chipSelectLow_)
        return;
    chipSelectLow_ = csLow;
    model_->setChipSelectLow(csLow);
    recorder_.chipSelect(csLow);
}

void Shim::functionChanged(unsigned pin, unsigned function) {
    record(GpioFunctionEvent{pin, function});
}

void Shim::pinWritten(unsigned pin, bool high, unsigned function) {
    record(GpioWriteEvent{pin, high, function});
}

void Shim::levelChanged(unsigned pin, bool high, bool output) {
    if (output)
        trace("GPIO " + std::to_string(pin) + (high ? " 1" : " 0"));
    if (pin == config_.chipSelectPin || pin == config_.powerDownPin)
        applyPins();
}

Node Shim::nodeOf(const char* path) {
    Lookup scope(*this);
    if (!path)
        return Node::None;
    if (config_.spidevPath == path)
        return Node::Spidev;
    if (std::strcmp(path, gpiomemPath) == 0)
        return Node::Gpiomem;
    if (std::string_view(path).starts_with(spidevPrefix))
        return Node::OtherSpidev;
    return Node::None;
}

int Shim::open(Node node, const char* path, int flags) {
    Call scope(*this);
    if (!session_.active())
        model();
    int error = 0;
    if (node == Node::OtherSpidev)
        error = ENOENT;
    else if (!takeBoard())
        error = EBUSY;
    else if (int fault =
                 faultAt({node == Node::Spidev ? FaultPoint::SpidevOpen : FaultPoint::GpiomemOpen})
                     .error)
        error = fault;
    else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        error = EEXIST;
    else if (flags & O_DIRECTORY)
        error = ENOTDIR;

    int fd = -1;
    if (!error) {
        // A real character device behind the descriptor, so that fstat, fcntl and close behave;
        // flags that would create or truncate a file are the node's business, not /dev/null's.
        int keep = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW);
        fd = REAL(open)("/dev/null", keep, 0);
        if (fd < 0)
            error = errno;
        else
            files_[fd] = OpenFile{node, flags};
    }
    spidevOpened_ = spidevOpened_ || (fd >= 0 && node == Node::Spidev);
    trace(std::string("OPEN ") + path + " " + hex(unsigned(flags)) + " " +
          (fd >= 0 ? std::to_string(fd) : errorName(error)));
    record(OpenEvent{path, flags, fd, fd >= 0 ? 0 : error});
    return fd >= 0 ? fd : fail(error);
}

bool Shim::owns(int fd) {
    Lookup scope(*this);
    return files_.count(fd) != 0;
}

void Shim::close(int fd) {
    Call scope(*this);
    if (files_.erase(fd)) {
        record(CloseEvent{fd});
        leaveBoardIfUnused();
    }
}

// A signal a fault raises arrives as the call returns, outside the shim's own state.
int Shim::ioctl(int fd, unsigned long request, void* arg) {
    int result, signal;
    {
        Call scope(*this);
        result = ioctlInside(fd, request, arg);
        signal = pendingSignal_;
        pendingSignal_ = 0;
    }
    if (signal) {
        const int error = errno;
        raise(signal);
        errno = error;
    }
    return result;
}

int Shim::ioctlInside(int fd, unsigned long request, void* arg) {
    auto file = files_.find(fd);
    if (file == files_.end() || file->second.node != Node::Spidev) {
        record(IoctlEvent{fd, request, 0, {}, -1, ENOTTY});
        return fail(ENOTTY);
    }
    if (!takeBoard()) // a descriptor a forked child inherited while its parent holds the board
        return fail(EBUSY);
    advance(uint64_t(config_.callUs) * 1000);
    if (SpidevNode::isSetting(request))
        return spiConfigure(fd, request, arg);
    return spiMessage(fd, request, arg);
}

int Shim::spiConfigure(int fd, unsigned long request, void* arg) {
    if (!arg)
        return fail(EFAULT);
    SpidevNode::Setting setting;
    int error = spidev_.configure(request, arg, setting);
    record(IoctlEvent{fd, request, setting.value, {}, error ? -1 : 0, error});
    if (error) {
        trace(std::string("NOTE ioctl ") + setting.name + " " + std::to_string(setting.value) +
              " rejected (" + errorName(error) + ")");
        return fail(error);
    }
    trace(std::string("IOCTL ") + setting.name + " " + std::to_string(setting.value));
    if (request == SPI_IOC_WR_MODE32)
        model().setSpiMode(setting.value);
    return 0;
}

// SPI_IOC_MESSAGE(n): checked the way the spidev driver checks it, then clocked.
int Shim::spiMessage(int fd, unsigned long request, void* arg) {
    IoctlEvent event{fd, request, 0, {}, -1, 0};
    auto finish = [&](int result, int error) {
        event.result = result;
        event.error = error;
        record(std::move(event));
        return error ? fail(error) : result;
    };
    std::span<const spi_ioc_transfer> records;
    std::string why;
    int error = spidev_.checkMessage(request, arg, records, why);
    if (error == ENOTTY) {
        trace("NOTE ioctl " + hex(request) + " on " + config_.spidevPath + " rejected (ENOTTY)");
        return finish(-1, ENOTTY);
    }
    ++spiCalls_;
    if (!why.empty())
        trace("NOTE " + why);
    if (error)
        return finish(-1, error);
    if (records.empty())
        return finish(0, 0);
    const FaultSite site = faultAt({FaultPoint::SpiMessage, spiCalls_});
    pendingSignal_ = site.signal;
    if (site.error)
        return finish(-1, site.error);

    size_t total = 0;
    for (const spi_ioc_transfer& r : records) {
        const auto* tx = reinterpret_cast<const uint8_t*>(uintptr_t(r.tx_buf));
        auto* rx = reinterpret_cast<uint8_t*>(uintptr_t(r.rx_buf));
        if (site.miso < 0)
            model().transfer(tx, rx, r.len);
        else if (rx)
            std::memset(rx, site.miso, r.len);
        if (recorder_.recording()) {
            TransferRecord t{
                r.tx_buf,        r.rx_buf,    r.len,      r.speed_hz, r.delay_usecs,
                r.bits_per_word, r.cs_change, r.tx_nbits, r.rx_nbits, r.word_delay_usecs,
                r.pad,           {},          {}};
            t.tx = tx ? std::vector<uint8_t>(tx, tx + r.len) : std::vector<uint8_t>(r.len, 0);
            if (rx)
                t.rx.assign(rx, rx + r.len);
            recorder_.clocked(tx, rx, r.len);
            event.transfers.push_back(std::move(t));
        }
        advance(spidev_.transferNs(r));
        total += r.len;
    }
    return finish(int(total), 0);
}

bool Shim::ownsMapping(int fd, int flags) {
    if (flags & MAP_ANONYMOUS)
        return false;
    Lookup scope(*this);
    auto it = files_.find(fd);
    return it != files_.end() && it->second.node == Node::Gpiomem;
}

void* Shim::mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    Call scope(*this);
    MmapEvent event{0, length, prot, flags, offset, 0};
    auto file = files_.find(fd);
    int access = file != files_.end() ? file->second.flags & O_ACCMODE : O_RDONLY;
    GpiomemNode::MapResult mapped{MAP_FAILED, 0, {}};
    if (int fault = faultAt({FaultPoint::GpioMap}).error)
        mapped.error = fault;
    else
        mapped = gpiomem_.map(address, length, prot, flags, offset, access);
    if (!mapped.why.empty())
        trace("NOTE " + mapped.why);
    if (mapped.address != MAP_FAILED)
        event.address = uintptr_t(mapped.address);
    event.error = mapped.error;
    trace(std::string("NOTE mmap ") + gpiomemPath + " length=" + std::to_string(length) +
          " offset=" + hex(uint64_t(offset)) + " prot=" + hex(unsigned(prot)) +
          " flags=" + hex(unsigned(flags)) + (mapped.error ? " " + errorName(mapped.error) : ""));
    record(std::move(event));
    if (mapped.error) {
        errno = mapped.error;
        return MAP_FAILED;
    }
    return mapped.address;
}

bool Shim::ownsAddress(void* address) {
    Lookup scope(*this);
    return gpiomem_.ownsAddress(address);
}

int Shim::munmap(void* address, size_t length) {
    Call scope(*this);
    int result = gpiomem_.unmap(address, length);
    if (result == 0) {
        record(MunmapEvent{uintptr_t(address), length});
        trace("NOTE munmap " + std::string(gpiomemPath) + " length=" + std::to_string(length));
        leaveBoardIfUnused();
    }
    return result;
}

// Recorded in both modes; in virtual time the pause is the clock's advance and nothing else.
void Shim::pause(const char* call, uint64_t ns) {
    Call scope(*this);
    trace("PAUSE " + std::to_string(ns / 1000));
    record(PauseEvent{call, ns});
    advance(ns);
}

// Reading the clock costs no virtual time: how often a program (or a sanitizer's allocator, or
// the C++ runtime) reads it must not change what the model does.
uint64_t Shim::virtualNs() {
    Call scope(*this);
    return clock_.monotonicNs();
}

void Shim::tick() {
    if (!clock_.realtime() && !gpiomem_.mapped())
        return;
    Call scope(*this);
}

// The program's last pin stores are looked at, the count of transfers is left in the trace and
// the pictures asked for are finished.
void Shim::atExit() {
    Call scope(*this);
    if (spidevOpened_)
        trace("NOTE SPI_IOC_MESSAGE calls: " + std::to_string(spiCalls_));
    if (haveBoard() && pictures_->wanted()) {
        // The chip runs on after the program: a swap it asked for still shows at the next frame.
        model_->advance(clock_.forceAdvance(settleNs));
        pictures_->finish(*model_);
    }
    leaveBoard();
}

void Shim::setFaults(const std::vector<std::string>& spellings) {
    if (std::optional<std::string> bad = faults_.set(spellings)) {
        std::fprintf(stderr, "evesim test API: no fault is spelt '%s'\n", bad->c_str());
        std::abort();
    }
}

FaultSite Shim::faultAt(FaultSite site) {
    return faults_.at(site, [this](const std::string& line) { trace(line); });
}

void Shim::reset(const Config& config) {
    Call scope(*this);
    config_ = config;
    setFaults(config.faults);
    spidev_.setBufsiz(config.spiBufsiz);
    spiCalls_ = 0;
    model().reset(faults_.configure(config_.model));
    attachSink();
    // The program's pins stay as they are; the new chip sees them from the start.
    chipSelectLow_ = powerDownLow_ = false;
    recorder_.dropWindow();
    model_->setChipSelectLow(false);
    model_->setPowerDownLow(false);
    model_->setSpiMode(spidev_.mode());
    applyPins();
    recorder_.clear();
}

Config Shim::config() {
    Lookup scope(*this);
    return config_;
}

void Shim::setRecording(bool on) {
    Call scope(*this);
    recorder_.setRecording(on);
    attachSink();
}

std::vector<Event> Shim::events() {
    Call scope(*this);
    return recorder_.events();
}

void Shim::clearEvents() {
    Call scope(*this);
    recorder_.clear();
}

void Shim::peek(uint32_t address, uint8_t* out, size_t length) {
    Call scope(*this);
    model().peek(address, out, length);
}

void Shim::poke(uint32_t address, const uint8_t* data, size_t length) {
    Call scope(*this);
    model().poke(address, data, length);
}

std::optional<uint32_t> Shim::registerAddress(const std::string& name) {
    Call scope(*this);
    return model().registerAddress(name);
}

uint64_t Shim::nowNs() {
    Call scope(*this);
    return clock_.nowNs();
}

bool Shim::coprocessorFaulted() {
    Call scope(*this);
    return model().coprocessorFaulted();
}

std::vector<Model::CalibrationTap> Shim::calibrationTaps() {
    Call scope(*this);
    return model().calibrationTaps();
}

render::Image Shim::picture() {
    Call scope(*this);
    return model().picture();
}

} // namespace evesim::shim
