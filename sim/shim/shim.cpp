// The device shim: preloaded into a program, it puts the controller model behind its spidev node
// ("/dev/spidev0.0" unless configured; any other spidev node is absent) and "/dev/gpiomem" and
// makes pauses and the monotonic clock virtual. Every other path, descriptor and call goes to
// the C library untouched. It writes nothing to the
// program's standard output or error; what it has to say goes to the trace file.

#include "eve_model.h"
#include "faults.h"
#include "gpio_page.h"
#include "launcher_report.h"
#include "own_descriptor.h"
#include "pictures.h"
#include "shim_control.h"
#include "shim_settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define EVESIM_EXPORT extern "C" __attribute__((visibility("default")))

// The fortified entry points the C library calls for open() with a constant flag argument.
extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);

namespace evesim::shim {
namespace {

constexpr const char* gpiomemPath = "/dev/gpiomem";
constexpr uint32_t busWordBits = 8;         // the only word size the BCM283x SPI master offers
constexpr uint32_t initialSpeedHz = 500000; // spidev's speed until the program sets one

// Resolved once; the next definition in lookup order is the C library's (or a sanitizer's).
#define REAL(name)                                                                                 \
    ([]() {                                                                                        \
        static const auto f = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name));        \
        return f;                                                                                  \
    }())

// OtherSpidev: a spidev node the controller is not wired to, which the board does not have.
enum class Node { None, Spidev, OtherSpidev, Gpiomem };

