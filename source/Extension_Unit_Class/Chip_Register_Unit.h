// SPDX-License-Identifier: LicenseRef-zelkora
// Where a chip family's register and flash controls live: the holder's channel and its unit.
#ifndef ZELKORA_CHIP_REGISTER_UNIT_H
#define ZELKORA_CHIP_REGISTER_UNIT_H

#include <cstdint>

#include "Extension_Unit/ext_unit.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

struct Register_Unit {
    ExtUnit Extension_Unit_Base_Class::*channel;
    uint16_t unit;
};

#endif
