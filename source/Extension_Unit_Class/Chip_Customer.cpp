// Customer function dispatch of the chip protocols (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

void* Extension_Unit_Chip_Protocol::KROV_Customer_Protocol(uint16_t, uint8_t*, uint8_t) { return nullptr; }
