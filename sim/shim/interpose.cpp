// The interposed calls of the C library: each decides whether the call is the shim's (a
// descriptor or mapping of its nodes, a pause, the monotonic clock) and hands it on, or passes it
// to the C library untouched. The shim writes nothing to the program's standard output or error;
// what it has to say goes to the trace file.

#include "real.h"
#include "shim.h"
#include "virtual_clock.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

// C linkage and default visibility let the dynamic linker bind the program's calls to these
// definitions by their plain names.
#define EVESIM_EXPORT extern "C" __attribute__((visibility("default")))

// The fortified entry points the C library calls for open() with a constant flag argument.
extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);

namespace evesim::shim {

// While this is set, shim() answers null in this thread, so the calls the shim's own code makes go
// to the C library. The initial-exec model reads the flag at a fixed offset from the thread
// pointer, without a call into the dynamic linker that could allocate and so come back here.
__attribute__((tls_model("initial-exec"))) thread_local bool insideShim = false;

namespace {

// Created by the library's constructor, before main. Calls that arrive earlier, while other
// libraries (a sanitizer runtime, say) are still being initialised, go straight to the C library.
std::atomic<bool> constructed{false};
// Goes from null to the one Shim and is never changed again, so a pointer read from it stays
// valid.
std::atomic<Shim*> instance{nullptr};
std::mutex buildMutex;

} // namespace

// Null means "pass the call through", and every caller has to check for it. Once the Shim exists
// the acquire load is enough, with no lock; it pairs with the release store below, so a thread
// that sees the pointer also sees the finished object.
Shim* shim() {
    if (insideShim || !constructed.load(std::memory_order_relaxed))
        return nullptr;
    if (Shim* s = instance.load(std::memory_order_acquire))
        return s;
    // Entered before the lock: an interposed call made while the Shim is being constructed then
    // gets null, instead of locking buildMutex a second time in the same thread.
    Inside inside;
    std::lock_guard lock(buildMutex);
    // Never destroyed: calls still arrive while the process exits.
    if (!instance.load())
        instance.store(new Shim, std::memory_order_release);
    // Read again under the lock, since another thread may have built the Shim while this one
    // waited.
    return instance.load();
}

namespace {

__attribute__((constructor)) void startShim() {
    // Has to come before shim(), which answers null until this is true.
    constructed.store(true);
    shim();
}

// `handled` tells whether the result is final. When it is false, the 0 returned is only a
// placeholder and the caller must make the real call; when it is true, the result is the shim's,
// failures included.
int openNode(int dirfd, const char* path, int flags, bool* handled) {
    Shim* s = shim();
    Node node = s ? s->nodeOf(dirfd, path) : Node::None;
    *handled = node != Node::None;
    if (!*handled) {
        if (s)
            s->tick();
        return 0;
    }
    // `s` cannot be null here: without a Shim the node is None and the branch above has returned.
    return s->open(node, path, flags);
}

mode_t takeMode(int flags, va_list args) {
    // The caller passes a mode only with these flags, and reading an argument that was not passed
    // is undefined. O_TMPFILE is compared as a whole because it contains the O_DIRECTORY bit: a
    // plain bit test would take opening a directory for it.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// True when the shim took the pause; false when the real one must be taken.
bool pauseVirtually(const char* call, uint64_t ns) {
    Shim* s = shim();
    if (!s)
        return false;
    // The shim hears of the pause in both modes. In realtime mode the false returned next makes
    // the caller sleep for real as well.
    s->pause(call, ns);
    return !s->realtime();
}

int failWith(int error) {
    errno = error;
    return -1;
}

// A descriptor the C library closed where the shim could not see it (fclose inside, say) is
// given out again: it is no longer the node.
void reused(int fd) {
    // A failed open gives -1 and is skipped. Callers pass a descriptor the C library has just
    // returned, so an entry the shim still has under that number must be out of date.
    if (Shim* s = shim(); s && fd >= 0 && s->owns(fd))
        s->close(fd);
}

void copied(int fd, int copy) {
    if (copy < 0)
        return;
    // Either side can matter. If `fd` is a node's, the copy becomes one too; if only `copy` was,
    // as when dup2 puts an ordinary file over a node's descriptor, the shim has to learn that the
    // number now means something else.
    if (Shim* s = shim(); s && (s->owns(fd) || s->owns(copy)))
        s->duplicated(fd, copy);
}

// A node the shim answers for as a path (not the sysfs file, which a memory file stands for).
Node pathNode(int dirfd, const char* path) {
    Shim* s = shim();
    if (!s)
        return Node::None;
    // Bufsiz is turned into None, so stat and access on that path go on to the C library.
    Node node = s->nodeOf(dirfd, path);
    return node == Node::Bufsiz ? Node::None : node;
}

// Serves each structure with st_ field names, whatever its layout. Only type, permissions, device
// number and owner are replaced; the other fields keep what the real call filled in.
template <class Stat> void patch(Stat* st, const NodeStat& node) {
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(node.major, node.minor);
    st->st_uid = 0;
    st->st_gid = node.gid;
}
// statx has field names of its own and keeps major and minor apart, so it needs this overload and
// no makedev.
void patch(struct statx* st, const NodeStat& node) {
    st->stx_uid = 0;
    st->stx_gid = node.gid;
    st->stx_mode = S_IFCHR | 0660;
    st->stx_rdev_major = node.major;
    st->stx_rdev_minor = node.minor;
}

// The rest of what stat says of a node is /dev/null's.
int statDevNull(struct stat* st) {
    // The overload is picked by the type of the caller's buffer, which lets statNode() be written
    // once for all the forms.
    return REAL(stat)("/dev/null", st);
}
int statDevNull(struct stat64* st) {
    return REAL(stat64)("/dev/null", st);
}
int statDevNull(struct statx* st) {
    return REAL(statx)(AT_FDCWD, "/dev/null", 0, STATX_BASIC_STATS, st);
}

// What stat says of the path, when it is one of the shim's: the node's character device, or
// ENOENT for a spidev node the board does not have.
template <class Stat> bool statNode(int dirfd, const char* path, Stat* st, int* result) {
    // True means the call is answered and `result` is set; false leaves `result` and `st` alone,
    // and the caller makes the real call.
    Node node = pathNode(dirfd, path);
    if (node == Node::None)
        return false;
    // Only ENOENT hides the node. With another open fault the path still exists, so stat goes on
    // to describe it.
    if (shim()->openFault(node) == ENOENT) {
        *result = failWith(ENOENT);
        return true;
    }
    // Fetched before Inside is entered: from there on shim() would answer null, and this line
    // calls through its result.
    const NodeStat numbers = shim()->statOf(node);
    Inside inside;
    const int r = statDevNull(st);
    // If the /dev/null call fails, the buffer is not patched and the failure is handed on as it
    // is.
    if (r == 0)
        patch(st, numbers);
    *result = r;
    return true;
}

template <class Stat> void patchFdStat(int fd, Stat* st) {
    Shim* s = shim();
    if (!s)
        return;
    // A descriptor that is no node's leaves the structure as the real call filled it.
    if (std::optional<Node> node = s->nodeOfFd(fd))
        patch(st, s->statOf(*node));
}

bool accessNode(int dirfd, const char* path, int mode, int* result) {
    // Same contract as statNode(): false means the caller still has to ask the C library.
    Node node = pathNode(dirfd, path);
    if (node == Node::None)
        return false;
    *result = shim()->access(node, mode);
    return true;
}

// fopen's mode as open's flags.
int streamFlags(const char* mode) {
    // The first letter sets the base flags and the rest modify them: "r+e" starts as O_RDONLY,
    // turns into O_RDWR at '+' and gains O_CLOEXEC at 'e'. Returns -1 for any other first letter,
    // an empty mode included.
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    // Stops at a comma, which starts the C library's ",ccs=" suffix; letters inside a character
    // set name must not be read as flags. Letters not listed, such as 'b', change nothing.
    for (const char* c = mode + 1; *c && *c != ','; ++c) {
        // Only the access bits are replaced, so "w+" keeps O_CREAT and O_TRUNC and "a+" keeps
        // O_APPEND.
        if (*c == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*c == 'e')
            flags |= O_CLOEXEC;
        else if (*c == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

// True means the path was a node's, even when opening it failed; `stream` then stays null and
// fopen returns that. A null path or mode is left for the C library to deal with.
bool openStream(const char* path, const char* mode, FILE** stream) {
    Shim* s = shim();
    Node node = s && path && mode ? s->nodeOf(AT_FDCWD, path) : Node::None;
    if (node == Node::None)
        return false;
    int flags = streamFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return true;
    }
    int fd = s->open(node, path, flags);
    if (fd < 0)
        return true;
    *stream = fdopen(fd, mode);
    if (!*stream) {
        // The plain ::close is the interposed one below, so the shim drops the descriptor along
        // with the kernel. errno is saved around it because the program should see why fdopen
        // failed, not what close left behind.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return true;
}

// open and its kinds: the shim's node, or the C library's call, whose descriptor is no longer
// a node's the shim may still count.
template <class Real> int openCall(int dirfd, const char* path, int flags, Real real) {
    // `real` is a callable holding the caller's own arguments. It runs only when the path is no
    // node's, so a node's path never reaches the C library from here.
    bool handled = false;
    int fd = openNode(dirfd, path, flags, &handled);
    if (handled)
        return fd;
    fd = real();
    reused(fd);
    return fd;
}

template <class Stat, class Real>
int statPathCall(int dirfd, const char* path, Stat* st, Real real) {
    // `real` runs only for paths statNode() declines; an ENOENT it gives for a missing node is
    // final.
    if (int r = 0; statNode(dirfd, path, st, &r))
        return r;
    return real();
}

template <class Stat, class Real> int statFdCall(int fd, Stat* st, Real real) {
    // The real call goes first, unlike for a path: the descriptor is open in the kernel too, so
    // its answer fills the structure and patchFdStat() then overwrites the node's fields.
    const int r = real();
    if (r == 0)
        patchFdStat(fd, st);
    return r;
}

// fstatat and statx: an empty path with AT_EMPTY_PATH is the descriptor itself.
template <class Stat, class Real>
int statAtCall(int dirfd, const char* path, int flags, Stat* st, Real real) {
    // Without the flag an empty path goes the way of any other path. With it, `dirfd` need not be
    // a directory and may be a node's own descriptor.
    if (!*path && (flags & AT_EMPTY_PATH))
        return statFdCall(dirfd, st, real);
    return statPathCall(dirfd, path, st, real);
}

// The bodies the plain entry points share with the *_time64 ones of 32-bit programs built with a
// 64-bit time_t: `Timespec` is the form the caller uses, `real` the C library's call of that form.
template <class Real> int ioctlCall(int fd, unsigned long request, void* arg, Real real) {
    // An ioctl on a foreign descriptor still gives the shim a tick() before it goes on to the C
    // library.
    if (Shim* s = shim()) {
        if (s->owns(fd))
            return s->ioctl(fd, request, arg);
        s->tick();
    }
    return real(fd, request, arg);
}

template <class Real> int fcntlCall(int fd, int command, void* arg, Real real) {
    // The copy's number is known only once the real call has returned, so the shim is told
    // afterwards. `arg` is forwarded for every command, whether it holds a pointer or a number
    // such as F_DUPFD's lowest descriptor.
    int result = real(fd, command, arg);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC)
        copied(fd, result);
    return result;
}

template <class Timespec, class Real>
int nanosleepCall(const Timespec* request, Timespec* remaining, Real real) {
    // An invalid time is not converted but goes to the C library, which reports the error. After a
    // virtual pause `remaining` is left unwritten, as it has a meaning only for an interrupted
    // sleep.
    if (validTimespec(request) && pauseVirtually("nanosleep", toNs(*request)))
        return 0;
    return real(request, remaining);
}

template <class Timespec, class Real, class RealGettime>
int clockNanosleepCall(clockid_t clock, int flags, const Timespec* request, Timespec* remaining,
                       Real real, RealGettime realGettime) {
    Shim* s = shim();
    // Other clocks, such as those counting CPU time, do not advance with a pause and are left to
    // the C library.
    bool pausable = clock == CLOCK_MONOTONIC || clock == CLOCK_BOOTTIME ||
                    clock == CLOCK_REALTIME || clock == CLOCK_TAI;
    if (!s || !pausable || !validTimespec(request))
        return real(clock, flags, request, remaining);
    uint64_t ns = toNs(*request);
    // An absolute deadline is turned into the time still to go, measured on the clock the program
    // reads: the virtual time where that stands in for the clock, the real one otherwise.
    if (flags & TIMER_ABSTIME) {
        Timespec now{};
        if (isVirtualClock(clock) && !s->realtime())
            now = fromNs<Timespec>(s->virtualNs());
        else
            realGettime(clock, &now);
        // With the deadline at 5.000 s and the clock at 4.998 s, 2,000,000 ns remain. A deadline
        // already past gives 0; the unsigned subtraction would otherwise wrap into a pause of
        // centuries.
        ns = ns > toNs(now) ? ns - toNs(now) : 0;
    }
    if (pauseVirtually("clock_nanosleep", ns))
        return 0;
    // The real call gets the original flags and request, so in realtime mode an absolute deadline
    // is still kept by the kernel, not by the difference worked out above.
    return real(clock, flags, request, remaining);
}

template <class Timespec, class Real>
int clockGettimeCall(clockid_t clock, Timespec* time, Real real) {
    Shim* s = shim();
    // Virtual time is answered without a tick(). In realtime mode, or for any other clock, the
    // shim is ticked and the C library gives the time.
    if (s && isVirtualClock(clock) && !s->realtime()) {
        *time = fromNs<Timespec>(s->virtualNs());
        return 0;
    }
    if (s)
        s->tick();
    return real(clock, time);
}

} // namespace
} // namespace evesim::shim

using evesim::shim::shim;
using evesim::shim::Shim;

// Exported under a plain C name so that it can be looked up by that name. Null whenever shim() is,
// for example before the library's constructor has run.
EVESIM_EXPORT evesim::shim::Control* evesim_shim_control() {
    return shim();
}

EVESIM_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // Gives 0 when the flags call for no mode; passing that on is harmless, since open then
    // ignores it.
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    return evesim::shim::openCall(AT_FDCWD, path, flags,
                                  [&] { return REAL(open)(path, flags, mode); });
}

EVESIM_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    return evesim::shim::openCall(AT_FDCWD, path, flags,
                                  [&] { return REAL(open64)(path, flags, mode); });
}

EVESIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    // `dirfd` goes along with the path, so the shim can also recognise a node named relative to a
    // directory.
    return evesim::shim::openCall(dirfd, path, flags,
                                  [&] { return REAL(openat)(dirfd, path, flags, mode); });
}

EVESIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = evesim::shim::takeMode(flags, args);
    va_end(args);
    return evesim::shim::openCall(dirfd, path, flags,
                                  [&] { return REAL(openat64)(dirfd, path, flags, mode); });
}

EVESIM_EXPORT int __open_2(const char* path, int flags) {
    // This form has no mode argument, so there is nothing to take from a variable list and two
    // arguments are forwarded.
    return evesim::shim::openCall(AT_FDCWD, path, flags,
                                  [&] { return REAL(__open_2)(path, flags); });
}

EVESIM_EXPORT int __open64_2(const char* path, int flags) {
    return evesim::shim::openCall(AT_FDCWD, path, flags,
                                  [&] { return REAL(__open64_2)(path, flags); });
}

EVESIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return evesim::shim::openCall(dirfd, path, flags,
                                  [&] { return REAL(__openat_2)(dirfd, path, flags); });
}

EVESIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return evesim::shim::openCall(dirfd, path, flags,
                                  [&] { return REAL(__openat64_2)(dirfd, path, flags); });
}

EVESIM_EXPORT int close(int fd) {
    // The shim is told before the real close. Afterwards the kernel may give the same number to
    // another thread's open at once, and the shim would then drop a descriptor that had just
    // become valid.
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
    // Read as a pointer whatever the request; the shim or the C library interprets it according to
    // `request`.
    void* arg = va_arg(args, void*);
    va_end(args);
    return evesim::shim::ioctlCall(fd, request, arg, REAL(ioctl));
}

