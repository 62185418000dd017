// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2650 family (model "KROV_56_2"), unit 4.
#ifndef ZELKORA_EXTENSION_UNIT_SPCA2650_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_SPCA2650_PROTOCOL_H

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

class ZELKORA_API Extension_Unit_SPCA2650_Protocol : public Extension_Unit_Chip_Protocol {
public:
    explicit Extension_Unit_SPCA2650_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2650_Protocol() override;
    static bool This_Is_Me(Extension_Unit_Base_Class* pextunit);

protected:
    // For the chips that run this family's protocol with a profile of their own.
    Extension_Unit_SPCA2650_Protocol(Extension_Unit_Base_Class* pextunit, const Chip_Profile& profile);
};

#endif
