#pragma once

// The page of the shim that stands for the BCM283x GPIO block. The program stores into it
// between system calls; the shim looks at it at every intercepted call, acts on the output set
// and clear words (and clears them, as write-to-act registers read back as 0), and keeps the
// level words current.
//
// Limitation: the page is only seen at intercepted calls, and within one look the set words are
// acted on before the clear words. Two writes to the same pin between two calls therefore always
// come out as high-then-low, whatever order the program used.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace evesim::shim {

class GpioPage {
  public:
    static constexpr unsigned pinCount = 54;
    static constexpr size_t size = 4096;

    class Listener {
      public:
        virtual void functionChanged(unsigned pin, unsigned function) = 0;
        virtual void pinWritten(unsigned pin, bool high, unsigned function) = 0;
        // The level seen on the pin changed (an output driven, or a pin switched to input).
        virtual void levelChanged(unsigned pin, bool high, bool output) = 0;

      protected:
        ~Listener() = default;
    };

    // `words` is the page the program's mappings alias; it must stay valid. `pulledUp`: the
    // lines something outside the board pulls high while nothing drives them.
    GpioPage(volatile uint32_t* words, uint64_t pulledUp);

    void sync(Listener& listener);

    // What the block keeps while no program runs: the pins' functions and the output latch.
    struct Kept {
        uint32_t functions[6] = {};
        uint64_t latch = 0;
    };
    Kept kept() const;
    // The block as another program left it; the listener hears of the levels that change.
    void restore(const Kept& kept, Listener& listener);
    // A line the kernel drives itself (the SPI driver's own chip select): made an output and set
    // through the same registers the program uses.
    void drive(unsigned pin, bool high, Listener& listener);
    bool level(unsigned pin) const { return levels_ >> pin & 1; }
    unsigned function(unsigned pin) const;

  private:
    void syncFunctions(Listener& listener);
    void act(uint64_t pins, bool high, Listener& listener);
    void publishLevels(Listener& listener);
    uint64_t computeLevels() const;

    volatile uint32_t* words_;
    uint64_t inputLevels_; // the level of each pin nobody drives
    uint32_t functions_[6] = {};
    uint64_t latch_ = 0;  // what the output register holds, for every pin
    uint64_t levels_ = 0; // what the level words show
};

} // namespace evesim::shim
