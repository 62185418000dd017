// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2620 family (model "KRV_8M_1"), unit 4.
#ifndef ZELKORA_EXTENSION_UNIT_SPCA2620_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_SPCA2620_PROTOCOL_H

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

class ZELKORA_API Extension_Unit_SPCA2620_Protocol : public Extension_Unit_Chip_Protocol {
public:
    explicit Extension_Unit_SPCA2620_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2620_Protocol() override;
    static bool This_Is_Me(Extension_Unit_Base_Class* pextunit);
};

#endif