// ---- The nodes as files ---------------------------------------------------------------------

EVESIM_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    // A read of any other descriptor passes without a tick(), unlike close and ioctl; the same
    // holds for the file calls down to pwrite64.
    if (Shim* s = shim(); s && s->owns(fd))
        return s->read(fd, buffer, count);
    return REAL(read)(fd, buffer, count);
}

EVESIM_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
    if (Shim* s = shim(); s && s->owns(fd))
        return s->write(fd, buffer, count);
    return REAL(write)(fd, buffer, count);
}

EVESIM_EXPORT off_t lseek(int fd, off_t offset, int whence) noexcept {
    // Neither offset nor whence is handed on, so the shim's answer for a node cannot depend on
    // them.
    if (Shim* s = shim(); s && s->owns(fd))
        return s->seek(fd);
    return REAL(lseek)(fd, offset, whence);
}

EVESIM_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
    if (Shim* s = shim(); s && s->owns(fd))
        return s->seek(fd);
    return REAL(lseek64)(fd, offset, whence);
}

EVESIM_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    // The buffer and count are not handed on, so a positioned read moves no data for a node. The
    // last argument tells the shim whether the call was a write.
    if (Shim* s = shim(); s && s->owns(fd))
        return s->positioned(fd, offset, false);
    return REAL(pread)(fd, buffer, count, offset);
}

