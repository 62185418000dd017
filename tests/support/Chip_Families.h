// The chip families every family-wide test runs over, and a protocol object of each made
// directly by its class (no detection).
#pragma once

#include <iterator>
#include <memory>
#include <string>

#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2620_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"

namespace zelkora_test {

// One name per protocol class, as the virtual camera's "chip" setting spells it.
inline const char* const kChipFamilies[] = {"SPCA2620", "SPCA2650", "SPCA2281",
                                            "SPCA2085", "SPCA2092", "SPCA2282"};
constexpr size_t kChipFamilyCount = std::size(kChipFamilies);

// A chip class by its chip name, constructed on `holder` (which it then owns).
inline std::unique_ptr<Extension_Unit_Chip_Protocol> make_chip(const std::string& chip,
                                                               Extension_Unit_Base_Class* holder) {
    if (chip == "SPCA2620") return std::make_unique<Extension_Unit_SPCA2620_Protocol>(holder);
    if (chip == "SPCA2650") return std::make_unique<Extension_Unit_SPCA2650_Protocol>(holder);
    if (chip == "SPCA2281") return std::make_unique<Extension_Unit_SPCA2281_Protocol>(holder);
    if (chip == "SPCA2085") return std::make_unique<Extension_Unit_SPCA2085_Protocol>(holder);
    if (chip == "SPCA2092") return std::make_unique<Extension_Unit_SPCA2092_Protocol>(holder);
    if (chip == "SPCA2282") return std::make_unique<Extension_Unit_SPCA2282_Protocol>(holder);
    return nullptr;
}

// The extension unit of a family's register and flash controls.
inline uint8_t unit_of(const std::string& chip) { return chip == "SPCA2281" ? 3 : 4; }

}  // namespace zelkora_test
