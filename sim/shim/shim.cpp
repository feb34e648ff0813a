#include "shim.h"

#include "real.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace evesim::shim {
namespace {

constexpr unsigned spidevMajor = 153;
// The fastest SPI clock the controllers' slave interface takes.
constexpr uint32_t controllerMaxHz = 30000000;
// gpiomem's number is given out at boot; this is a common one.
constexpr unsigned gpiomemMajor = 239;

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

// Only paths that end in one of the nodes' names are worth resolving.
bool mayNameANode(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base.starts_with("spidev") || base == "gpiomem" || base == "bufsiz";
}

// An absolute path without ".", ".." or repeated slashes, as the kernel walks it ("/.." is "/").
std::string normalize(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts)
        out.append("/").append(part);
    return out.empty() ? "/" : out;
}

// The path as seen from the root: relative ones from the working directory or `dirfd`.
std::string absolute(int dirfd, const char* path) {
    if (path[0] == '/')
        return path;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return {};
    } else {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return {};
        base[n] = 0;
    }
    return std::string(base) + "/" + path;
}

void syncAtExit() {
    if (Shim* s = shim())
        s->atExit();
}

void passTimeAtExit() {
    if (Shim* s = shim())
        s->passTime();
}

} // namespace

// Held for the length of every intercepted call: looks at the GPIO page first, and writes the
// trace lines the call produced when it ends, so that nothing is lost if the program dies
// between calls.
class Shim::Call {
  public:
    explicit Call(Shim& shim) : shim_(shim), lock_(shim.mutex_) { shim_.beginCall(); }
    ~Call() {
        shim_.recorder_.flush();
        shim_.pictures_->callEnded();
    }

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
      spidev_(settings.config.spiBufsiz, settings.config.spiAlign),
      // The display module pulls its chip select and power-down lines up.
      gpiomem_(uint64_t(1) << settings.config.chipSelectPin | uint64_t(1)
                                                                  << settings.config.powerDownPin) {
    setFaults(config_.faults);
    if (session_.active()) {
        // The session's time goes on from where its last program left it.
        if (std::optional<Session::Clock> c = session_.clock())
            clock_.resume(c->baseNs, c->nowNs);
        recorder_.shareWith(session_);
        startNs_ = clock_.nowNs();
        std::atexit(passTimeAtExit);
        pthread_atfork(nullptr, nullptr, [] {
            if (Shim* s = shim())
                s->afterFork();
        });
    }
    pictures_ = std::make_unique<Pictures>(settings.screenshotPath, settings.framesDir,
                                           [this](const std::string& line) { trace(line); });
    std::lock_guard lock(mutex_);
    wireChipSelect();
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
        model_->setSpiMode(spidev_.wireMode());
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
    std::string why;
    if (!session_.acquire(why)) {
        trace("NOTE " + why);
        std::fprintf(stderr, "evesim: %s\n", why.c_str());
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
        if (std::optional<Session::Clock> c = session_.clock()) {
            pictures_->continueFrom(c->frames);
            // The GPIO block and the spidev device keep their settings between programs, as a
            // Pi's do.
            spidev_.restoreMode(c->spiMode);
            if (GpioPage* gpio = gpiomem_.page())
                gpio->restore(c->gpio, *this);
        }
        m.setSpiMode(spidev_.wireMode());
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
    c.spiMode = spidev_.mode();
    if (std::string why = session_.release(model_->saveState(), c); !why.empty()) {
        trace("NOTE the board cannot be kept for the session's next program: " + why);
        std::fprintf(stderr, "evesim: the board cannot be kept for the next program: %s\n",
                     why.c_str());
    }
}

void Shim::passTime() {
    Call scope(*this);
    if (!model_ && clock_.nowNs() > startNs_)
        session_.passTime(clock_.monotonicNs() - clock_.nowNs(), clock_.nowNs());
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
    pictures_->running();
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

Node Shim::nodeOf(int dirfd, const char* path) {
    if (!path || !mayNameANode(path))
        return Node::None;
    Lookup scope(*this);
    auto match = [&](const std::string& p) {
        if (p == config_.spidevPath)
            return Node::Spidev;
        if (p == gpiomemPath)
            return Node::Gpiomem;
        if (p == bufsizPath)
            return Node::Bufsiz;
        if (std::string_view(p).starts_with(spidevPrefix))
            return Node::OtherSpidev;
        return Node::None;
    };
    const std::string full = absolute(dirfd, path);
    if (full.empty())
        return Node::None;
    Node node = match(normalize(full));
    if (node != Node::None)
        return node;
    // The directory may be reached through a symbolic link ("/run/dev/spidev0.0").
    const std::string_view view = full;
    const std::string directory(view.substr(0, view.rfind('/') + 1));
    char real[PATH_MAX];
    if (!realpath(directory.c_str(), real))
        return Node::None;
    return match(
        normalize(std::string(real) + "/" + std::string(view.substr(view.rfind('/') + 1))));
}

int Shim::open(Node node, const char* path, int flags) {
    Call scope(*this);
    if (node == Node::Bufsiz)
        return openBufsiz(flags);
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
            files_[fd] = std::make_shared<OpenFile>(OpenFile{node, flags});
        fileCount_.store(files_.size());
    }
    if (fd >= 0 && node == Node::Spidev) {
        spidevOpened_ = true;
        spidev_.opened();
    }
    trace(std::string("OPEN ") + path + " " + hex(unsigned(flags)) + " " +
          (fd >= 0 ? std::to_string(fd) : errorName(error)));
    record(OpenEvent{path, flags, fd, fd >= 0 ? 0 : error});
    if (fd < 0) {
        // A refused open holds nothing: the board goes to the next program as on a Pi.
        leaveBoardIfUnused();
        return fail(error);
    }
    return fd;
}

// The module parameter as sysfs shows it: read-only, the number and a newline.
int Shim::openBufsiz(int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY)
        return fail(EACCES);
    int fd = memfd_create("bufsiz", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    if (files_.count(fd))
        close(fd); // a node's descriptor the C library closed unseen

    const std::string text = std::to_string(spidev_.bufsiz()) + "\n";
    if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) {
        const int error = errno;
        REAL(close)(fd);
        return fail(error);
    }
    trace(std::string("OPEN ") + bufsizPath + " " + hex(unsigned(flags)) + " " +
          std::to_string(fd));
    return fd;
}

bool Shim::owns(int fd) {
    if (fileCount_.load(std::memory_order_relaxed) == 0)
        return false;
    Lookup scope(*this);
    return files_.count(fd) != 0;
}

std::optional<Node> Shim::nodeOfFd(int fd) {
    if (fileCount_.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    Lookup scope(*this);
    auto it = files_.find(fd);
    if (it == files_.end())
        return std::nullopt;
    return it->second->node;
}

NodeStat Shim::statOf(Node node) {
    Lookup scope(*this);
    auto gid = [](const char* name) {
        const group* g = getgrnam(name);
        return g ? unsigned(g->gr_gid) : 0u;
    };
    if (node == Node::Spidev) {
        static const unsigned spi = gid("spi");
        return {spidevMajor, spidevMinor(config_.spidevPath), spi};
    }
    static const unsigned gpio = gid("gpio");
    return {gpiomemMajor, 0, gpio};
}

int Shim::openFault(Node node) {
    Lookup scope(*this);
    if (node == Node::OtherSpidev)
        return ENOENT;
    if (node != Node::Spidev && node != Node::Gpiomem)
        return 0;
    return faults_.peek({node == Node::Spidev ? FaultPoint::SpidevOpen : FaultPoint::GpiomemOpen})
        .error;
}

void Shim::close(int fd) {
    Call scope(*this);
    auto it = files_.find(fd);
    if (it == files_.end())
        return;
    // The driver's release runs when the last descriptor of an open goes.
    if (it->second.use_count() == 1 && it->second->node == Node::Spidev)
        spidev_.closed();
    files_.erase(it);
    fileCount_.store(files_.size());
    record(CloseEvent{fd});
    leaveBoardIfUnused();
}

void Shim::duplicated(int fd, int copy) {
    Call scope(*this);
    if (files_.count(copy))
        close(copy); // dup2 and dup3 close what was there
    auto it = files_.find(fd);
    if (it == files_.end())
        return;
    files_[copy] = it->second;
    fileCount_.store(files_.size());
    trace("NOTE descriptor " + std::to_string(copy) + " is a copy of " + std::to_string(fd));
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
        Pictures::raiseFromShim(signal);
        errno = error;
    }
    return result;
}

int Shim::ioctlInside(int fd, unsigned long request, void* arg) {
    // The requests the kernel answers for every descriptor, before any driver sees them.
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC)
        return REAL(ioctl)(fd, request, arg);
    auto file = files_.find(fd);
    if (file == files_.end() || file->second->node != Node::Spidev) {
        record(IoctlEvent{fd, request, 0, {}, -1, ENOTTY});
        return fail(ENOTTY);
    }
    if (!takeBoard()) // a descriptor a forked child inherited while its parent holds the board
        return fail(EBUSY);
    advance(uint64_t(config_.callUs) * 1000);
    if (!SpidevNode::isSpidevRequest(request)) {
        trace("NOTE ioctl " + hex(request) + " on " + config_.spidevPath + " rejected (ENOTTY)");
        record(IoctlEvent{fd, request, 0, {}, -1, ENOTTY});
        return fail(ENOTTY);
    }
    if (SpidevNode::isSetting(request))
        return spiSetting(fd, request, arg);
    return spiMessage(fd, request, arg);
}

