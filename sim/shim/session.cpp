/*
 * Lets processes take turns with one simulated board whose state lives in files of a shared
 * directory. acquire() takes a record lock without waiting, board() and clock() read what the last
 * holder left, and release() writes both back before it unlocks. passTime() borrows the lock
 * briefly just to move the clock on. held_ mirrors the lock within this process, and files are
 * replaced only while it is held.
 */
#include "session.h"

#include "real.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace evesim::shim {
namespace {

// Above the standard streams and the numbers a program is likely to pick for itself.
constexpr int kLowestFd = 100;

// An open that returns 5 is copied to 100 or the next free number and 5 is closed. If no copy can
// be made the first descriptor is used as it is, so a negative result means the open itself
// failed.
int openQuiet(const std::string& path, int flags) {
    int fd = REAL(open)(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0 || fd >= kLowestFd)
        return fd;
    // With few descriptors allowed, any above the standard streams will do.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestFd);
    if (moved < 0)
        moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return fd;
    ::close(fd);
    return moved;
}

// Appends to `out`, and may leave part of the file there when it returns false; an empty file is a
// success.
bool readAll(const std::string& path, std::vector<uint8_t>& out) {
    int fd = openQuiet(path, O_RDONLY);
    if (fd < 0)
        return false;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

// Written beside the file and renamed over it; "" or why not.
std::string replace(const std::string& path, const void* data, size_t size) {
    // The temporary name is fixed, so two writers at once would spoil each other's file: callers
    // hold the session's lock.
    const std::string temporary = path + ".new";
    int fd = openQuiet(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return "cannot write " + temporary + ": " + std::strerror(errno);
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The reason is put together first, because close and unlink may change errno.
            std::string why =
                "cannot write " + temporary + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            unlink(temporary.c_str());
            return why;
        }
        p += n;
        size -= size_t(n);
    }
    // A close that fails can be a late write error; the rename is then skipped and the old file
    // stays.
    if (::close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return why;
    }
    return "";
}

} // namespace

std::string Session::processName(pid_t pid) {
    std::vector<uint8_t> comm;
    if (!readAll("/proc/" + std::to_string(pid) + "/comm", comm) || comm.empty())
        return "?";
    std::string name(comm.begin(), comm.end());
    if (name.back() == '\n')
        name.pop_back();
    return name;
}

Session::~Session() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::optional<Session::Clock> Session::clock() const {
    std::vector<uint8_t> text;
    if (!active() || !readAll(path("clock"), text))
        return std::nullopt;
    // sscanf needs a terminated string, which the file's bytes are not.
    text.push_back(0);
    Clock c;
    unsigned long long base = 0, now = 0, latch = 0;
    uint32_t* f = c.gpio.functions;
    // The fields and their order must match writeClock(); fewer than 11 count as no clock at all.
    if (std::sscanf(reinterpret_cast<const char*>(text.data()),
                    "%llu %llu %u %x %x %x %x %x %x %llx %x", &base, &now, &c.frames, &f[0], &f[1],
                    &f[2], &f[3], &f[4], &f[5], &latch, &c.spiMode) != 11)
        return std::nullopt;
    c.baseNs = base;
    c.nowNs = now;
    c.gpio.latch = latch;
    return c;
}

// The descriptor stays open between turns, since closing any descriptor of the lock file would
// drop this process's record lock.
int Session::lockFd() {
    // A record lock belongs to the process that took it: a forked child opens its own.
    if (lockFd_ >= 0 && lockOwner_ != getpid()) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    if (lockFd_ < 0) {
        lockFd_ = openQuiet(path("lock"), O_RDWR | O_CREAT);
        lockOwner_ = getpid();
    }
    return lockFd_;
}

bool Session::acquire(std::string& why) {
    // A forked child copies held_ but not the lock, so forgetLock() has to run there before this
    // is asked.
    if (held_)
        return true;
    int fd = lockFd();
    if (fd < 0) {
        why = "the session's lock " + path("lock") + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK fails at once instead of waiting, so a second program is refused rather than hung.
    if (fcntl(fd, F_SETLK, &lock) == 0) {
        held_ = true;
        return true;
    }
    struct flock who {};
    who.l_type = F_WRLCK;
    who.l_whence = SEEK_SET;
    // The holder may have let go since the attempt; the kernel then answers F_UNLCK and no process
    // can be named.
    const std::string holder = fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK
                                   ? std::to_string(who.l_pid) + " (" + processName(who.l_pid) + ")"
                                   : "another process";
    why = "the simulated board is in use by process " + holder +
          " of this session; one program at a time uses it";
    return false;
}

std::vector<uint8_t> Session::board() const {
    std::vector<uint8_t> blob;
    // Part of a state is worse than none: a failed read gives the same empty result as a missing
    // file.
    if (!readAll(path("board"), blob))
        blob.clear();
    return blob;
}

std::string Session::release(const std::vector<uint8_t>& board, const Clock& clock) {
    if (!held_)
        return "";
    // Both files are written before the lock goes, so the next holder cannot read one old and one
    // new. The clock is written even if the board failed, and the first reason is the one
    // returned.
    std::string why = replace(path("board"), board.data(), board.size());
    if (std::string clockWhy = writeClock(clock); why.empty())
        why = clockWhy;
    unlock();
    return why;
}

void Session::passTime(uint64_t baseNs, uint64_t nowNs) {
    std::string why;
    if (held_ || !acquire(why))
        return;
    // Read again under the lock, so that the frames, pins and mode the last holder left are
    // written back unchanged.
    Clock c = clock().value_or(Clock{baseNs, 0, 0, {}, 0});
    // Time only moves forward: with 5000 in the file, a process at 3000 changes nothing and one at
    // 8000 writes 8000.
    if (nowNs > c.nowNs) {
        c.nowNs = nowNs;
        writeClock(c);
    }
    unlock();
}

void Session::unlock() {
    struct flock lock {};
    // A zero length from offset 0 means the whole file, the same range acquire() locked.
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(lockFd_, F_SETLK, &lock);
    held_ = false;
}

std::string Session::writeClock(const Clock& clock) {
    // At their widest the fields take 122 characters, and with 10 blanks, the newline and the NUL
    // 134, so the text is never cut short.
    char text[160];
    const uint32_t* f = clock.gpio.functions;
    int n = std::snprintf(text, sizeof text, "%llu %llu %u %x %x %x %x %x %x %llx %x\n",
                          static_cast<unsigned long long>(clock.baseNs),
                          static_cast<unsigned long long>(clock.nowNs), clock.frames, f[0], f[1],
                          f[2], f[3], f[4], f[5], static_cast<unsigned long long>(clock.gpio.latch),
                          clock.spiMode);
    return replace(path("clock"), text, size_t(n));
}

bool Session::traceTurn(pid_t self) {
    int fd = openQuiet(path("writer"), O_RDWR | O_CREAT);
    // When the last writer cannot be known, a repeated PROCESS line does less harm than lines
    // under the wrong process.
    if (fd < 0)
        return true;
    pid_t last = 0;
    // The file holds a bare pid_t; a new, empty one gives a short read and counts as another
    // writer.
    bool changed = pread(fd, &last, sizeof last, 0) != ssize_t(sizeof last) || last != self;
    if (changed && pwrite(fd, &self, sizeof self, 0) != ssize_t(sizeof self))
        changed = true;
    ::close(fd);
    return changed;
}

} // namespace evesim::shim
