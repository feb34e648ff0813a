#pragma once

#include <cerrno>

// A system call that a signal interrupted has done nothing yet: it is made again, so that a
// signal handler elsewhere in the program is never taken for a failing device.
template <class Call> auto Platform_RetryInterrupted(Call call) {
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}
