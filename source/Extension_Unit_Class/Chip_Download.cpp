// Firmware download, ROM code and restart (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

int32_t Extension_Unit_Chip_Protocol::Set_Rom_Code(uint8_t*, uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Download_Firmware(uint8_t*, uint32_t, float*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::reset() { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::DownLoad_Flash_Reg() { return 0; }
