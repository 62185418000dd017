// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2650 family: model "KROV_56_2", made with its profile.
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"

#include "Chip_Profile.h"

Extension_Unit_SPCA2650_Protocol::Extension_Unit_SPCA2650_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_SPCA2650_Protocol(pextunit, Profile_Of(Extension_Unit_Base_Class::SPCA2650)) {}

// The base stores the profile's address, not a copy, so pass only a record that outlives this
// object.
Extension_Unit_SPCA2650_Protocol::Extension_Unit_SPCA2650_Protocol(Extension_Unit_Base_Class* pextunit,
                                                                   const Chip_Profile& profile)
    : Extension_Unit_Chip_Protocol(pextunit, profile) {}

Extension_Unit_SPCA2650_Protocol::~Extension_Unit_SPCA2650_Protocol() = default;

bool Extension_Unit_SPCA2650_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2650_Protocol>(pextunit);
}
