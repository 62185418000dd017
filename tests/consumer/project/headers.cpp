// SPDX-License-Identifier: LicenseRef-zelkora
// The C++ side of an outside program: the installed C++ headers compile on their own and their
// C++-linkage functions and classes link against the installed library.
#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2620_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"
#include "Extension_Unit_Class/Serial_Flash.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "camera_api/Camera_Update.h"

extern "C" const char* consumer_flash_type_name(unsigned int type) {
    // The fallback protocol's constructor and vtable come from the library; it talks to nothing.
    Extension_Unit_UNKNOW_Protocol fallback;
    uint8_t value = 0;
    if (fallback.Read_ISP_Register(0x20FF, &value) == 0) return "fallback answered";
    return Put_Serial_Flash_Type_Name(type);
}
