#pragma once

// What every part of the shim needs to reach the C library past itself.

#include <dlfcn.h>

namespace evesim::shim {

// Resolved once; the next definition in lookup order is the C library's (or a sanitizer's).
#define REAL(name)                                                                                 \
    ([]() {                                                                                        \
        static const auto f = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name));        \
        return f;                                                                                  \
    }())

// Set while this thread runs shim code. A call that arrives then (the sanitizer's allocator
// reads the clock, say) goes straight to the C library instead of re-entering the shim halfway
// through an update. Initial-exec, so that reading it never allocates.
extern __attribute__((tls_model("initial-exec"))) thread_local bool insideShim;

class Inside {
  public:
    Inside() : outer_(insideShim) { insideShim = true; }
    ~Inside() { insideShim = outer_; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    bool outer_;
};

} // namespace evesim::shim
