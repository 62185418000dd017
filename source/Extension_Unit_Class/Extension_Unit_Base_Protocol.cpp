// SPDX-License-Identifier: LicenseRef-zelkora
// The fallback protocol for a chip code without a class, and the destroyer of protocol objects.
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"

// Gives callers a protocol object that sends no request to a camera. The transfer, flash,
// download, reset and GPIO calls return ZK_ERR_UNSUPPORTED whatever their arguments, so a caller
// learns from the status that nothing was done. Calls whose result is no status answer with an
// empty record, SF_UNDEFINED, the model name or null. The holder pointer starts null and no method
// body here uses it.
Extension_Unit_UNKNOW_Protocol::Extension_Unit_UNKNOW_Protocol() : pExtUnit(nullptr), std_name("UNKNOW") {}

Extension_Unit_UNKNOW_Protocol::~Extension_Unit_UNKNOW_Protocol() = default;

// The parameters are unnamed because none is used: buffers and output values keep what the caller
// put there, so they mean nothing unless the status was checked first.
int32_t Extension_Unit_UNKNOW_Protocol::Read_ISP_Register(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Write_ISP_Register(uint16_t, uint8_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Read_Sensor_Register(uint16_t, uint16_t*) {
    return ZK_ERR_UNSUPPORTED;
}
int32_t Extension_Unit_UNKNOW_Protocol::Write_Sensor_Register(uint16_t, uint16_t) {
    return ZK_ERR_UNSUPPORTED;
}
int32_t Extension_Unit_UNKNOW_Protocol::Read_ISP_Mem_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Write_ISP_Mem_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Set_Flash_type(bool) { return ZK_ERR_UNSUPPORTED; }

// No flash is known: an all-zero record, and the caller's type byte stays as it was.
Serial_Flash_Command Extension_Unit_UNKNOW_Protocol::Read_Flash_type(uint8_t*) {
    return Serial_Flash_Command{};
}

// This is a part number, not a status: the chip protocols give the same answer when no rule
// matches the identification bytes.
int32_t Extension_Unit_UNKNOW_Protocol::Read_Flash_type() { return SF_UNDEFINED; }
int32_t Extension_Unit_UNKNOW_Protocol::Get_Flash_Length_Mes(uint16_t&) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Set_Rom_Code(uint8_t*, uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Download_Firmware(uint8_t*, uint32_t, float*) {
    return ZK_ERR_UNSUPPORTED;
}
int32_t Extension_Unit_UNKNOW_Protocol::reset() { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Read_Exid(uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Write_Exid(uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Read_Flash_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Write_Flash_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Output_GPIO_Init_Api(uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Input_GPIO_Init_Api(uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Set_Output_GPIO_Api(uint32_t, uint8_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_UNKNOW_Protocol::Get_Input_GPIO_Api(uint32_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
// The pointer leads into std_name, so it must not be used after this object is destroyed.
const char* Extension_Unit_UNKNOW_Protocol::This_is() { return std_name.c_str(); }
void* Extension_Unit_UNKNOW_Protocol::KROV_Customer_Protocol(uint16_t, uint8_t*, uint8_t) { return nullptr; }
