// SPDX-License-Identifier: LicenseRef-zelkora
// ISP memory pieces: one whole 4 KB flash piece read or replaced in frames through the
// sector-erase, frame-address and frame-data controls, with each family's preparation.
#include "Chip_Mem_Piece.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Chip_Profile.h"
#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Flash_Frame.h"

namespace {

namespace sel = zelkora::selector;

}  // namespace

constexpr useconds_t kFrameWaitUs = 10000;  // the flash programs a written frame meanwhile

namespace {

// A length that does not cut the piece into whole frames would leave part of it unread or,
// in a write, erased and never programmed.
bool length_fits(uint16_t L) { return L != 0 && L <= zelkora::kPieceSize && zelkora::kPieceSize % L == 0; }

uint32_t piece_address(uint16_t index_piece) { return static_cast<uint32_t>(index_piece) << 12; }

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) {
    return Read_ISP_Mem_Pieces(index_piece, 1, read_buff);
}

// A window read is a piece read prepared once: its trace lines are the piece read's.
#define READ_TRACE() ::zelkora::log_trace(__FILE__, __LINE__, "Read_ISP_Mem_Piece")

int32_t Extension_Unit_Chip_Protocol::Read_ISP_Mem_Pieces(uint16_t first_piece, uint32_t count,
                                                          uint8_t* read_buff) {
    const Piece_Read_Row& row = profile_->mem_piece.read;
    if (count == 0 || first_piece >= flash_pieces() || count > flash_pieces() - first_piece)
        return ZK_ERR_UNSUPPORTED;
    if (read_buff == nullptr) return ZK_ERR_FLASH_IO;
    // The preparation holds for every piece after it: a read changes neither the command table
    // nor the status register, so a window is prepared once and then read piece after piece.
    if (row.prepares) Read_Flash_Reg();

    int32_t status = Set_Flash_type(false);
    if (status != 0 && row.type_failure == Piece_Type_Failure::Traced_Returned) READ_TRACE();
    if (status != 0) return status;

    uint16_t L = row.length.preset;
    if (row.length.source != Piece_Length_Source::Fixed && Get_Flash_Length_Mes(L) != 0 &&
        row.length.source != Piece_Length_Source::Asked_Quiet)
        READ_TRACE();
    if (!length_fits(L)) {
        READ_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    Flash_Frame_Requests requests{channel(), unit()};
    const uint32_t Exe_Count = zelkora::kPieceSize / L;
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t base = piece_address(static_cast<uint16_t>(first_piece + p));
        uint8_t* piece = read_buff + static_cast<size_t>(p) * zelkora::kPieceSize;
        for (uint32_t i = 0; i < Exe_Count; ++i) {
            const uint32_t Shift_index = base + i * L;
            if (requests.move_frame(Shift_index, piece + i * L, L, false) != 0) return ZK_ERR_FLASH_IO;
        }
    }
    if (row.end_trace) READ_TRACE();
    return ZK_OK;
}

#undef READ_TRACE

int32_t Extension_Unit_Chip_Protocol::Write_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) {
    const Piece_Write_Row& row = profile_->mem_piece.write;
    // Past the end of the flash the address wraps onto the firmware's first pieces.
    if (index_piece >= flash_pieces()) return ZK_ERR_UNSUPPORTED;
    ZK_TRACE();
    // Without data the erase would be all the write does.
    if (read_buff == nullptr) return ZK_ERR_FLASH_IO;
    if (row.prepares) Write_Flash_Reg();

    int32_t status = Set_Flash_type(false);
    if (status != 0) {
        ZK_TRACE();
        return status;
    }

    uint16_t L = row.length.preset;
    if (row.length.source != Piece_Length_Source::Fixed) {
        status = Get_Flash_Length_Mes(L);
        if (status != 0 && row.length.source != Piece_Length_Source::Asked_Quiet) ZK_TRACE();
        if (status != 0 && row.length.source == Piece_Length_Source::Asked_Needed) return status;
    }
    // Decided before the erase: once the sector is erased, only whole frames restore it.
    if (!length_fits(L)) {
        ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    Flash_Frame_Requests requests{channel(), unit()};
    const uint32_t base = piece_address(index_piece);
    status = requests.get_len(sel::kSectorErase, 4);
    if (status != 0 && row.erase_len_checked) return ZK_ERR_FLASH_IO;
    status = requests.set_address(sel::kSectorErase, base);
    if (row.erase_wait_us != 0) usleep(row.erase_wait_us);
    if (status != 0) {
        if (row.erase_trace) ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    const uint32_t Exe_Count = zelkora::kPieceSize / L;
    for (uint32_t i = 0; i < Exe_Count; ++i) {
        const uint32_t Shift_index = base + i * L;
        if (requests.move_frame(Shift_index, read_buff + i * L, L, true) != 0) {
            if (row.frame_trace) ZK_TRACE();
            return ZK_ERR_FLASH_IO;
        }
        usleep(kFrameWaitUs);
    }

    // The piece is read back whole with the table just loaded: only bytes the flash really
    // holds make a write succeed (a flash driven with another part's commands, a frame the
    // camera took but did not program, an address that landed elsewhere).
    std::vector<uint8_t> readback(zelkora::kPieceSize);
    for (uint32_t i = 0; i < Exe_Count; ++i) {
        const uint32_t Shift_index = base + i * L;
        if (requests.move_frame(Shift_index, readback.data() + i * L, L, false) != 0) {
            ZK_TRACE();
            return ZK_ERR_FLASH_IO;
        }
    }
    if (memcmp(readback.data(), read_buff, zelkora::kPieceSize) != 0) {
        ZK_TRACE();
        return ZK_ERR_TRANSFER;
    }
    ZK_TRACE();
    return ZK_OK;
}
