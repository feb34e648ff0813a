#include "displaysettings.h"

#include "displaysettings_tables.h"
#include "eve_check.h"

#include <iterator>
#include <utility>

using namespace DisplaySettingsTables;

DisplaySettings& DisplaySettings::instance() {
    // Thread-safe one-time construction; a construction that throws is retried on the next call.
    static DisplaySettings store;
    return store;
}

DisplaySettings::DisplaySettings() : m_panelSize(), m_chipGeneration() {
    setPanelSize(Size_43);
    setChipGeneration(EVE_1);
}

// The members' reverse order releases the chip constants before the panel parameters.
DisplaySettings::~DisplaySettings() = default;

uint32_t DisplaySettings::operator[](QString name) {
    // constFind on the const maps: a lookup must never detach or insert.
    const auto& panel = std::as_const(m_panelParameters);
    if (!panel.isEmpty()) {
        const auto found = panel.constFind(name);
        if (found != panel.cend())
            return found.value();
    }
    const auto& chip = std::as_const(m_chipConstants);
    if (!chip.isEmpty()) {
        const auto found = chip.constFind(name);
        if (found != chip.cend())
            return found.value();
    }
    EVE_CHECK(false);
}

ChipGeneration DisplaySettings::chipGeneration() const {
    return m_chipGeneration;
}

PanelSize DisplaySettings::panelSize() const {
    return m_panelSize;
}

void DisplaySettings::setChipGeneration(ChipGeneration generation) {
    m_chipGeneration = generation;
    // Insert or overwrite, never remove: names of an earlier generation stay with their values.
    for (const ChipConstants section : chipGenerationSections(generation)) {
        for (const ChipConstant& constant : section)
            m_chipConstants.insert(QString::fromUtf8(constant.name), constant.value);
    }
}

void DisplaySettings::setPanelSize(PanelSize size) {
    m_panelSize = size;
    m_panelParameters.clear();
    for (const PanelParameter& parameter : panelSizeParameters(size))
        m_panelParameters.insert(QString::fromUtf8(parameter.name), parameter.value);
}

QString DisplaySettings::chipGenerationName(ChipGeneration generation) {
    switch (generation) {
    case EVE_2:
        return QStringLiteral("EVE_2");
    case EVE_3:
        return QStringLiteral("EVE_3");
    default:
        return QStringLiteral("EVE_1");
    }
}

QString DisplaySettings::panelSizeName(PanelSize size) {
    static const char* const names[] = {"Size_35", "Size_43", "Size_50", "Size_70"};
    if (size >= std::size(names))
        return QString();
    return QString::fromLatin1(names[size]);
}