EVESIM_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (Shim* s = shim(); s && s->owns(fd))
        return s->positioned(fd, offset, false);
    return REAL(pread64)(fd, buffer, count, offset);
}

EVESIM_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    // Same path as pread, with true marking the write; the program's buffer is not looked at here
    // either.
    if (Shim* s = shim(); s && s->owns(fd))
        return s->positioned(fd, offset, true);
    return REAL(pwrite)(fd, buffer, count, offset);
}

EVESIM_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (Shim* s = shim(); s && s->owns(fd))
        return s->positioned(fd, offset, true);
    return REAL(pwrite64)(fd, buffer, count, offset);
}

EVESIM_EXPORT int dup(int fd) noexcept {
    int copy = REAL(dup)(fd);
    // Called after a failure too: copied() ignores a negative result.
    evesim::shim::copied(fd, copy);
    return copy;
}

EVESIM_EXPORT int dup2(int fd, int target) noexcept {
    int copy = REAL(dup2)(fd, target);
    // With equal numbers dup2 leaves the descriptor as it is, so there is no copy to record. dup3
    // needs no such test, because it fails on equal numbers and copied() skips the -1.
    if (fd != target)
        evesim::shim::copied(fd, copy);
    return copy;
}

EVESIM_EXPORT int dup3(int fd, int target, int flags) noexcept {
    int copy = REAL(dup3)(fd, target, flags);
    evesim::shim::copied(fd, copy);
    return copy;
}