int Shim::spiSetting(int fd, unsigned long request, void* arg) {
    const SpidevNode::Setting setting = spidev_.setting(request, arg);
    record(IoctlEvent{fd, request, setting.value, {}, setting.error ? -1 : 0, setting.error});
    if (setting.error) {
        trace(std::string("NOTE ioctl ") + setting.name + " " + std::to_string(setting.value) +
              " rejected (" + errorName(setting.error) + ")");
        return fail(setting.error);
    }
    if (!setting.write)
        return 0;
    trace(std::string("IOCTL ") + setting.name + " " + std::to_string(setting.value));
    model().setSpiMode(spidev_.wireMode());
    // Setting the device up deselects it.
    driverSelect(false);
    return 0;
}

// SPI_IOC_MESSAGE(n): checked and copied in the way the spidev driver does it, then clocked.
int Shim::spiMessage(int fd, unsigned long request, void* arg) {
    IoctlEvent event{fd, request, 0, {}, -1, 0};
    SpidevNode::Message& message = message_;
    spidev_.message(request, arg, message);
    if (message.error == ENOTTY)
        trace("NOTE ioctl " + hex(request) + " on " + config_.spidevPath + " rejected (ENOTTY)");
    else
        ++spiCalls_;
    return clock(message, event);
}

ssize_t Shim::read(int fd, void* buffer, size_t count) {
    Call scope(*this);
    auto file = files_.find(fd);
    if (file == files_.end())
        return REAL(read)(fd, buffer, count); // closed by another thread meanwhile
    const int access = file->second->flags & O_ACCMODE;
    if (access != O_RDONLY && access != O_RDWR)
        return fail(EBADF);
    if (file->second->node != Node::Spidev)
        return fail(EINVAL); // gpiomem is there to be mapped
    IoctlEvent event{fd, 0, 0, {}, -1, 0};
    SpidevNode::Message& message = message_;
    spidev_.halfDuplex(0, uintptr_t(buffer), count, message);
    return clock(message, event);
}

