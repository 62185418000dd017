// User flash pieces and the extended ID (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

int32_t Extension_Unit_Chip_Protocol::Read_Exid(uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Write_Exid(uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Read_Flash_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Write_Flash_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