EVESIM_EXPORT int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    return evesim::shim::fcntlCall(fd, command, arg, REAL(fcntl));
}

EVESIM_EXPORT int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    return evesim::shim::fcntlCall(fd, command, arg, REAL(fcntl64));
}

// fopen opens inside the C library and fclose closes there, where the shim cannot see it.
EVESIM_EXPORT FILE* fopen(const char* path, const char* mode) {
    // `f` is still null when the node could not be opened, and that null is the right answer for
    // fopen; the real fopen must not then try the same path.
    if (FILE* f = nullptr; evesim::shim::openStream(path, mode, &f))
        return f;
    return REAL(fopen)(path, mode);
}

EVESIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (FILE* f = nullptr; evesim::shim::openStream(path, mode, &f))
        return f;
    return REAL(fopen64)(path, mode);
}

EVESIM_EXPORT int fclose(FILE* stream) {
    if (Shim* s = shim(); s && stream) {
        // The number is taken while the stream still exists; after the real fclose neither it nor
        // the stream may be used.
        if (int fd = fileno(stream); s->owns(fd))
            s->close(fd);
    }
    return REAL(fclose)(stream);
}

EVESIM_EXPORT int stat(const char* path, struct stat* st) noexcept {
    return evesim::shim::statPathCall(AT_FDCWD, path, st, [&] { return REAL(stat)(path, st); });
}
EVESIM_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
    return evesim::shim::statPathCall(AT_FDCWD, path, st, [&] { return REAL(stat64)(path, st); });
}
EVESIM_EXPORT int lstat(const char* path, struct stat* st) noexcept {
    // A node's path gets the same answer as from stat, so it shows as a character device and never
    // as a symbolic link.
    return evesim::shim::statPathCall(AT_FDCWD, path, st, [&] { return REAL(lstat)(path, st); });
}
EVESIM_EXPORT int lstat64(const char* path, struct stat64* st) noexcept {
    return evesim::shim::statPathCall(AT_FDCWD, path, st, [&] { return REAL(lstat64)(path, st); });
}
EVESIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
    // For a node's path the flags play no part beyond the AT_EMPTY_PATH test; they matter only to
    // the real call.
    return evesim::shim::statAtCall(dirfd, path, flags, st,
                                    [&] { return REAL(fstatat)(dirfd, path, st, flags); });
}
EVESIM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
    return evesim::shim::statAtCall(dirfd, path, flags, st,
                                    [&] { return REAL(fstatat64)(dirfd, path, st, flags); });
}
EVESIM_EXPORT int fstat(int fd, struct stat* st) noexcept {
    return evesim::shim::statFdCall(fd, st, [&] { return REAL(fstat)(fd, st); });
}
EVESIM_EXPORT int fstat64(int fd, struct stat64* st) noexcept {
    return evesim::shim::statFdCall(fd, st, [&] { return REAL(fstat64)(fd, st); });
}
EVESIM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask,
                        struct statx* st) noexcept {
    // `mask` reaches only the real call. A node named by path is filled with the basic set
    // whatever was asked for, and stx_mask says so to the caller.
    return evesim::shim::statAtCall(dirfd, path, flags, st,
                                    [&] { return REAL(statx)(dirfd, path, flags, mask, st); });
}

