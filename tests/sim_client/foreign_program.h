#pragma once

// For the runs of programs nobody here wrote (Python's interpreter and the Debian clients).

#include <cstdlib>
#include <string>

// A sanitizer build preloads its runtime into every program evesim starts; the leaks of Python's
// interpreter are not this project's to report. Leaves the caller's other options as they are.
inline std::string notTheirLeaks() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options && *options ? options + std::string(":") : "") +
           "detect_leaks=0";
}
