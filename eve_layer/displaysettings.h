#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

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
    static DisplaySettings& instance();

    uint32_t operator[](QString name);

    ChipGeneration chipGeneration() const;
    PanelSize panelSize() const;
    void setChipGeneration(ChipGeneration generation);
    void setPanelSize(PanelSize size);

    static QString chipGenerationName(ChipGeneration generation);
    static QString panelSizeName(PanelSize size);

    // Wakes the controller on a context of its own and loads the constants of the generation its
    // identification stands for; false when the identification was not recognised.
    bool detectChipGeneration();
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
