/*
 * Turns what happens during a call into trace lines and events. trace() stamps each line into a
 * buffer that flush() appends to the trace file, under a file lock when a session shares that
 * file, while record() keeps events in memory only as long as recording is on. Bytes clocked
 * between chip select low and high gather in one window, which becomes a single event.
 */
#include "recorder.h"

#include "launcher_report.h"
#include "own_descriptor.h"
#include "real.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace evesim::shim {

Recorder::Recorder(const VirtualClock& clock, const std::string& tracePath, bool recording)
    : clock_(clock), tracePath_(tracePath), recording_(recording) {
    openTrace();
}

void Recorder::openTrace() {
    if (tracePath_.empty())
        return;
    // Append mode puts each write at the file's end, wherever other processes have moved it
    // meanwhile.
    traceFd_ = ownDescriptor(
        REAL(open)(tracePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (traceFd_ < 0)
        traceFailed(errno);
}

void Recorder::afterFork() {
    if (traceFd_ < 0)
        return;
    // Closes only the child's copy; the parent's open file and any lock on it stay.
    REAL(close)(traceFd_);
    traceFd_ = -1;
    openTrace();
}

void Recorder::traceFailed(int error) {
    reportToLauncher("cannot write the trace " + tracePath_ + ": " + std::strerror(error));
}

void Recorder::trace(const std::string& line) {
    if (traceFd_ < 0)
        return;
    // The buffer's first line dates the PROCESS line, which then never carries a later time than
    // that line.
    if (pending_.empty())
        pendingSince_ = clock_.nowNs();
    pending_ += std::to_string(clock_.nowNs() / 1000);
    pending_ += ' ';
    pending_ += line;
    pending_ += '\n';
}

void Recorder::flush() {
    if (pending_.empty() || traceFd_ < 0)
        return;
    if (!session_ || !session_->active()) {
        writeOut(pending_);
        pending_.clear();
        return;
    }
    // Locked, so that the lines of one process's call stay together and the turn is right.
    while (flock(traceFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    const pid_t self = getpid();
    // Asked under the lock, since traceTurn() reads and then rewrites the last writer.
    if (session_->traceTurn(self))
        writeOut(std::to_string(pendingSince_ / 1000) + " PROCESS " + std::to_string(self) + " " +
                 Session::processName(self) + "\n");
    writeOut(pending_);
    flock(traceFd_, LOCK_UN);
    pending_.clear();
}

// Goes on after a short write or an interruption; any other failure is reported and the rest of
// the text dropped.
void Recorder::writeOut(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(traceFd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            traceFailed(n < 0 ? errno : EIO);
            break;
        }
        p += n;
        left -= size_t(n);
    }
}

void Recorder::record(EventData data) {
    if (recording_)
        events_.push_back(Event{clock_.nowNs(), std::move(data)});
}

// The window holds the time select went low, while its event is stamped when select goes high.
void Recorder::chipSelect(bool low) {
    if (low) {
        if (recording_)
            window_ = ChipSelectWindow{clock_.nowNs(), {}, {}};
    } else if (window_) {
        record(std::move(*window_));
        window_.reset();
    }
}

void Recorder::clocked(const uint8_t* tx, const uint8_t* rx, size_t length) {
    if (!window_ || !recording_)
        return;
    // A missing side is filled with zeros so that tx and rx stay equally long: 3 bytes with rx
    // null add 3 zeros to rx.
    if (tx)
        window_->tx.insert(window_->tx.end(), tx, tx + length);
    else
        window_->tx.resize(window_->tx.size() + length, 0);
    if (rx)
        window_->rx.insert(window_->rx.end(), rx, rx + length);
    else
        window_->rx.resize(window_->rx.size() + length, 0);
}

void Recorder::modelLine(const std::string& line) {
    trace(line);
    if (!recording_)
        return;
    size_t blank = line.find(' ');
    std::string keyword = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (keyword == "HOST") {
        // "HOST 0xCC NAME 0xPP"
        char name[32] = {};
        unsigned command = 0, parameter = 0;
        // All three fields must parse, or the line is recorded as a plain model line; the width 31
        // leaves room for the NUL in name.
        if (std::sscanf(rest.c_str(), "%x %31s %x", &command, name, &parameter) == 3) {
            record(HostCommandEvent{uint8_t(command), uint8_t(parameter), name});
            return;
        }
    }
    record(ModelLineEvent{keyword, rest});
}

} // namespace evesim::shim
