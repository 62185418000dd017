// SPDX-License-Identifier: LicenseRef-zelkora
// Protocols of the SPCA2085 family: model "KRV_1080P_1", and the SPCA2092 under "KRV_1080P_2",
// each made with its profile.
#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"

#include "Chip_Profile.h"

Extension_Unit_SPCA2085_Protocol::Extension_Unit_SPCA2085_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_SPCA2085_Protocol(pextunit, Profile_Of(Extension_Unit_Base_Class::SPCA2085)) {}

// The base keeps the profile's address, so the record must outlive the object.
Extension_Unit_SPCA2085_Protocol::Extension_Unit_SPCA2085_Protocol(Extension_Unit_Base_Class* pextunit,
                                                                   const Chip_Profile& profile)
    : Extension_Unit_Chip_Protocol(pextunit, profile) {}

Extension_Unit_SPCA2085_Protocol::~Extension_Unit_SPCA2085_Protocol() = default;

bool Extension_Unit_SPCA2085_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2085_Protocol>(pextunit);
}

Extension_Unit_SPCA2092_Protocol::Extension_Unit_SPCA2092_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_SPCA2085_Protocol(pextunit, Profile_Of(Extension_Unit_Base_Class::SPCA2092)) {}

Extension_Unit_SPCA2092_Protocol::~Extension_Unit_SPCA2092_Protocol() = default;
