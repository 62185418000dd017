// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2282: the SPCA2650 protocol as model "KROV_1080p_3D" with its own
// profile (passageway rows and chip test).
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"

#include "Chip_Profile.h"

Extension_Unit_SPCA2282_Protocol::Extension_Unit_SPCA2282_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_SPCA2650_Protocol(pextunit, Profile_Of(Extension_Unit_Base_Class::SPCA2282)) {}

Extension_Unit_SPCA2282_Protocol::~Extension_Unit_SPCA2282_Protocol() = default;

bool Extension_Unit_SPCA2282_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2282_Protocol>(pextunit);
}