EVESIM_EXPORT int access(const char* path, int mode) noexcept {
    if (int r = 0; evesim::shim::accessNode(AT_FDCWD, path, mode, &r))
        return r;
    return REAL(access)(path, mode);
}
EVESIM_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
    // `flags` is not used for a node, so a check with AT_EACCESS gets the same answer as one
    // without.
    if (int r = 0; evesim::shim::accessNode(dirfd, path, mode, &r))
        return r;
    return REAL(faccessat)(dirfd, path, mode, flags);
}
EVESIM_EXPORT int euidaccess(const char* path, int mode) noexcept {
    // For a node the shim makes no difference between real and effective user: this, eaccess and
    // access all end in the same check.
    if (int r = 0; evesim::shim::accessNode(AT_FDCWD, path, mode, &r))
        return r;
    return REAL(euidaccess)(path, mode);
}
EVESIM_EXPORT int eaccess(const char* path, int mode) noexcept {
    if (int r = 0; evesim::shim::accessNode(AT_FDCWD, path, mode, &r))
        return r;
    return REAL(eaccess)(path, mode);
}

EVESIM_EXPORT void* mmap(void* address, size_t length, int prot, int flags, int fd,
                         off_t offset) noexcept {
    if (Shim* s = shim()) {
        // Asked before anything is mapped: a mapping of a node has to be made by the shim, which
        // then knows its address when munmap comes.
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
        // munmap names no descriptor, so the mapping is recognised by its address alone.
        if (s->ownsAddress(address))
            return s->munmap(address, length);
        s->tick();
    }
    return REAL(munmap)(address, length);
}

EVESIM_EXPORT int usleep(useconds_t us) {
    // Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, which no longer fits in 32
    // bits.
    if (evesim::shim::pauseVirtually("usleep", uint64_t(us) * 1000))
        return 0;
    return REAL(usleep)(us);
}

EVESIM_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
    return evesim::shim::nanosleepCall(request, remaining, REAL(nanosleep));
}

EVESIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                                  timespec* remaining) {
    // The real clock_gettime is handed in so that reading the current time does not come back
    // through the interposed one, which could tick the shim or answer with virtual time.
    return evesim::shim::clockNanosleepCall(clock, flags, request, remaining, REAL(clock_nanosleep),
                                            REAL(clock_gettime));
}

EVESIM_EXPORT int clock_gettime(clockid_t clock, timespec* time) noexcept {
    return evesim::shim::clockGettimeCall(clock, time, REAL(clock_gettime));
}

// ---- 32-bit programs built with a 64-bit time_t ----------------------------------------------
// The C library gives them entry points of their own; the shim answers both kinds.
#if __SIZEOF_LONG__ == 4 && defined(__GLIBC__)

