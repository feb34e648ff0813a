#pragma once

// One board for every program of an evesim session. evesim makes a private directory for the
// session and names it in EVESIM_SESSION; in it the shims of the session's processes keep:
//   lock    the board's lock: one process uses the controller at a time (a record lock, which
//           the kernel drops when its holder ends, however it ends)
//   board   the controller's state as the last process to use it left it
//   clock   the session's time (the monotonic base and the virtual time), the frames saved,
//           the GPIO block's functions and output latch and the spidev device's mode, which a
//           Pi keeps between programs
//   writer  the process that wrote the trace's last lines, for the PROCESS lines
// Each file that is replaced is written beside it and renamed over it, so that a reader never
// sees half of one.

#include "gpio_page.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace evesim::shim {

class Session {
  public:
    explicit Session(std::string dir) : dir_(std::move(dir)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    bool active() const { return !dir_.empty(); }

    struct Clock {
        uint64_t baseNs = 0; // the real monotonic clock when the session began
        uint64_t nowNs = 0;  // the session's virtual time
        unsigned frames = 0; // pictures saved into the frames directory so far
        GpioPage::Kept gpio;
        uint32_t spiMode = 0; // the spidev driver's mode, which it keeps between opens
    };
    // Nullopt before any process has left the board.
    std::optional<Clock> clock() const;

    // Takes the board for this process. False when another process holds it, with `why`
    // naming it ("... in use by process 1234 (spi-pipe) ..."), or the lock cannot be had.
    bool acquire(std::string& why);
    bool held() const { return held_; }
    // The state the last process left; empty when none has.
    std::vector<uint8_t> board() const;
    // Leaves the board to the next process: its state and the session's clock, then the lock.
    // Returns why when the state could not be kept.
    std::string release(const std::vector<uint8_t>& board, const Clock& clock);
    // A process that never took the board lets the session's time pass as it paused (a `sleep`
    // between two programs), unless another process holds the board meanwhile.
    void passTime(uint64_t baseNs, uint64_t nowNs);
    // In a forked child: the lock stays with the parent.
    void forgetLock() { held_ = false; }

    // True when the trace's last lines were another process's (or none), and records that they
    // are this one's now; called with the trace file locked.
    bool traceTurn(pid_t self);

    // The name the kernel gives a process (its comm), "?" when it has gone.
    static std::string processName(pid_t pid);

  private:
    std::string path(const char* name) const { return dir_ + "/" + name; }
    int lockFd();
    void unlock();
    std::string writeClock(const Clock& clock);

    std::string dir_;
    int lockFd_ = -1;
    pid_t lockOwner_ = 0; // the process the descriptor was opened by
    bool held_ = false;
};

} // namespace evesim::shim
