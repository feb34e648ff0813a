#pragma once

// How every benchmark reports: one figure per line, "name<TAB>value<TAB>unit", which
// scripts/bench.sh gathers into one table.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

inline void Bench_Figure(const char* name, double value, const char* unit, int decimals = 0) {
    std::printf("%s\t%.*f\t%s\n", name, decimals, value, unit);
}

// Times `runs` calls of `run` and reports the median and the slowest, in milliseconds.
template <class Run> void Bench_Timed(const std::string& name, int runs, Run run) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    Bench_Figure((name + ", median").c_str(), ms[ms.size() / 2], "ms", 3);
    Bench_Figure((name + ", slowest").c_str(), ms.back(), "ms", 3);
}