std::string errorName(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : std::to_string(error);
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

uint64_t toNs(const timespec& t) {
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
timespec fromNs(uint64_t ns) {
    return timespec{time_t(ns / 1000000000u), long(ns % 1000000000u)};
}
bool validTimespec(const timespec* t) {
    return t && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000;
}

bool isVirtualClock(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
           clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

uint64_t realMonotonicNs() {
    timespec t{};
    REAL(clock_gettime)(CLOCK_MONOTONIC, &t);
    return toNs(t);
}

void syncAtExit();

constexpr uint64_t settleNs = 100'000'000; // longer than any frame

// Set while this thread runs shim code. A call that arrives then (the sanitizer's allocator
// reads the clock, say) goes straight to the C library instead of re-entering the shim halfway
// through an update. Initial-exec, so that reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool insideShim = false;

class Inside {
  public:
    Inside() : outer_(insideShim) { insideShim = true; }
    ~Inside() { insideShim = outer_; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    bool outer_;
};

struct OpenFile {
    Node node = Node::None;
    int flags = 0;
};

struct Mapping {
    uintptr_t address = 0;
    size_t length = 0;
};

class Shim final : public Control, private GpioPage::Listener {
  public:
    Shim();

    Node nodeOf(const char* path);
    int open(Node node, const char* path, int flags);
    bool owns(int fd);
    void close(int fd);
    int ioctl(int fd, unsigned long request, void* arg);
    int ioctlInside(int fd, unsigned long request, void* arg);
    bool ownsMapping(int fd, int flags);
    void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset);
    bool ownsAddress(void* address);
    int munmap(void* address, size_t length);
    void pause(const char* call, uint64_t ns);
    uint64_t virtualNs();
    void tick();
    void atExit();
    bool realtime() const { return realtime_; }

    // Control, for the test API.
    void reset(const test::Config& config) override;
    test::Config config() override;
    void setRecording(bool on) override;
    std::vector<test::Event> events() override;
    void clearEvents() override;
    void peek(uint32_t address, uint8_t* out, size_t length) override;
    void poke(uint32_t address, const uint8_t* data, size_t length) override;
    std::optional<uint32_t> registerAddress(const std::string& name) override;
    uint64_t nowNs() override;
    bool coprocessorFaulted() override;
    std::vector<Model::CalibrationTap> calibrationTaps() override;
    render::Image picture() override;

  private:
    // Held for the length of every intercepted call: looks at the GPIO page first, and writes
    // the trace lines the call produced when it ends, so that nothing is lost if the program
    // dies between calls.
    class Call {
      public:
        explicit Call(Shim& shim) : shim_(shim), lock_(shim.mutex_) { shim_.beginCall(); }
        ~Call() { shim_.flushTrace(); }

      private:
        Inside inside_;
        Shim& shim_;
        std::lock_guard<std::recursive_mutex> lock_;
    };
    // For the quick checks of whether a call is the shim's at all.
    class Lookup {
      public:
        explicit Lookup(Shim& shim) : lock_(shim.mutex_) {}

      private:
        Inside inside_;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    void beginCall();
    Model& model();
    void followRealClock();
    void advance(uint64_t ns);
    void record(test::EventData data);
    void trace(const std::string& line);
    void flushTrace();
    void traceFailed(int error);
    void modelLine(const std::string& line);
    void attachSink();
    void applyPins();
    int spiMessage(int fd, unsigned long request, void* arg);
    int spiConfigure(int fd, const char* name, unsigned long request, uint32_t value);
    void setFaults(const std::vector<std::string>& spellings);
    FaultSite faultAt(FaultSite site);
    ModelConfig modelConfig() const;
    int fail(int error) {
        errno = error;
        return -1;
    }

    void functionChanged(unsigned pin, unsigned function) override;
    void pinWritten(unsigned pin, bool high, unsigned function) override;
    void levelChanged(unsigned pin, bool high, bool output) override;

    std::recursive_mutex mutex_;
    test::Config config_;
    bool realtime_ = false;
    // Built at the first use after main has started (a device node opened, the test API), not
    // while other libraries are still being initialised; the clock runs without it until then.
    std::unique_ptr<Model> model_;
    uint64_t nowNs_ = 0; // virtual time since the shim started; the model's clock follows it
    uint64_t realStartNs_ = 0;
    uint64_t clockBaseNs_ = 0;

    std::map<int, OpenFile> files_;
    uint32_t spiMode_ = 0;
    uint32_t speedHz_ = initialSpeedHz;
    bool spidevOpened_ = false;
    uint64_t spiCalls_ = 0; // SPI_IOC_MESSAGE calls since the start or the last reset
    int pendingSignal_ = 0;

    std::vector<Fault> faults_; // in the table's order
    std::vector<bool> faultTraced_;

    int pageFd_ = -1;
    volatile uint32_t* page_ = nullptr;
    std::unique_ptr<GpioPage> gpio_;
    std::atomic<bool> gpioMapped_{false};
    std::vector<Mapping> mappings_;
    bool chipSelectLow_ = false;
    bool powerDownLow_ = false;

    bool recording_ = false;
    std::vector<test::Event> events_;
    std::optional<test::ChipSelectWindow> window_;

    std::string tracePath_;
    int traceFd_ = -1;
    std::string pendingTrace_;
    std::unique_ptr<Pictures> pictures_;
};

Shim::Shim() {
    Settings settings = settingsFromEnvironment([](const char* name) { return getenv(name); });
    config_ = settings.config;
    setFaults(config_.faults);
    realtime_ = settings.realtime;
    recording_ = settings.recordEvents;
    realStartNs_ = realMonotonicNs();
    // The virtual monotonic clock starts where the real one stood, so its values look familiar.
    clockBaseNs_ = realStartNs_;
    tracePath_ = settings.tracePath;
    if (!tracePath_.empty()) {
        traceFd_ = ownDescriptor(
            REAL(open)(tracePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (traceFd_ < 0)
            traceFailed(errno);
    }

    // A file of its own, so that every mapping the program makes is one more mapping of it
    // (remapping an anonymous page with old size 0 is Linux-only; qemu-user refuses it).
    pageFd_ = ownDescriptor(memfd_create("evesim-gpio", MFD_CLOEXEC));
    void* page = MAP_FAILED;
    if (pageFd_ >= 0 && ftruncate(pageFd_, GpioPage::size) == 0)
        page = REAL(mmap)(nullptr, GpioPage::size, PROT_READ | PROT_WRITE, MAP_SHARED, pageFd_, 0);
    if (page != MAP_FAILED) {
        page_ = static_cast<volatile uint32_t*>(page);
        // The display module pulls its chip select and power-down lines up.
        gpio_ = std::make_unique<GpioPage>(page_, uint64_t(1) << config_.chipSelectPin |
                                                      uint64_t(1) << config_.powerDownPin);
    }

    pictures_ = std::make_unique<Pictures>(settings.screenshotPath, settings.framesDir,
                                           [this](const std::string& line) { trace(line); });

    std::lock_guard lock(mutex_);
    for (const std::string& entry : settings.ignored)
        trace("NOTE ignored " + entry);
    flushTrace();
}

Model& Shim::model() {
    if (!model_) {
        model_ = std::make_unique<Model>(modelConfig());
        model_->advance(nowNs_);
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

void Shim::attachSink() {
    // Formatting model lines costs time; only ask for them when someone reads them.
    if (!model_)
        return;
    if (traceFd_ >= 0 || recording_)
        model_->setTraceSink([this](const std::string& line) { modelLine(line); });
    else
        model_->setTraceSink(nullptr);
}

void Shim::beginCall() {
    if (realtime_)
        followRealClock();
    if (gpioMapped_.load(std::memory_order_relaxed))
        gpio_->sync(*this);
}

void Shim::followRealClock() {
    uint64_t elapsed = realMonotonicNs() - realStartNs_;
    if (elapsed <= nowNs_)
        return;
    uint64_t step = elapsed - nowNs_;
    nowNs_ = elapsed;
    if (model_)
        model_->advance(step);
}

// Virtual time only: in real time the clock is followed at every call instead.
void Shim::advance(uint64_t ns) {
    if (realtime_ || !ns)
        return;
    nowNs_ += ns;
    if (model_)
        model_->advance(ns);
}

void Shim::record(test::EventData data) {
    if (recording_)
        events_.push_back(test::Event{nowNs_, std::move(data)});
}

void Shim::trace(const std::string& line) {
    if (traceFd_ < 0)
        return;
    pendingTrace_ += std::to_string(nowNs_ / 1000);
    pendingTrace_ += ' ';
    pendingTrace_ += line;
    pendingTrace_ += '\n';
}

void Shim::flushTrace() {
    const char* p = pendingTrace_.data();
    size_t left = pendingTrace_.size();
    while (left > 0) {
        ssize_t n = ::write(traceFd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            traceFailed(n < 0 ? errno : EIO);
            break;
        }
        p += n;
        left -= size_t(n);
    }
    pendingTrace_.clear();
}

void Shim::traceFailed(int error) {
    reportToLauncher("cannot write the trace " + tracePath_ + ": " + std::strerror(error));
}

void Shim::modelLine(const std::string& line) {
    trace(line);
    if (!recording_)
        return;
    size_t blank = line.find(' ');
    std::string keyword = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (keyword == "HOST") {
        // "HOST 0xCC NAME 0xPP"
        char name[32] = {};
        unsigned command = 0, parameter = 0;
        if (std::sscanf(rest.c_str(), "%x %31s %x", &command, name, &parameter) == 3) {
            record(test::HostCommandEvent{uint8_t(command), uint8_t(parameter), name});
            return;
        }
    }
    record(test::ModelLineEvent{keyword, rest});
}

// The model follows the two lines only while they are outputs; undriven, both are pulled high.
void Shim::applyPins() {
    if (!model_)
        return;
    const unsigned cs = config_.chipSelectPin, pd = config_.powerDownPin;
    bool csLow = gpio_ && gpio_->function(cs) == 1 && !gpio_->level(cs);
    bool pdLow = gpio_ && gpio_->function(pd) == 1 && !gpio_->level(pd);
    if (pdLow != powerDownLow_) {
        powerDownLow_ = pdLow;
        model_->setPowerDownLow(pdLow);
    }
    if (csLow == chipSelectLow_)
        return;
    chipSelectLow_ = csLow;
    model_->setChipSelectLow(csLow);
    if (csLow) {
        if (recording_)
            window_ = test::ChipSelectWindow{nowNs_, {}, {}};
    } else if (window_) {
        record(std::move(*window_));
        window_.reset();
    }
}

void Shim::functionChanged(unsigned pin, unsigned function) {
    record(test::GpioFunctionEvent{pin, function});
}

void Shim::pinWritten(unsigned pin, bool high, unsigned function) {
    record(test::GpioWriteEvent{pin, high, function});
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
    model();
    int error = 0;
    if (node == Node::OtherSpidev)
        error = ENOENT;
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
    record(test::OpenEvent{path, flags, fd, fd >= 0 ? 0 : error});
    return fd >= 0 ? fd : fail(error);
}

bool Shim::owns(int fd) {
    Lookup scope(*this);
    return files_.count(fd) != 0;
}

void Shim::close(int fd) {
    Call scope(*this);
    if (files_.erase(fd))
        record(test::CloseEvent{fd});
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
        record(test::IoctlEvent{fd, request, 0, {}, -1, ENOTTY});
        return fail(ENOTTY);
    }
    advance(uint64_t(config_.callUs) * 1000);
    if (!arg && (request == SPI_IOC_WR_MODE32 || request == SPI_IOC_WR_BITS_PER_WORD ||
                 request == SPI_IOC_WR_MAX_SPEED_HZ))
        return fail(EFAULT);
    switch (request) {
    case SPI_IOC_WR_MODE32:
        return spiConfigure(fd, "MODE32", request, *static_cast<const uint32_t*>(arg));
    case SPI_IOC_WR_BITS_PER_WORD:
        return spiConfigure(fd, "BITS_PER_WORD", request, *static_cast<const uint8_t*>(arg));
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return spiConfigure(fd, "MAX_SPEED_HZ", request, *static_cast<const uint32_t*>(arg));
    default:
        return spiMessage(fd, request, arg);
    }
}

int Shim::spiConfigure(int fd, const char* name, unsigned long request, uint32_t value) {
    int error = 0;
    if (request == SPI_IOC_WR_MODE32 && (value & ~uint32_t(SPI_MODE_USER_MASK)))
        error = EINVAL;
    else if (request == SPI_IOC_WR_BITS_PER_WORD && value != 0 && value != busWordBits)
        error = EINVAL;
    else if (request == SPI_IOC_WR_MAX_SPEED_HZ && value == 0)
        error = EINVAL;
    record(test::IoctlEvent{fd, request, value, {}, error ? -1 : 0, error});
    if (error) {
        trace(std::string("NOTE ioctl ") + name + " " + std::to_string(value) + " rejected (" +
              errorName(error) + ")");
        return fail(error);
    }
    trace(std::string("IOCTL ") + name + " " + std::to_string(value));
    if (request == SPI_IOC_WR_MODE32) {
        spiMode_ = value;
        model().setSpiMode(value);
    } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        speedHz_ = value;
    }
    return 0;
}

// SPI_IOC_MESSAGE(n): checked the way the spidev driver checks it.
int Shim::spiMessage(int fd, unsigned long request, void* arg) {
    test::IoctlEvent event{fd, request, 0, {}, -1, 0};
    auto finish = [&](int result, int error) {
        event.result = result;
        event.error = error;
        record(std::move(event));
        return error ? fail(error) : result;
    };
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 ||
        _IOC_DIR(request) != _IOC_WRITE) {
        trace("NOTE ioctl " + hex(request) + " on " + config_.spidevPath + " rejected (ENOTTY)");
        return finish(-1, ENOTTY);
    }
    ++spiCalls_;
    size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer))
        return finish(-1, EINVAL);
    size_t count = size / sizeof(spi_ioc_transfer);
    if (count == 0)
        return finish(0, 0);
    const auto* records = static_cast<const spi_ioc_transfer*>(arg);
    // The driver copies the whole message through its buffer before anything is clocked.
    uint64_t length = 0;
    for (size_t i = 0; i < count; ++i)
        length += records[i].len;
    if (length > config_.spiBufsiz) {
        trace("NOTE SPI message of " + std::to_string(length) +
              " bytes exceeds spidev's buffer of " + std::to_string(config_.spiBufsiz) +
              " bytes: EMSGSIZE");
        return finish(-1, EMSGSIZE);
    }
    for (size_t i = 0; i < count; ++i)
        if (records[i].bits_per_word != 0 && records[i].bits_per_word != busWordBits)
            return finish(-1, EINVAL);
    const FaultSite site = faultAt({FaultPoint::SpiMessage, spiCalls_});
    pendingSignal_ = site.signal;
    if (site.error)
        return finish(-1, site.error);

    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const spi_ioc_transfer& r = records[i];
        const auto* tx = reinterpret_cast<const uint8_t*>(uintptr_t(r.tx_buf));
        auto* rx = reinterpret_cast<uint8_t*>(uintptr_t(r.rx_buf));
        if (site.miso < 0)
            model().transfer(tx, rx, r.len);
        else if (rx)
            std::memset(rx, site.miso, r.len);
        if (recording_) {
            test::TransferRecord t{
                r.tx_buf,        r.rx_buf,    r.len,      r.speed_hz, r.delay_usecs,
                r.bits_per_word, r.cs_change, r.tx_nbits, r.rx_nbits, r.word_delay_usecs,
                r.pad,           {},          {}};
            t.tx = tx ? std::vector<uint8_t>(tx, tx + r.len) : std::vector<uint8_t>(r.len, 0);
            if (rx)
                t.rx.assign(rx, rx + r.len);
            if (window_) {
                window_->tx.insert(window_->tx.end(), t.tx.begin(), t.tx.end());
                if (rx)
                    window_->rx.insert(window_->rx.end(), rx, rx + r.len);
                else
                    window_->rx.resize(window_->rx.size() + r.len, 0);
            }
            event.transfers.push_back(std::move(t));
        }
        uint64_t hz = r.speed_hz ? r.speed_hz : speedHz_;
        advance(uint64_t(r.len) * 8 * 1000000000u / hz + uint64_t(r.delay_usecs) * 1000);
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
    test::MmapEvent event{0, length, prot, flags, offset, 0};
    auto file = files_.find(fd);
    int access = file != files_.end() ? file->second.flags & O_ACCMODE : O_RDONLY;
    int mapType = flags & MAP_TYPE;
    int error = 0;
    if (int fault = faultAt({FaultPoint::GpioMap}).error) {
        error = fault;
    } else if (length == 0 || length > GpioPage::size || offset % GpioPage::size) {
        error = EINVAL;
    } else if (mapType != MAP_SHARED && mapType != MAP_SHARED_VALIDATE) {
        trace("NOTE a private mapping of /dev/gpiomem would not reach the GPIO block");
        error = EINVAL;
    } else if (access == O_WRONLY || ((prot & PROT_WRITE) && access != O_RDWR)) {
        error = EACCES;
    } else if (!page_) {
        error = ENOMEM;
    }
    void* result = MAP_FAILED;
    if (!error) {
        // Another mapping of the shim's own page: the program's stores land where the shim
        // looks, and munmap really unmaps.
        result =
            REAL(mmap)(address, GpioPage::size, prot, MAP_SHARED | (flags & MAP_FIXED), pageFd_, 0);
        if (result == MAP_FAILED)
            error = errno;
    }
    if (result != MAP_FAILED) {
        mappings_.push_back(Mapping{uintptr_t(result), GpioPage::size});
        gpioMapped_.store(true);
        event.address = uintptr_t(result);
    }
    event.error = error;
    trace(std::string("NOTE mmap ") + gpiomemPath + " length=" + std::to_string(length) +
          " offset=" + hex(uint64_t(offset)) + " prot=" + hex(unsigned(prot)) +
          " flags=" + hex(unsigned(flags)) + (error ? " " + errorName(error) : ""));
    record(std::move(event));
    if (error) {
        errno = error;
        return MAP_FAILED;
    }
    return result;
}

bool Shim::ownsAddress(void* address) {
    Lookup scope(*this);
    for (const Mapping& m : mappings_)
        if (m.address == uintptr_t(address))
            return true;
    return false;
}

int Shim::munmap(void* address, size_t length) {
    Call scope(*this);
    int result = REAL(munmap)(address, length);
    if (result == 0) {
        std::erase_if(mappings_, [&](const Mapping& m) { return m.address == uintptr_t(address); });
        record(test::MunmapEvent{uintptr_t(address), length});
        trace("NOTE munmap " + std::string(gpiomemPath) + " length=" + std::to_string(length));
    }
    return result;
}

// Recorded in both modes; in virtual time the pause is the clock's advance and nothing else.
void Shim::pause(const char* call, uint64_t ns) {
    Call scope(*this);
    trace("PAUSE " + std::to_string(ns / 1000));
    record(test::PauseEvent{call, ns});
    advance(ns);
}

// Reading the clock costs no virtual time: how often a program (or a sanitizer's allocator, or
// the C++ runtime) reads it must not change what the model does.
uint64_t Shim::virtualNs() {
    Call scope(*this);
    return clockBaseNs_ + nowNs_;
}

void Shim::tick() {
    if (!realtime_ && !gpioMapped_.load(std::memory_order_relaxed))
        return;
    Call scope(*this);
}

// The program's last pin stores are looked at, the count of transfers is left in the trace and
// the pictures asked for are finished.
void Shim::atExit() {
    Call scope(*this);
    if (spidevOpened_)
        trace("NOTE SPI_IOC_MESSAGE calls: " + std::to_string(spiCalls_));
    if (!model_ || !pictures_->wanted())
        return;
    // The chip runs on after the program: a swap it asked for still shows at the next frame.
    nowNs_ += settleNs;
    model_->advance(settleNs);
    pictures_->finish(*model_);
}

void Shim::setFaults(const std::vector<std::string>& spellings) {
    faults_.clear();
    for (const std::string& spelling : spellings) {
        std::optional<Fault> fault = parseFault(spelling);
        if (!fault) {
            std::fprintf(stderr, "evesim test API: no fault is spelt '%s'\n", spelling.c_str());
            std::abort();
        }
        faults_.push_back(std::move(*fault));
    }
    // The table's order decides which of two faults at one call wins, whatever order they came in.
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const Fault& a, const Fault& b) { return a.kind < b.kind; });
    faultTraced_.assign(faults_.size(), false);
}

// What the faults at the site make of the call, each traced when it first acts; the first that
// fails the call is the last looked at.
FaultSite Shim::faultAt(FaultSite site) {
    for (size_t i = 0; i < faults_.size() && !site.error; ++i) {
        const Fault& fault = faults_[i];
        if (fault.kind->point != site.point || !fault.kind->act)
            continue;
        const FaultSite before = site;
        fault.kind->act(fault, site);
        if (site != before && !faultTraced_[i])
            trace("FAULT " + fault.spelling);
        faultTraced_[i] = faultTraced_[i] || site != before;
    }
    return site;
}

ModelConfig Shim::modelConfig() const {
    ModelConfig model = config_.model;
    for (const Fault& fault : faults_)
        if (fault.kind->configure)
            fault.kind->configure(fault, model);
    return model;
}

void Shim::reset(const test::Config& config) {
    Call scope(*this);
    config_ = config;
    setFaults(config.faults);
    spiCalls_ = 0;
    model().reset(modelConfig());
    attachSink();
    // The program's pins stay as they are; the new chip sees them from the start.
    chipSelectLow_ = powerDownLow_ = false;
    window_.reset();
    model_->setChipSelectLow(false);
    model_->setPowerDownLow(false);
    model_->setSpiMode(spiMode_);
    applyPins();
    events_.clear();
}

test::Config Shim::config() {
    Lookup scope(*this);
    return config_;
}

void Shim::setRecording(bool on) {
    Call scope(*this);
    recording_ = on;
    attachSink();
}

std::vector<test::Event> Shim::events() {
    Call scope(*this);
    return events_;
}

void Shim::clearEvents() {
    Call scope(*this);
    events_.clear();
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
    return nowNs_;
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

// Created by the library's constructor, before main. Calls that arrive earlier, while other
// libraries (a sanitizer runtime, say) are still being initialised, go straight to the C library.
std::atomic<bool> constructed{false};
std::atomic<Shim*> instance{nullptr};
std::mutex buildMutex;

Shim* shim() {
    if (insideShim || !constructed.load(std::memory_order_relaxed))
        return nullptr;
    if (Shim* s = instance.load(std::memory_order_acquire))
        return s;
    Inside inside;
    std::lock_guard lock(buildMutex);
    // Never destroyed: calls still arrive while the process exits.
    if (!instance.load())
        instance.store(new Shim, std::memory_order_release);
    return instance.load();
}

__attribute__((constructor)) void startShim() {
    constructed.store(true);
    shim();
}

void syncAtExit() {
    if (Shim* s = instance.load())
        s->atExit();
}

int openNode(const char* path, int flags, bool* handled) {
    Shim* s = shim();
    Node node = s ? s->nodeOf(path) : Node::None;
    *handled = node != Node::None;
    if (!*handled) {
        if (s)
            s->tick();
        return 0;
    }
    return s->open(node, path, flags);
}

mode_t takeMode(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// True when the shim took the pause; false when the real one must be taken.
bool pauseVirtually(const char* call, uint64_t ns) {
    Shim* s = shim();
    if (!s)
        return false;
    s->pause(call, ns);
    return !s->realtime();
}

} // namespace
} // namespace evesim::shim

using evesim::shim::shim;
using evesim::shim::Shim;

EVESIM_EXPORT evesim::shim::Control* evesim_shim_control() {
    return shim();
}

#define OPEN_BODY(realCall)                                                                        \
    bool handled = false;                                                                          \
    int fd = evesim::shim::openNode(path, flags, &handled);                                        \
    if (handled)                                                                                   \
        return fd;                                                                                 \
    return realCall;

EVESIM_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    OPEN_BODY(REAL(open)(path, flags, mode))
}

