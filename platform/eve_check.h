#pragma once

// Contract checks of the hardware layer and of the platform beneath it. Unlike assert() they stay
// active in every build type (NDEBUG included) and produce the C library's standard assertion
// report, then abort. Here because the platform checks its own contracts too and includes nothing
// from the layer above.
[[noreturn]] void Eve_CheckFailed(const char* expression, const char* file, unsigned line,
                                  const char* function) noexcept;

#define EVE_CHECK(expr)                                                                            \
    ((expr) ? static_cast<void>(0)                                                                 \
            : Eve_CheckFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
