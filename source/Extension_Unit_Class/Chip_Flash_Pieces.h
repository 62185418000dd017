// SPDX-License-Identifier: LicenseRef-zelkora
// A chip family's user flash pieces and the place of its 16-byte extended ID.
#ifndef ZELKORA_CHIP_FLASH_PIECES_H
#define ZELKORA_CHIP_FLASH_PIECES_H

#include <cstdint>
#include <vector>

struct Piece_Table {
    std::vector<uint8_t> Allow_Read_Flash_Piece_index;  // user index -> piece number
    uint16_t exid_piece;
    uint16_t exid_offset;  // byte offset of the EXID in its piece
};

#endif
