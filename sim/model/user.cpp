#include "user.h"

#include "model_impl.h"

#include <algorithm>
#include <cmath>

namespace evesim {

// The tap delay runs from a dot's appearance until the finger has left it again, so that a user's
// time per dot is the delay itself; a delay shorter than the touch only postpones the touch.
uint64_t User::pressDelayNs(const ModelConfig& config) const {
    const uint64_t delay = uint64_t(config.tapDelayMs) * 1'000'000;
    return delay > kHoldNs ? delay - kHoldNs : delay;
}

void User::calibrationBegins() {
    ++state.calibrations;
    state.collecting = false;
    state.tap = UserState::Tap::None;
}

bool User::misclicks(const ModelConfig& config, bool firstTime) const {
    return config.user == UserMode::Misclick ||
           (config.user == UserMode::MisclickOnce && state.calibrations == 1 && firstTime);
}

void User::aim(const ModelConfig& config, Random& random, Spot& spot) const {
    if (config.tapErrorPx == 0)
        return;
    const double u = double(random.next() >> 11) / double(1ull << 53);
    const double angle = double(random.next() >> 11) / double(1ull << 53) * 2 * M_PI;
    const double r = config.tapErrorPx * std::sqrt(u);
    spot.x = int(std::lround(spot.x + r * std::cos(angle)));
    spot.y = int(std::lround(spot.y + r * std::sin(angle)));
}

Spot User::landsOnDot(const ModelConfig& config, Random& random, int index, Spot dot, Spot first) {
    if (config.user == UserMode::Bad)
        return first; // every tap lands on the first spot
    if (index == 1 && misclicks(config, true))
        dot.x += kMisclickPx;
    aim(config, random, dot);
    return dot;
}

bool User::looksAtNewLists(const ModelConfig& config) const {
    // A list shown while the finger is down is not tapped: it is lifted first, as people do.
    return config.user != UserMode::Never && state.tap != UserState::Tap::Down;
}

void User::seesTarget(const ModelConfig& config, Random& random, Spot target, bool collecting,
                      uint64_t shownAt) {
    Spot lands = target;
    if (collecting) {
        if (!state.collecting) {
            state.collecting = true;
            state.targets.clear();
            state.secondTargetTaps = 0;
            ++state.calibrations;
        }
        auto known = std::find(state.targets.begin(), state.targets.end(), target);
        const size_t index = size_t(known - state.targets.begin());
        if (known == state.targets.end())
            state.targets.push_back(target);
        if (config.user == UserMode::Bad)
            lands = state.targets.front();
        if (index == 1 && misclicks(config, state.secondTargetTaps++ == 0))
            lands.x += kMisclickPx;
    } else {
        state.collecting = false; // a target to check: the collection is over
    }
    if (!collecting || config.user != UserMode::Bad)
        aim(config, random, lands);
    state.tapAt = lands;
    state.tapTimeNs = shownAt + pressDelayNs(config);
    state.tap = UserState::Tap::Planned;
}

User::Move User::moveBy(uint64_t now, Spot& at) {
    if (state.tap == UserState::Tap::Planned && now >= state.tapTimeNs) {
        at = state.tapAt;
        state.tap = UserState::Tap::Down;
        state.tapTimeNs += kHoldNs;
        return Move::Down;
    }
    if (state.tap == UserState::Tap::Down && now >= state.tapTimeNs) {
        state.tap = UserState::Tap::None;
        return Move::Up;
    }
    return Move::None;
}

} // namespace evesim
