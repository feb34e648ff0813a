#pragma once

// The shim's clock. In virtual time it stands still until a pause or a transfer moves it, so a
// program's timing never depends on the machine it runs on; in real time it follows the real
// monotonic clock. Either way it counts from the moment the shim started.

#include <cstdint>
#include <time.h>

namespace evesim::shim {

// For struct timespec and for the 64-bit form the C library gives 32-bit programs alike.
template <class Timespec> uint64_t toNs(const Timespec& t) {
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
template <class Timespec = timespec> Timespec fromNs(uint64_t ns) {
    Timespec t{};
    t.tv_sec = decltype(t.tv_sec)(ns / 1000000000u);
    t.tv_nsec = decltype(t.tv_nsec)(ns % 1000000000u);
    return t;
}
template <class Timespec> bool validTimespec(const Timespec* t) {
    return t && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000;
}

// The clocks the virtual one stands for.
inline bool isVirtualClock(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
           clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

uint64_t realMonotonicNs();

class VirtualClock {
  public:
    explicit VirtualClock(bool realtime);

    bool realtime() const { return realtime_; }
    // Time since the shim started.
    uint64_t nowNs() const { return nowNs_; }
    // What the program reads from a monotonic clock: the real clock's value at the start, plus
    // the time since, so that its values look familiar.
    uint64_t monotonicNs() const { return baseNs_ + nowNs_; }

    // Each returns how far the clock moved, for the model to follow.
    // Virtual time only: in real time the clock is followed at every call instead.
    uint64_t advance(uint64_t ns);
    // Real time only: catches up with the real clock.
    uint64_t followReal();
    // Moves it in either mode (the chip running on after the program ended).
    uint64_t forceAdvance(uint64_t ns);
    // Carries on a session's clock: its monotonic base and the time its last process reached.
    void resume(uint64_t baseNs, uint64_t nowNs);

  private:
    bool realtime_;
    uint64_t nowNs_ = 0;
    uint64_t realStartNs_;
    uint64_t baseNs_;
};

} // namespace evesim::shim
