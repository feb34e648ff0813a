#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

struct Gpu_Hal_Context_t;

// Generations and panel sizes are kept as plain 32-bit values: a value outside the named ones is
// recorded as given.
typedef uint32_t ChipGeneration;
enum : ChipGeneration { EVE_1 = 0, EVE_2 = 1, EVE_3 = 2 };

typedef uint32_t PanelSize;
enum : PanelSize { Size_35 = 0, Size_43 = 1, Size_50 = 2, Size_70 = 3 };

// The one place that holds every number that differs between controller generations and panels,
// looked up by constant name at each use.
class DisplaySettings {
  public:
    // The process-wide store, created on first use with the Size_43 panel and the EVE_1 chip
    // constants; destroyed at process exit.
    static DisplaySettings& instance();

    // The value of a constant by its exact, case-sensitive name: a panel parameter ("__DispWidth",
    // in pixels or pixel clocks) or a chip constant of the loaded generation ("__REG_ID" an
    // address, "__CMD_TEXT" a command code, "__OPT_CENTER" an option bit). Touches no hardware.
    // A name the loaded tables lack stops the program with an assertion report ("false") and
    // abort: a caller asks only for names its generation has.
    uint32_t operator[](QString name);

    // The generation and panel size last recorded (EVE_1 and Size_43 until changed).
    ChipGeneration chipGeneration() const;
    PanelSize panelSize() const;

    // Records the generation and loads its chip constants over the loaded ones: names of an
    // earlier generation keep their values, names of this one are added or overwritten. A value
    // that names no generation is recorded as given and loads nothing.
    void setChipGeneration(ChipGeneration generation);

    // Records the panel size and replaces the panel parameters with its table; a value that
    // names no size is recorded and leaves no panel parameters.
    void setPanelSize(PanelSize size);

    // "EVE_1", "EVE_2", "EVE_3" (any other value reads as "EVE_1"); "Size_35" ... "Size_70" (an
    // empty string for any other value).
    static QString chipGenerationName(ChipGeneration generation);
    static QString panelSizeName(PanelSize size);

    // Opens the layer on the caller's context and wakes the controller (Gpu_Hal_PowerUp), polls
    // the identification at 0xC0000, testing before each pause (pauses from 0.1 ms growing to
    // 2 ms, for 100 ms at most), and loads the constants of the generation it stands for (every
    // FT80x, FT81x and BT81x part). Returns false, with the tables unchanged, when no read was
    // recognised. Either way the context stays open with the controller woken, for the caller to
    // go on with (the bring-up, without a second power cycle). The opening ends the process with
    // status 1 when a device cannot be opened; a controller that does not answer reads as an
    // unrecognised identification.
    bool detectChipGeneration(Gpu_Hal_Context_t* host);
    // The identification word the last detection read at 0xC0000 (its last read), 0 before one:
    // what to name when the controller turns out not to be one the tables know.
    uint32_t detectedChipId() const;
    // Whether the identification word is one of the controllers the tables are for.
    static bool isKnownChipId(uint32_t id);

    DisplaySettings(const DisplaySettings&) = delete;
    DisplaySettings& operator=(const DisplaySettings&) = delete;

  private:
    DisplaySettings();
    ~DisplaySettings();

    PanelSize m_panelSize;
    QMap<QString, uint16_t> m_panelParameters;
    ChipGeneration m_chipGeneration;
    QMap<QString, uint32_t> m_chipConstants;
    uint32_t m_detectedChipId = 0;
};