namespace evesim::shim {
namespace {

// The C library's struct __timespec64 (little-endian: the padding follows tv_nsec).
struct Timespec64 {
    // 8 + 4 + 4 bytes make 16. The field names match timespec's, so the shared templates work on
    // both.
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t pad;
};

// The C library's struct __stat64_t64 as far as the shim touches it.
struct Stat64Time64 {
    // Only the leading fields, with st_mode at byte 16 and st_rdev at byte 32. The C library fills
    // a longer structure, so this type serves only as a view of the caller's buffer: an object of
    // it would be overrun. The names match struct stat's, which is what patch() relies on.
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
};

} // namespace
} // namespace evesim::shim

using evesim::shim::Timespec64;
using Stat64Time64 = evesim::shim::Stat64Time64;

extern "C" {
// Declared by hand, with the shim's own structure types, so that REAL() and the definitions below
// have a declaration to go by.
int __ioctl_time64(int fd, unsigned long request, ...);
int __clock_gettime64(clockid_t clock, Timespec64* time);
int __nanosleep64(const Timespec64* request, Timespec64* remaining);
int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64* request,
                             Timespec64* remaining);
int __fcntl_time64(int fd, int command, ...);
int __stat64_time64(const char* path, Stat64Time64* st);
int __lstat64_time64(const char* path, Stat64Time64* st);
int __fstat64_time64(int fd, Stat64Time64* st);
int __fstatat64_time64(int dirfd, const char* path, Stat64Time64* st, int flags);
}

namespace evesim::shim {
namespace {

// Declared after statNode() but still found by it: the argument's type lives in this namespace, so
// the lookup at instantiation reaches this overload.
int statDevNull(Stat64Time64* st) {
    return REAL(__stat64_time64)("/dev/null", st);
}

} // namespace
} // namespace evesim::shim

EVESIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    // The same body as plain ioctl; only the C library function it falls back on differs.
    return evesim::shim::ioctlCall(fd, request, arg, REAL(__ioctl_time64));
}

EVESIM_EXPORT int __fcntl_time64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    // Duplicates made through this entry are recorded as well, because fcntlCall() tests the
    // command and not the entry point.
    return evesim::shim::fcntlCall(fd, command, arg, REAL(__fcntl_time64));
}

EVESIM_EXPORT int __clock_gettime64(clockid_t clock, Timespec64* time) {
    return evesim::shim::clockGettimeCall(clock, time, REAL(__clock_gettime64));
}

EVESIM_EXPORT int __nanosleep64(const Timespec64* request, Timespec64* remaining) {
    return evesim::shim::nanosleepCall(request, remaining, REAL(__nanosleep64));
}

EVESIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64* request,
                                           Timespec64* remaining) {
    // Both real calls must take Timespec64: the template uses one time type for the request and
    // for the current time it reads.
    return evesim::shim::clockNanosleepCall(
        clock, flags, request, remaining, REAL(__clock_nanosleep_time64), REAL(__clock_gettime64));
}

EVESIM_EXPORT int __stat64_time64(const char* path, Stat64Time64* st) {
    // For a node this leads through statNode() to the statDevNull() overload above, so the whole
    // 64-bit-time structure is filled before patch() changes its fields.
    return evesim::shim::statPathCall(AT_FDCWD, path, st,
                                      [&] { return REAL(__stat64_time64)(path, st); });
}
EVESIM_EXPORT int __lstat64_time64(const char* path, Stat64Time64* st) {
    return evesim::shim::statPathCall(AT_FDCWD, path, st,
                                      [&] { return REAL(__lstat64_time64)(path, st); });
}
EVESIM_EXPORT int __fstatat64_time64(int dirfd, const char* path, Stat64Time64* st, int flags) {
    return evesim::shim::statAtCall(
        dirfd, path, flags, st, [&] { return REAL(__fstatat64_time64)(dirfd, path, st, flags); });
}
EVESIM_EXPORT int __fstat64_time64(int fd, Stat64Time64* st) {
    // The real call fills the caller's full structure; patchFdStat() then touches only fields that
    // Stat64Time64 names.
    return evesim::shim::statFdCall(fd, st, [&] { return REAL(__fstat64_time64)(fd, st); });
}

#endif
