/*
 * Mirrors a GPIO register block held in a shared page of 32-bit words. sync() compares the
 * function words with the copy in functions_, then takes the set and clear words into latch_ and
 * zeroes them. When either step finds something, it ends in publishLevels(), which derives the
 * pins' levels, rewrites the level words and tells the listener what differs. Output pins show the
 * latch, the others inputLevels_; drive() and restore() work on the same state.
 */
#include "gpio_page.h"

namespace evesim::shim {

namespace {

// Word indices in the block.
enum : unsigned {
    FSEL0 = 0x00 / 4,
    SET0 = 0x1C / 4,
    SET1 = 0x20 / 4,
    CLR0 = 0x28 / 4,
    CLR1 = 0x2C / 4,
    LEV0 = 0x34 / 4,
    LEV1 = 0x38 / 4,
};

// Bits 0 to 53: bits 22 to 31 of the second set and clear words belong to no pin and are dropped.
constexpr uint64_t allPins = (uint64_t(1) << GpioPage::pinCount) - 1;
constexpr unsigned outputFunction = 1;

// The BCM283x pulls 0-8 up and the rest down at reset.
constexpr uint64_t resetPullUps = 0x1FF;

} // namespace

GpioPage::GpioPage(volatile uint32_t* words, uint64_t pulledUp)
    : words_(words), inputLevels_(resetPullUps | pulledUp) {
    levels_ = computeLevels();
    words_[LEV0] = uint32_t(levels_);
    words_[LEV1] = uint32_t(levels_ >> 32);
}

unsigned GpioPage::function(unsigned pin) const {
    // Ten pins share a word, three bits each: pin 17 is in word 1, shifted right by 21.
    return functions_[pin / 10] >> (pin % 10 * 3) & 7;
}

uint64_t GpioPage::computeLevels() const {
    uint64_t outputs = 0;
    for (unsigned pin = 0; pin < pinCount; ++pin)
        if (function(pin) == outputFunction)
            outputs |= uint64_t(1) << pin;
    return (latch_ & outputs) | (inputLevels_ & ~outputs);
}

void GpioPage::sync(Listener& listener) {
    // Functions go first, so a pin made an output and set within one look is reported as an
    // output.
    syncFunctions(listener);
    uint64_t set = words_[SET0] | uint64_t(words_[SET1]) << 32;
    uint64_t clear = words_[CLR0] | uint64_t(words_[CLR1]) << 32;
    if (set | clear) {
        for (unsigned w : {SET0, SET1, CLR0, CLR1})
            words_[w] = 0;
        act(set & allPins, true, listener);
        act(clear & allPins, false, listener);
    }
}

void GpioPage::drive(unsigned pin, bool high, Listener& listener) {
    volatile uint32_t& word = words_[FSEL0 + pin / 10];
    const unsigned shift = pin % 10 * 3;
    word = (word & ~(7u << shift)) | outputFunction << shift;
    // The program's pending writes are acted on first, so the level given here is applied last.
    sync(listener);
    act(uint64_t(1) << pin, high, listener);
}

void GpioPage::syncFunctions(Listener& listener) {
    bool changed = false;
    for (unsigned w = 0; w < 6; ++w) {
        uint32_t now = words_[FSEL0 + w];
        if (now == functions_[w])
            continue;
        uint32_t before = functions_[w];
        functions_[w] = now;
        changed = true;
        for (unsigned pin = w * 10; pin < w * 10 + 10 && pin < pinCount; ++pin) {
            unsigned shift = pin % 10 * 3;
            if ((before ^ now) >> shift & 7)
                listener.functionChanged(pin, now >> shift & 7);
        }
    }
    if (changed)
        publishLevels(listener);
}

GpioPage::Kept GpioPage::kept() const {
    Kept k;
    for (unsigned w = 0; w < 6; ++w)
        k.functions[w] = functions_[w];
    k.latch = latch_;
    return k;
}

void GpioPage::restore(const Kept& kept, Listener& listener) {
    // Page and copy are written together, so the next sync() finds no difference to report.
    for (unsigned w = 0; w < 6; ++w)
        words_[FSEL0 + w] = functions_[w] = kept.functions[w];
    latch_ = kept.latch & allPins;
    publishLevels(listener);
}

void GpioPage::act(uint64_t pins, bool high, Listener& listener) {
    if (!pins)
        return;
    for (unsigned pin = 0; pin < pinCount; ++pin)
        if (pins >> pin & 1)
            listener.pinWritten(pin, high, function(pin));
    latch_ = high ? latch_ | pins : latch_ & ~pins;
    publishLevels(listener);
}

void GpioPage::publishLevels(Listener& listener) {
    uint64_t now = computeLevels();
    uint64_t changed = now ^ levels_;
    // Stored before the callbacks, so a listener that asks level() gets the new value.
    levels_ = now;
    words_[LEV0] = uint32_t(now);
    words_[LEV1] = uint32_t(now >> 32);
    for (unsigned pin = 0; changed && pin < pinCount; ++pin)
        if (changed >> pin & 1)
            listener.levelChanged(pin, now >> pin & 1, function(pin) == outputFunction);
}

} // namespace evesim::shim
