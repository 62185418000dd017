// SPDX-License-Identifier: LicenseRef-zelkora
// Protocols of the SPCA2085 (model "KRV_1080P_1") and SPCA2092 ("KRV_1080P_2"), unit 4.
#ifndef ZELKORA_EXTENSION_UNIT_SPCA2085_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_SPCA2085_PROTOCOL_H

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

class ZELKORA_API Extension_Unit_SPCA2085_Protocol : public Extension_Unit_Chip_Protocol {
public:
    explicit Extension_Unit_SPCA2085_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2085_Protocol() override;
    static bool This_Is_Me(Extension_Unit_Base_Class* pextunit);

protected:
    // For the chips that run this family's protocol with a profile of their own.
    Extension_Unit_SPCA2085_Protocol(Extension_Unit_Base_Class* pextunit, const Chip_Profile& profile);
};

// SPCA2092: the SPCA2085 protocol under its own model name; it has no chip test of its own.
class ZELKORA_API Extension_Unit_SPCA2092_Protocol : public Extension_Unit_SPCA2085_Protocol {
public:
    explicit Extension_Unit_SPCA2092_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2092_Protocol() override;
};

#endif
