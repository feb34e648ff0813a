/*
 * Passes failed checks to glibc's __assert_fail, which <cassert> declares only without NDEBUG.
 */
#undef NDEBUG
#include "eve_check.h"

#include <cassert>

void Eve_CheckFailed(const char* expression, const char* file, unsigned line,
                     const char* function) noexcept {
    __assert_fail(expression, file, line, function);
}
