// The interposed calls of the C library: each decides whether the call is the shim's (a
// descriptor or mapping of its nodes, a pause, the monotonic clock) and hands it on, or passes it
// to the C library untouched. The shim writes nothing to the program's standard output or error;
// what it has to say goes to the trace file.

#include "real.h"
#include "shim.h"
#include "virtual_clock.h"

#include <atomic>
#include <cstdarg>
#include <fcntl.h>
#include <mutex>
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

__attribute__((tls_model("initial-exec"))) thread_local bool insideShim = false;

namespace {

// Created by the library's constructor, before main. Calls that arrive earlier, while other
// libraries (a sanitizer runtime, say) are still being initialised, go straight to the C library.
std::atomic<bool> constructed{false};
std::atomic<Shim*> instance{nullptr};
std::mutex buildMutex;

} // namespace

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

namespace {

__attribute__((constructor)) void startShim() {
    constructed.store(true);
    shim();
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