ssize_t Shim::write(int fd, const void* buffer, size_t count) {
    Call scope(*this);
    auto file = files_.find(fd);
    if (file == files_.end())
        return REAL(write)(fd, buffer, count);
    const int access = file->second->flags & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR)
        return fail(EBADF);
    if (file->second->node != Node::Spidev)
        return fail(EINVAL);
    IoctlEvent event{fd, 0, 0, {}, -1, 0};
    SpidevNode::Message& message = message_;
    spidev_.halfDuplex(uintptr_t(buffer), 0, count, message);
    return clock(message, event);
}

// Neither node can seek: spidev says so, gpiomem has no way to.
int Shim::seek(int) {
    return fail(ESPIPE);
}

// Spidev has no positions; gpiomem, which cannot be read or written at all, says so once the
// position and the descriptor's access mode have passed, as read and write do.
ssize_t Shim::positioned(int fd, int64_t offset, bool writing) {
    if (offset < 0)
        return fail(EINVAL);
    Lookup scope(*this);
    auto file = files_.find(fd);
    if (file == files_.end())
        return fail(EBADF); // closed by another thread meanwhile
    if (file->second->node == Node::Spidev)
        return fail(ESPIPE);
    const int access = file->second->flags & O_ACCMODE;
    if (access != O_RDWR && access != (writing ? O_WRONLY : O_RDONLY))
        return fail(EBADF);
    return fail(EINVAL);
}

// The program runs as root on the board, or is in the device's group: it may read and write
// the node, not execute it.
int Shim::access(Node node, int mode) {
    const int fault = openFault(node);
    if (fault == ENOENT)
        return fail(ENOENT);
    if ((mode & X_OK) || (fault == EACCES && (mode & (R_OK | W_OK))))
        return fail(EACCES);
    return 0;
}

