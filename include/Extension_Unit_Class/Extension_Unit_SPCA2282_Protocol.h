// SPDX-License-Identifier: LicenseRef-zelkora
// Protocol of the SPCA2282 (model "KROV_1080p_3D"): the SPCA2650 protocol with its own
// passageway rows and chip test.
#ifndef ZELKORA_EXTENSION_UNIT_SPCA2282_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_SPCA2282_PROTOCOL_H

#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"

class ZELKORA_API Extension_Unit_SPCA2282_Protocol : public Extension_Unit_SPCA2650_Protocol {
public:
    explicit Extension_Unit_SPCA2282_Protocol(Extension_Unit_Base_Class* pextunit);
    ~Extension_Unit_SPCA2282_Protocol() override;
    static bool This_Is_Me(Extension_Unit_Base_Class* pextunit);
};

#endif
