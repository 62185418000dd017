// ISP memory pieces: whole 4 KB flash pieces moved in frames (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

int32_t Extension_Unit_Chip_Protocol::Read_ISP_Mem_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Write_ISP_Mem_Piece(uint16_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
