// How much flash a chip protocol may address: the window the chip's firmware occupies, or
// more when the identified part is known to be larger.
#ifndef ZELKORA_FLASH_SIZE_H
#define ZELKORA_FLASH_SIZE_H

#include <cstdint>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

// Bytes of flash the family's firmware image occupies from address 0; every camera of the
// family has at least that much.
uint32_t Family_Flash_Window(Chip_Family family);

// Bytes of the part (0 for SF_UNDEFINED and any part the identification never returns).
uint32_t Part_Flash_Size(uint32_t part);

// Bytes a protocol may address on a camera of `family` whose flash was identified as
// `part`: the larger of the window and the part's size. A serial flash wraps addresses past
// its end, so a piece beyond it would land on the firmware's first pieces.
uint32_t Addressable_Flash(Chip_Family family, uint32_t part);

#endif
