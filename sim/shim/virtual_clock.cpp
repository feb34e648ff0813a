/*
 * Keeps one count of nanoseconds, moved by explicit steps or by catching up with the real clock;
 * each mover returns the step it took.
 */
#include "virtual_clock.h"

#include "real.h"

namespace evesim::shim {

uint64_t realMonotonicNs() {
    timespec t{};
    REAL(clock_gettime)(CLOCK_MONOTONIC, &t);
    return toNs(t);
}

VirtualClock::VirtualClock(bool realtime)
    : realtime_(realtime), realStartNs_(realMonotonicNs()), baseNs_(realStartNs_) {}

uint64_t VirtualClock::advance(uint64_t ns) {
    if (realtime_)
        return 0;
    nowNs_ += ns;
    return ns;
}

uint64_t VirtualClock::followReal() {
    uint64_t elapsed = realMonotonicNs() - realStartNs_;
    // Never steps back: with the count forced to 500 and 300 elapsed, it holds until real time
    // passes 500.
    if (elapsed <= nowNs_)
        return 0;
    uint64_t step = elapsed - nowNs_;
    nowNs_ = elapsed;
    return step;
}

void VirtualClock::resume(uint64_t baseNs, uint64_t nowNs) {
    realStartNs_ = baseNs_ = baseNs;
    nowNs_ = nowNs;
}

uint64_t VirtualClock::forceAdvance(uint64_t ns) {
    nowNs_ += ns;
    return ns;
}

} // namespace evesim::shim
