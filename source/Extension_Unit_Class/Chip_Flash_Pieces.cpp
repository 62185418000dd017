// User flash pieces and the 16-byte extended ID: each family's piece table and EXID place,
// all moved as whole pieces by the ISP memory piece operations.
#include <cstring>
#include <iterator>
#include <vector>

#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

namespace {

constexpr size_t kExidSize = 16;

struct Piece_Table {
    Chip_Family family;
    std::vector<uint8_t> Allow_Read_Flash_Piece_index;  // user index -> piece number
    uint16_t exid_piece;
    uint16_t exid_offset;  // byte offset of the EXID in its piece
};

// SPCA2092 shares the SPCA2085 row, SPCA2282 the SPCA2650 one.
const std::vector<Piece_Table>& piece_tables() {
    static const std::vector<Piece_Table> rows = {
        {Chip_Family::SPCA2620, {0x0F, 0x0E}, 13, 0xE00},
        {Chip_Family::SPCA2650, {0x2E, 0x2D, 0x2C}, 47, 0},
        {Chip_Family::SPCA2281, {0x0D, 0x0C}, 6, 0x316},
        {Chip_Family::SPCA2085, {0x0F, 0x0E}, 13, 0xE00},
    };
    return rows;
}

const Piece_Table& piece_table(Chip_Family family) {
    for (const auto& row : piece_tables())
        if (row.family == family) return row;
    return piece_tables().front();  // unreachable: every family has a row
}

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) {
    const auto& pieces = piece_table(family_).Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    return Read_ISP_Mem_Piece(pieces[index], Read_buff);
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) {
    const auto& pieces = piece_table(family_).Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    return Write_ISP_Mem_Piece(pieces[index], Write_buff);
}

int32_t Extension_Unit_Chip_Protocol::Read_Exid(uint8_t* val) {
    const Piece_Table& table = piece_table(family_);
    if (val == nullptr) return ZK_ERR_FLASH_IO;
    std::vector<uint8_t> buffer(zelkora::kPieceSize, 0);
    int32_t status = Read_ISP_Mem_Piece(table.exid_piece, buffer.data());
    // Delivered whatever the status: zeros where the read did not reach.
    std::memcpy(val, buffer.data() + table.exid_offset, kExidSize);
    return status;
}

int32_t Extension_Unit_Chip_Protocol::Write_Exid(uint8_t* val) {
    const Piece_Table& table = piece_table(family_);
    if (val == nullptr) return ZK_ERR_FLASH_IO;
    std::vector<uint8_t> buffer(zelkora::kPieceSize, 0);
    // The other 4080 bytes of the piece are only known from this read: without it the
    // write would replace them with zeros, so a failed read writes nothing.
    int32_t status = Read_ISP_Mem_Piece(table.exid_piece, buffer.data());
    if (status != 0) return status;
    std::memcpy(buffer.data() + table.exid_offset, val, kExidSize);
    return Write_ISP_Mem_Piece(table.exid_piece, buffer.data());
}
