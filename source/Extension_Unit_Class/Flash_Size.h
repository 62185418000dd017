// SPDX-License-Identifier: LicenseRef-zelkora
// How much flash a chip protocol may address: the window the chip's firmware occupies, or
// more when the identified part is known to be larger.
#ifndef ZELKORA_FLASH_SIZE_H
#define ZELKORA_FLASH_SIZE_H

#include <cstdint>

// Bytes of the part (0 for SF_UNDEFINED and any part the identification never returns).
uint32_t Part_Flash_Size(uint32_t part);

// Bytes a protocol may address on a camera whose flash was identified as `part`: the larger
// of the family's firmware window (every camera of the family has at least that much) and
// the part's size. A serial flash wraps addresses past its end, so a piece beyond it would
// land on the firmware's first pieces.
uint32_t Addressable_Flash(uint32_t window, uint32_t part);

#endif
