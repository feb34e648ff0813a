#pragma once

// The shim's own descriptors (the trace, the GPIO page's file, the report socket) stay off 0, 1
// and 2: a program started with one of those closed must not find its output going into them.

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace evesim::shim {

// fd itself when it is 3 or above; otherwise a close-on-exec copy at 3 or above, the original
// closed. -1 (errno set) when no copy can be made.
inline int ownDescriptor(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

} // namespace evesim::shim