EVESIM_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    OPEN_BODY(REAL(open64)(path, flags, mode))
}

EVESIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    OPEN_BODY(REAL(openat)(dirfd, path, flags, mode))
}

EVESIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    OPEN_BODY(REAL(openat64)(dirfd, path, flags, mode))
}

EVESIM_EXPORT int __open_2(const char* path, int flags){OPEN_BODY(REAL(__open_2)(path, flags))}

EVESIM_EXPORT int __open64_2(const char* path, int flags){OPEN_BODY(REAL(__open64_2)(path, flags))}

EVESIM_EXPORT int __openat_2(int dirfd, const char* path,
                             int flags){OPEN_BODY(REAL(__openat_2)(dirfd, path, flags))}

EVESIM_EXPORT int __openat64_2(int dirfd, const char* path,
                               int flags){OPEN_BODY(REAL(__openat64_2)(dirfd, path, flags))}

EVESIM_EXPORT int close(int fd) {
    if (Shim* s = shim()) {
        if (s->owns(fd))
            s->close(fd);
        else
            s->tick();
    }
    return REAL(close)(fd);
}

EVESIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (Shim* s = shim()) {
        if (s->owns(fd))
            return s->ioctl(fd, request, arg);
        s->tick();
    }
    return REAL(ioctl)(fd, request, arg);
}

