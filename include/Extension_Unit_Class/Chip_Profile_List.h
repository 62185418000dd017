// SPDX-License-Identifier: LicenseRef-zelkora
// The library's chip families: every family's profile, and its protocol object made by the
// factory's table, so that programs and tests take the families from the library alone.
#ifndef ZELKORA_CHIP_PROFILE_LIST_H
#define ZELKORA_CHIP_PROFILE_LIST_H

#include <cstddef>
#include <cstdint>

#include "zelkora_export.h"

// Everything a chip family differs by (internal: source/Extension_Unit_Class/Chip_Profile.h).
struct Chip_Profile;
class Extension_Unit_Base_Class;
class Extension_Unit_Chip_Protocol;

struct Chip_Profile_Range {
    const Chip_Profile* const* first;
    size_t count;
    const Chip_Profile* const* begin() const { return first; }
    const Chip_Profile* const* end() const { return first + count; }
    size_t size() const { return count; }
};

// Every family's profile, each once.
ZELKORA_API Chip_Profile_Range Chip_Profiles();

// The chip code (a Chip_Enum value) of a family's profile.
ZELKORA_API uint32_t Chip_Profile_Family(const Chip_Profile& profile);

// The profile of a chip code (a Chip_Enum value); null for a code no family has.
ZELKORA_API const Chip_Profile* Find_Chip_Profile(uint32_t chip);

// The protocol class the factory makes for a chip code, constructed on `holder` (which it then
// owns), without detection; null for a code without a class.
ZELKORA_API Extension_Unit_Chip_Protocol* Make_Family_Protocol(uint32_t chip,
                                                               Extension_Unit_Base_Class* holder);

#endif