int Shim::clock(SpidevNode::Message& message, IoctlEvent& event) {
    auto finish = [&](int result, int error) {
        event.result = result;
        event.error = error;
        record(std::move(event));
        return error ? fail(error) : result;
    };
    if (!message.why.empty())
        trace("NOTE " + message.why);
    else if (message.error && message.error != ENOTTY)
        trace("NOTE SPI message refused (" + errorName(message.error) + ")");
    if (message.error)
        return finish(-1, message.error);
    if (message.transfers.empty())
        return finish(0, 0);
    const FaultSite site = faultAt({FaultPoint::SpiMessage, spiCalls_});
    pendingSignal_ = site.signal;
    if (site.error)
        return finish(-1, site.error);

    // The message is one select window of the driver's own chip select, split where a record
    // asks for cs_change, and left selected when the last one does.
    driverSelect(true);
    size_t total = 0;
    for (size_t i = 0; i < message.transfers.size(); ++i) {
        SpidevNode::Transfer& t = message.transfers[i];
        const spi_ioc_transfer& r = t.user;
        const uint8_t* tx = message.txOf(t);
        uint8_t* rx = message.rxOf(t);
        if (site.miso >= 0) {
            if (rx)
                std::memset(rx, site.miso, r.len);
        } else if (t.speedHz > controllerMaxHz) {
            garble(rx, r.len, t.speedHz);
        } else {
            model().transfer(tx, rx, r.len);
        }
        if (recorder_.recording()) {
            TransferRecord record{
                r.tx_buf,        r.rx_buf,    r.len,      r.speed_hz, r.delay_usecs,
                r.bits_per_word, r.cs_change, r.tx_nbits, r.rx_nbits, r.word_delay_usecs,
                r.pad,           {},          {}};
            record.tx = tx ? std::vector<uint8_t>(tx, tx + r.len) : std::vector<uint8_t>(r.len, 0);
            if (rx)
                record.rx.assign(rx, rx + r.len);
            recorder_.clocked(tx, rx, r.len);
            event.transfers.push_back(std::move(record));
        }
        advance(SpidevNode::transferNs(t));
        total += r.len;
        if (r.cs_change && i + 1 < message.transfers.size()) {
            driverSelect(false);
            driverSelect(true);
        }
    }
    if (!message.transfers.back().user.cs_change)
        driverSelect(false);
    // Copied out once the whole message has gone over the wire, as the driver does.
    for (SpidevNode::Transfer& t : message.transfers)
        if (t.user.rx_buf && !copyToProgram(t.user.rx_buf, message.rxOf(t), t.user.len))
            return finish(-1, EFAULT);
    return finish(int(total), 0);
}

// Faster than the controller's SPI slave can follow: neither side makes sense of the bits.
void Shim::garble(uint8_t* rx, size_t length, uint32_t hz) {
    if (!garbleNoted_) {
        garbleNoted_ = true;
        trace("NOTE SPI clock " + std::to_string(hz) + " Hz is beyond the controller's " +
              std::to_string(controllerMaxHz) + " Hz: data garbled");
    }
    for (size_t i = 0; rx && i < length; ++i) {
        garbleState_ = garbleState_ * 6364136223846793005u + 1442695040888963407u;
        rx[i] = uint8_t(garbleState_ >> 56);
    }
}

// The controller wired to the node's own CE line: the kernel claimed it as an output, deselected.
void Shim::wireChipSelect() {
    std::optional<unsigned> ce = driverChipSelectPin(config_.spidevPath);
    driverCs_.reset();
    driverCsLow_ = false;
    if (!ce || *ce != config_.chipSelectPin || !gpiomem_.page())
        return;
    driverCs_ = ce;
    gpiomem_.page()->drive(*ce, true, *this);
}

// SPI_NO_CS: the driver leaves the line alone. SPI_CS_HIGH does not enter into it: the line's
// polarity is the GPIO library's, active low on a Pi.
void Shim::driverSelect(bool selected) {
    if (!driverCs_ || (spidev_.mode() & SPI_NO_CS) || selected == driverCsLow_)
        return;
    driverCsLow_ = selected;
    gpiomem_.page()->drive(*driverCs_, !selected, *this);
}

bool Shim::ownsMapping(int fd, int flags) {
    if (flags & MAP_ANONYMOUS)
        return false;
    Lookup scope(*this);
    auto it = files_.find(fd);
    return it != files_.end() && it->second->node == Node::Gpiomem;
}

void* Shim::mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    Call scope(*this);
    MmapEvent event{0, length, prot, flags, offset, 0};
    auto file = files_.find(fd);
    int access = file != files_.end() ? file->second->flags & O_ACCMODE : O_RDONLY;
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
    spidev_.configure(config.spiBufsiz, config.spiAlign);
    spiCalls_ = 0;
    model().reset(faults_.configure(config_.model));
    attachSink();
    // The program's pins stay as they are; the new chip sees them from the start.
    chipSelectLow_ = powerDownLow_ = false;
    recorder_.dropWindow();
    model_->setChipSelectLow(false);
    model_->setPowerDownLow(false);
    model_->setSpiMode(spidev_.wireMode());
    wireChipSelect();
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
