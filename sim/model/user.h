#pragma once

// The simulated user: where the finger goes and when. The chip model asks it where a calibration
// dot is tapped and tells it what the panel shows; the touch engine turns its finger into raw
// values. All it remembers is in UserState, so that it can be kept with the rest of the model.

#include "eve_model.h"

#include <cstdint>
#include <vector>

namespace evesim {

struct Random;

// A point of the program's frame, in pixels.
struct Spot {
    int x = 0, y = 0;
    bool operator==(const Spot&) const = default;
};

struct UserState {
    // Calibrations begun since the model was configured: CMD_CALIBRATE commands, and runs of
    // targets shown while the touch transform is the identity (a program collecting raw
    // positions for a calibration of its own). A run's power cycles do not count.
    int calibrations = 0;
    // The run of such targets in progress: the distinct targets in the order first shown, and
    // how often the second one has been tapped.
    bool collecting = false;
    std::vector<Spot> targets;
    int secondTargetTaps = 0;

    // A tap on a target shown outside CMD_CALIBRATE.
    enum class Tap : uint8_t { None, Planned, Down } tap = Tap::None;
    Spot tapAt;             // where the finger lands
    uint64_t tapTimeNs = 0; // when it goes down (Planned) or up (Down)
};

class User {
  public:
    static constexpr uint64_t kHoldNs = 80'000'000; // how long the finger stays on a dot
    static constexpr int kMisclickPx = 40; // how far right of the second dot a misclick lands

    UserState state;

    // From a dot's appearance until the finger goes down.
    uint64_t pressDelayNs(const ModelConfig& config) const;

    // CMD_CALIBRATE begins: it takes the finger, and counts as a calibration.
    void calibrationBegins();
    // Where the finger lands on CMD_CALIBRATE's dot `index` at `dot`; `first` is where its first
    // dot was.
    Spot landsOnDot(const ModelConfig& config, Random& random, int index, Spot dot, Spot first);

    // A display list whose last large point is at `target` has appeared at shownAt; `collecting`
    // when the touch transform is the identity then. Plans the tap on it.
    void seesTarget(const ModelConfig& config, Random& random, Spot target, bool collecting,
                    uint64_t shownAt);
    // Whether a new list can be tapped at all: not while the finger rests on the last one.
    bool looksAtNewLists(const ModelConfig& config) const;

    // The finger's move due by `now`, if any: down on `at`, or up again.
    enum class Move : uint8_t { None, Down, Up };
    Move moveBy(uint64_t now, Spot& at);
    // The chip was reset: nothing planned goes on.
    void forgetTap() { state.tap = UserState::Tap::None; }

  private:
    // Where a tap aimed at `spot` lands: up to tapErrorPx off, uniform over the disc.
    void aim(const ModelConfig& config, Random& random, Spot& spot) const;
    bool misclicks(const ModelConfig& config, bool firstTime) const;
};

} // namespace evesim
