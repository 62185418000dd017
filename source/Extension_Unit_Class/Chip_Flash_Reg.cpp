// Serial-flash port sequences of the SPCA2650, SPCA2281 and SPCA2085 (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Reg() { return 0; }
int32_t Extension_Unit_Chip_Protocol::Write_Flash_Reg() { return 0; }
