// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2281 family (model "KRV_3M_1"), unit 3.
#ifndef ZELKORA_EXTENSION_UNIT_SPCA2281_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_SPCA2281_PROTOCOL_H

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

// Overrides none of the shared chip operations; it adds only construction and a static chip test,
// callable before a protocol object exists.
class ZELKORA_API Extension_Unit_SPCA2281_Protocol : public Extension_Unit_Chip_Protocol {
public:
    // Takes ownership of `pextunit`: callers must not delete it unless Remove_Bind returns it.
    explicit Extension_Unit_SPCA2281_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2281_Protocol() override;
    static bool This_Is_Me(Extension_Unit_Base_Class* pextunit);
};

#endif
