/*
 * Turns a chip generation into its fixed constants and a two-way lookup between register names and
 * addresses. The generation's number picks the row in each constant table and the address column
 * of the shared register table. A RegisterMap is filled once, in its constructor, and afterwards
 * only read.
 */
#include "chip_map.h"

#include <cstdlib>
#include <cstring>

namespace evesim {

namespace {

// Rows are picked by generationIndex and filled by position, so their order must follow Chip and
// their values the field order of MemoryMap.
const MemoryMap kMaps[3] = {
    // EVE_1: 256 KiB RAM_G, the chip identification in ROM.
    {0x40000, 0x100000, 0x102000, 0x102400, 0x102580, 0x108000, 0x109000, 0x109004, 0xC0000,
     0x100000, 0xFFFFC, 0xBB23C, 0, 48000000},
    // EVE_2: 1 MiB RAM_G, the identification is a word of RAM_G written at reset.
    {0x100000, 0x300000, 0, 0x302000, 0x302580, 0x308000, 0x309000, 0x30901C, 0x1E0000, 0x300000,
     0x2FFFFC, 0x201EE0, 0, 60000000},
    // EVE_3: as EVE_2, with more registers, J1 RAM and the error report.
    {0x100000, 0x300000, 0, 0x302000, 0x302608, 0x308000, 0x309000, 0x30C000, 0x1E0000, 0x300000,
     0x2FFFFC, 0x201EE0, 0x309800, 60000000},
};

bool isAlias(const char* name) {
    for (const char* prefix : {"REG_CTOUCH_", "REG_EHOST_", "REG_PATCHED_"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

} // namespace

// The enumerator's value is used unchecked as an array index, so Chip must number its generations
// 0 to 2.
int generationIndex(Chip chip) {
    return static_cast<int>(chip);
}

const MemoryMap& memoryMap(Chip chip) {
    return kMaps[generationIndex(chip)];
}

uint32_t defaultChipId(Chip chip) {
    static const uint32_t ids[3] = {0x00010108, 0x00011308, 0x00011508};
    return ids[generationIndex(chip)];
}

const char* chipName(Chip chip) {
    static const char* names[3] = {"EVE_1", "EVE_2", "EVE_3"};
    return names[generationIndex(chip)];
}

RegisterMap::RegisterMap(Chip chip) {
    const int g = generationIndex(chip);
    for (const RegisterEntry& entry : registerTable()) {
        const uint32_t a = entry.address[g];
        if (a == 0)
            continue;
        // An alias stays findable by name even when nameAt reports another name for its address.
        m_byName.emplace(entry.name, a);
        auto it = m_byAddress.find(a);
        if (it == m_byAddress.end())
            m_byAddress.emplace(a, entry.name);
        else if (isAlias(it->second) && !isAlias(entry.name))
            it->second = entry.name;
    }
}

std::optional<uint32_t> RegisterMap::address(const std::string& name) const {
    auto it = m_byName.find(name);
    if (it == m_byName.end())
        return std::nullopt;
    return it->second;
}

uint32_t RegisterMap::addressOr0(const char* name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? 0 : it->second;
}

// Matches the exact address only: one byte past a register's start is not resolved to that
// register.
const char* RegisterMap::nameAt(uint32_t address) const {
    auto it = m_byAddress.find(address);
    return it == m_byAddress.end() ? nullptr : it->second;
}

} // namespace evesim