EVESIM_EXPORT void* mmap(void* address, size_t length, int prot, int flags, int fd,
                         off_t offset) noexcept {
    if (Shim* s = shim()) {
        if (s->ownsMapping(fd, flags))
            return s->mmap(address, length, prot, flags, fd, offset);
        s->tick();
    }
    return REAL(mmap)(address, length, prot, flags, fd, offset);
}

EVESIM_EXPORT void* mmap64(void* address, size_t length, int prot, int flags, int fd,
                           off64_t offset) noexcept {
    if (Shim* s = shim()) {
        if (s->ownsMapping(fd, flags))
            return s->mmap(address, length, prot, flags, fd, offset);
        s->tick();
    }
    return REAL(mmap64)(address, length, prot, flags, fd, offset);
}

EVESIM_EXPORT int munmap(void* address, size_t length) noexcept {
    if (Shim* s = shim()) {
        if (s->ownsAddress(address))
            return s->munmap(address, length);
        s->tick();
    }
    return REAL(munmap)(address, length);
}

EVESIM_EXPORT int usleep(useconds_t us) {
    if (evesim::shim::pauseVirtually("usleep", uint64_t(us) * 1000))
        return 0;
    return REAL(usleep)(us);
}

EVESIM_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
    using namespace evesim::shim;
    if (validTimespec(request) && pauseVirtually("nanosleep", toNs(*request)))
        return 0;
    return REAL(nanosleep)(request, remaining);
}

EVESIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                                  timespec* remaining) {
    using namespace evesim::shim;
    Shim* s = shim();
    bool pausable = clock == CLOCK_MONOTONIC || clock == CLOCK_BOOTTIME ||
                    clock == CLOCK_REALTIME || clock == CLOCK_TAI;
    if (!s || !pausable || !validTimespec(request))
        return REAL(clock_nanosleep)(clock, flags, request, remaining);
    uint64_t ns = toNs(*request);
    if (flags & TIMER_ABSTIME) {
        timespec now{};
        if (isVirtualClock(clock) && !s->realtime())
            now = fromNs(s->virtualNs());
        else
            REAL(clock_gettime)(clock, &now);
        ns = ns > toNs(now) ? ns - toNs(now) : 0;
    }
    if (pauseVirtually("clock_nanosleep", ns))
        return 0;
    return REAL(clock_nanosleep)(clock, flags, request, remaining);
}

EVESIM_EXPORT int clock_gettime(clockid_t clock, timespec* time) noexcept {
    using namespace evesim::shim;
    Shim* s = shim();
    if (s && isVirtualClock(clock) && !s->realtime()) {
        *time = fromNs(s->virtualNs());
        return 0;
    }
    if (s)
        s->tick();
    return REAL(clock_gettime)(clock, time);
}
