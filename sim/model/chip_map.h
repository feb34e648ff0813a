#pragma once

// The controller's memory map, register addresses and identification per generation, as the
// hardware has them.

#include "eve_model.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace evesim {

struct RegisterEntry {
    const char* name;    // without the leading "__"
    uint32_t address[3]; // EVE_1, EVE_2, EVE_3; 0 where the generation lacks it
};
const std::vector<RegisterEntry>& registerTable();

// What a block of the address space is, for the write path.
enum class Area : uint8_t { None, Ram, Rom, DisplayList, Cmd, Reg };

struct MemoryMap {
    uint32_t ramGSize;
    uint32_t ramDL;
    uint32_t ramPal; // 0 when absent
    uint32_t ramReg;
    uint32_t regEnd;
    uint32_t ramCmd;
    uint32_t extraBegin; // second register/RAM block (tracker, J1 RAM, error report, ...)
    uint32_t extraEnd;
    uint32_t romBegin;
    uint32_t romEnd;
    uint32_t romFontAddr; // the ROM word that points at the font table
    uint32_t romFontTable;
    uint32_t errReport; // 0 when absent
    uint32_t sysClockHz;
};

constexpr uint32_t kAddressSpace = 0x400000; // 22 address bits
constexpr uint32_t kChipIdAddress = 0xC0000;
constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kDisplayListSize = 8192;

const MemoryMap& memoryMap(Chip chip);
uint32_t defaultChipId(Chip chip);
int generationIndex(Chip chip); // 0, 1, 2
const char* chipName(Chip chip);

class RegisterMap {
  public:
    explicit RegisterMap(Chip chip);
    std::optional<uint32_t> address(const std::string& name) const;
    // Address of a register, 0 when the generation lacks it (0 is never a register).
    uint32_t addressOr0(const char* name) const;
    const char* nameAt(uint32_t address) const; // nullptr when none
  private:
    std::unordered_map<std::string, uint32_t> m_byName;
    std::unordered_map<uint32_t, const char*> m_byAddress;
};

} // namespace evesim
