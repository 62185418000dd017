// SPDX-License-Identifier: LicenseRef-zelkora
// User flash pieces and the 16-byte extended ID: each family's piece table and EXID place,
// all moved as whole pieces by the ISP memory piece operations.
#include "Chip_Flash_Pieces.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "Chip_Profile.h"
#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

namespace {
constexpr size_t kExidSize = 16;
}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) {
    const auto& pieces = profile_->pieces.Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    return Read_ISP_Mem_Piece(pieces[index], Read_buff);
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) {
    Piece_Keeping keep;
    return Write_Flash_Piece_Keeping(index, Write_buff, &keep);
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Piece_Keeping(uint16_t index, uint8_t* Write_buff,
                                                                Piece_Keeping* keep) {
    Piece_Keeping local;
    if (keep == nullptr) keep = &local;
    keep->state = PIECE_UNTOUCHED;
    const auto& pieces = profile_->pieces.Allow_Read_Flash_Piece_index;
    if (index >= pieces.size()) return ZK_ERR_UNSUPPORTED;
    keep->piece = pieces[index];
    if (Write_buff == nullptr) return ZK_ERR_FLASH_IO;
    // The piece as it is, so that a write that fails after its erase can be undone.
    int32_t status = Read_ISP_Mem_Piece(keep->piece, keep->previous);
    if (status != 0) return status;
    return write_keeping(Write_buff, keep);
}

int32_t Extension_Unit_Chip_Protocol::write_keeping(uint8_t* data, Piece_Keeping* keep) {
    const int32_t status = Write_ISP_Mem_Piece(keep->piece, data);
    if (status == 0) {
        keep->state = PIECE_WRITTEN;
        return ZK_OK;
    }
    // Refused before any piece request: nothing to put back.
    if (status == ZK_ERR_FLASH_TYPE || status == ZK_ERR_UNSUPPORTED) {
        keep->state = PIECE_UNTOUCHED;
        return status;
    }
    // A failure before the erase leaves the piece as it was; after it, only a write of the
    // previous content brings it back. Either is known only from the camera.
    std::vector<uint8_t> now(zelkora::kPieceSize);
    if (Read_ISP_Mem_Piece(keep->piece, now.data()) == 0 &&
        std::memcmp(now.data(), keep->previous, zelkora::kPieceSize) == 0) {
        keep->state = PIECE_RESTORED;
        return status;
    }
    // A second try: one lost request must not cost the piece. The write reads the piece back.
    constexpr int kTries = 2;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::memcpy(now.data(), keep->previous, zelkora::kPieceSize);
        if (Write_ISP_Mem_Piece(keep->piece, now.data()) == 0) {
            keep->state = PIECE_RESTORED;
            return status;
        }
    }
    keep->state = PIECE_DAMAGED;
    return status;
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
    Piece_Keeping keep;
    return Write_Exid_Keeping(val, &keep);
}

int32_t Extension_Unit_Chip_Protocol::Write_Exid_Keeping(uint8_t* val, Piece_Keeping* keep) {
    Piece_Keeping local;
    if (keep == nullptr) keep = &local;
    const Piece_Table& table = profile_->pieces;
    keep->state = PIECE_UNTOUCHED;
    keep->piece = table.exid_piece;
    if (val == nullptr) return ZK_ERR_FLASH_IO;
    std::memset(keep->previous, 0, sizeof(keep->previous));
    // The other 4080 bytes of the piece are only known from this read: without it the
    // write would replace them with zeros, so a failed read writes nothing.
    int32_t status = Read_ISP_Mem_Piece(table.exid_piece, keep->previous);
    if (status != 0) return status;
    std::vector<uint8_t> buffer(keep->previous, keep->previous + zelkora::kPieceSize);
    std::memcpy(buffer.data() + table.exid_offset, val, kExidSize);
    return write_keeping(buffer.data(), keep);
}
