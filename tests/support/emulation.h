#pragma once

// Tests built for another architecture run on the build machine under qemu-user, which
// EVE_TEST_EMULATOR names (empty in a native build). A test program then starts programs of its
// own architecture directly when binfmt_misc hands them to qemu, and through the emulator when
// the kernel refuses them.

#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef EVE_TEST_EMULATOR
#define EVE_TEST_EMULATOR ""
#endif

namespace eve_test {

inline constexpr const char* emulator = EVE_TEST_EMULATOR;

inline bool underEmulation() {
    return *emulator != '\0';
}

// execv, or under emulation, when the kernel cannot run the program (no binfmt_misc entry),
// the same through the emulator. Returns only when neither could start it.
inline void execTarget(const char* path, char* const argv[]) {
    execv(path, argv);
    if (errno != ENOEXEC || !underEmulation())
        return;
    std::vector<char*> args = {const_cast<char*>(emulator), const_cast<char*>(path)};
    for (char* const* a = argv + 1; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execv(emulator, args.data());
}

// The command line that starts `program` of the target's architecture from a program that
// execs it unchanged (evesim): the emulator first under emulation, whatever the kernel offers.
inline std::vector<std::string> targetCommand(const std::string& program) {
    if (underEmulation())
        return {emulator, program};
    return {program};
}

// evesim OPTIONS... -- PROGRAM ARGS..., the program of the target's architecture started as
// targetCommand starts it.
inline std::vector<std::string> evesimCommand(const std::string& evesim,
                                              const std::vector<std::string>& options,
                                              const std::string& program,
                                              const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {evesim};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    for (std::string& word : targetCommand(program))
        argv.push_back(std::move(word));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace eve_test

// Skips the rest of a test that cannot mean the same under emulation, saying why.
#define EVE_SKIP_UNDER_EMULATION(reason)                                                           \
    do {                                                                                           \
        if (eve_test::underEmulation())                                                            \
            GTEST_SKIP() << "under emulation: " << reason;                                         \
    } while (0)
