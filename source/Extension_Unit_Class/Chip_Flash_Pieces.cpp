// User flash pieces and the 16-byte extended ID: each family's piece table and EXID place,
// all moved as whole pieces by the ISP memory piece operations.
#include "Chip_Flash_Pieces.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "Extension_Unit/camera_controls.h"
#include "Chip_Profile.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

const Piece_Table kPieces2620 = {{0x0F, 0x0E}, 13, 0xE00};
const Piece_Table kPieces2650 = {{0x2E, 0x2D, 0x2C}, 47, 0};
const Piece_Table kPieces2281 = {{0x0D, 0x0C}, 6, 0x316};
const Piece_Table kPieces2085 = {{0x0F, 0x0E}, 13, 0xE00};

namespace {
constexpr size_t kExidSize = 16;
}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) {
    const auto& pieces = profile_->pieces.Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    return Read_ISP_Mem_Piece(pieces[index], Read_buff);
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) {
    const auto& pieces = profile_->pieces.Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    return Write_ISP_Mem_Piece(pieces[index], Write_buff);
}

int32_t Extension_Unit_Chip_Protocol::Read_Exid(uint8_t* val) {
    const Piece_Table& table = profile_->pieces;
    if (val == nullptr) return ZK_ERR_FLASH_IO;
    std::vector<uint8_t> buffer(zelkora::kPieceSize, 0);
    int32_t status = Read_ISP_Mem_Piece(table.exid_piece, buffer.data());
    // Delivered whatever the status: zeros where the read did not reach.
    std::memcpy(val, buffer.data() + table.exid_offset, kExidSize);
    return status;
}

int32_t Extension_Unit_Chip_Protocol::Write_Exid(uint8_t* val) {
    const Piece_Table& table = profile_->pieces;
    if (val == nullptr) return ZK_ERR_FLASH_IO;
    std::vector<uint8_t> buffer(zelkora::kPieceSize, 0);
    // The other 4080 bytes of the piece are only known from this read: without it the
    // write would replace them with zeros, so a failed read writes nothing.
    int32_t status = Read_ISP_Mem_Piece(table.exid_piece, buffer.data());
    if (status != 0) return status;
    std::memcpy(buffer.data() + table.exid_offset, val, kExidSize);
    return Write_ISP_Mem_Piece(table.exid_piece, buffer.data());
}
