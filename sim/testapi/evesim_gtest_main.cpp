// GoogleTest main for tests that run under the device shim: the process re-executes itself with
// the shim preloaded, so the test code itself never has to know how it got there.
#include "emulation.h"
#include "evesim_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef EVESIM_TEST_ENV
#define EVESIM_TEST_ENV ""
#endif

static void applyTestEnvironment() {
    std::string env = EVESIM_TEST_ENV;
    size_t start = 0;
    while (start < env.size()) {
        size_t end = env.find('\n', start);
        if (end == std::string::npos)
            end = env.size();
        std::string entry = env.substr(start, end - start);
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 0);
        start = end + 1;
    }
}

int main(int argc, char** argv) {
    if (!getenv("EVESIM_SHIM_ACTIVE")) {
        applyTestEnvironment();
        // Tests read the structured events; a test's own ENV may still turn them off.
        setenv("EVESIM_EVENTS", "1", 0);
        setenv("EVESIM_SHIM_ACTIVE", "1", 1);
        std::string preload = EVESIM_PRELOAD;
        if (const char* callers = getenv("LD_PRELOAD"); callers && *callers)
            preload += std::string(":") + callers;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        // By its own path: to an emulator started in its place "/proc/self/exe" would be the
        // emulator itself.
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            self[length] = '\0';
            eve_test::execTarget(self, argv);
        }
        perror("evesim test main: re-exec under the shim failed");
        return 125;
    }
    // Started under evesim rather than by the re-exec: the events are wanted all the same.
    if (!getenv("EVESIM_EVENTS") && evesim::test::shimLoaded())
        evesim::test::setRecording(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
