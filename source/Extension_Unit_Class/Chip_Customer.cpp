// SPDX-License-Identifier: LicenseRef-zelkora
// Customer function dispatch of the chip protocols: the chip's own rows decide the control
// and channel each function runs on.
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

void* Extension_Unit_Chip_Protocol::KROV_Customer_Protocol(uint16_t id, uint8_t* pdata, uint8_t len) {
    return KROV_Customer_Passageway::Find_Exe(Id_List, id, pExtUnit, pdata, len);
}
