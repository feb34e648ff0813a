#pragma once

// How every benchmark reports: one figure per line, "name<TAB>value<TAB>unit", which
// scripts/bench.sh gathers into one table.

#include <cstdio>

inline void Bench_Figure(const char* name, double value, const char* unit, int decimals = 0) {
    std::printf("%s\t%.*f\t%s\n", name, decimals, value, unit);
}
