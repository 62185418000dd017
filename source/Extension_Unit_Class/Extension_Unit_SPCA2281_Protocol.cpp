// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2281 family: model "KRV_3M_1", made with its profile.
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"

#include "Chip_Profile.h"

Extension_Unit_SPCA2281_Protocol::Extension_Unit_SPCA2281_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_Chip_Protocol(pextunit, Profile_Of(Extension_Unit_Base_Class::SPCA2281)) {}

Extension_Unit_SPCA2281_Protocol::~Extension_Unit_SPCA2281_Protocol() = default;

bool Extension_Unit_SPCA2281_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2281_Protocol>(pextunit);
}
