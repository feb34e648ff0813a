#pragma once

// A software model of an EVE graphics controller as seen from its SPI pins. It is written from the
// controller's documented behaviour and shares nothing with the product's sources.

#include "render.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace evesim {

enum class Chip { EVE_1, EVE_2, EVE_3 };
// tap: taps every dot; never: touches nothing; bad: taps the first calibration dot's spot three
// times; misclick: taps the second calibration dot 40 px to its right in every calibration,
// misclick-once only in the first calibration since the model was configured.
enum class UserMode { Tap, Never, Bad, Misclick, MisclickOnce };

struct ModelConfig {
    Chip chip = Chip::EVE_3;
    std::optional<uint32_t> chipId; // value at 0xC0000; default by chip
    UserMode user = UserMode::Tap;
    uint32_t tapDelayMs = 300; // from a dot's appearance until the simulated tap has ended
    uint32_t tapErrorPx = 0;   // every tap lands up to this far from where it aims (seeded)
    uint64_t seed = 1;
    uint32_t bootMs = 20;         // after ACTIVE, REG_ID reads 0x7C and REG_CPURESET 0 only then
    bool silent = false;          // controller never answers (MISO stays 0)
    std::string cmdFault;         // coprocessor faults at the first command of this name
    uint32_t coproNsPerWord = 40; // coprocessor execution rate in virtual time
};

// Trace sink: one readable line per event (see sim/trace-format.md), starting with its keyword:
// without the time, which the receiver puts in front, and without a trailing newline.
using TraceSink = std::function<void(const std::string& line)>;

// Told of every display-list swap, with the picture the panel shows from then on.
using FrameSink = std::function<void(const render::Image& picture)>;

class Model {
  public:
    explicit Model(const ModelConfig& config = ModelConfig());
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Back to the state after power-on with a new configuration; memory is cleared.
    void reset(const ModelConfig& config);
    const ModelConfig& config() const;

    // Pins, as levels: true = electrically low.
    void setChipSelectLow(bool low); // GPIO 5
    void setPowerDownLow(bool low);  // GPIO 19; low holds the whole chip in reset

    // One full-duplex SPI transfer while chip select is in whatever state it is; `tx` or `rx` may
    // be null (zeros are sent / nothing is stored). `mode` is the SPI mode the host configured.
    void transfer(const uint8_t* tx, uint8_t* rx, size_t length);
    void setSpiMode(uint32_t mode);

    // Virtual time: the coprocessor, the display timing and the simulated user run as it passes.
    void advance(uint64_t nanoseconds);
    uint64_t nowNs() const;

    // Inspection for tests and the trace, by chip address (memory map of the configured chip).
    uint8_t peek8(uint32_t address) const;
    uint32_t peek32(uint32_t address) const;
    void peek(uint32_t address, uint8_t* out, size_t length) const;
    void poke32(uint32_t address, uint32_t value);
    void poke(uint32_t address, const uint8_t* data, size_t length);

    // The model's own register map for the configured chip, names without the leading "__"
    // ("REG_ID"); nullopt when that chip has no such register.
    std::optional<uint32_t> registerAddress(const std::string& name) const;
    // Name of the register at an address ("" when none), for the trace.
    std::string registerName(uint32_t address) const;

    // True once the coprocessor is in its fault state (REG_CMD_READ reads 0xFFF).
    bool coprocessorFaulted() const;

    // Taps of the last calibration: target dot (pixels) and the raw touch value reported.
    struct CalibrationTap {
        int dotX, dotY;
        uint16_t rawX, rawY;
    };
    const std::vector<CalibrationTap>& calibrationTaps() const;

    void setTraceSink(TraceSink sink);

    // The controller's whole state (configuration, memory, registers, coprocessor, streams,
    // display, touch, flash, virtual time) as a versioned binary blob, and back: what a board
    // keeps while one program ends and the next begins. The sinks are not part of it.
    std::vector<uint8_t> saveState() const;
    // Takes a blob saveState wrote; on any fault returns why and leaves the model as it was.
    std::string loadState(std::span<const uint8_t> blob);

    // The panel as a viewer sees it now: REG_HSIZE × REG_VSIZE pixels in the program's own
    // frame (whatever REG_ROTATE and the output registers say), drawn from the list of the last
    // swap with today's memory; black, with an all-zero tag buffer, while nothing has been
    // swapped in or the pixel clock is off. Rendered only when asked for.
    render::Image picture();
    // A sink set here has every swap rendered for it; none (the default) costs nothing.
    void setFrameSink(FrameSink sink);

    // The model's insides (model_impl.h); named here so that its own source files can pass it.
    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

} // namespace evesim
