// SPDX-License-Identifier: LicenseRef-zelkora
// Flash pieces and the extended ID of one camera, each write verified by reading it back.
#include "Flash_Access.h"

#include "Exit_Codes.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Files.h"
#include "camera_api/Camera_Lock.h"

namespace zelkora_tool {

namespace {

// The library's answer for a user piece index the chip does not have.
constexpr int32_t kNoSuchPiece = -7;
// Ends the probing in user_piece_count if the library refuses none of the indices.
constexpr unsigned kMostUserPieces = 16;

// A failed write says what the piece holds now, from the library's look at the camera. A piece
// whose previous content could not be put back gets that content saved in the working folder
// (a user piece's file is what `piece write` takes to bring it back).
void check_kept_write(int32_t status, const Piece_Keeping& keep, const Camera& c, const std::string& op,
                      const std::string& piece, const std::string& saved_name) {
    if (status == 0) return;
    if (status == CAMERA_STATUS_BUSY) check_status(status, c, op);
    std::string text = c.name() + ": " + op + ": failed with status " + std::to_string(status);
    if (keep.state == PIECE_RESTORED) throw Tool_Error(kExitFailed, text + "; " + piece + " restored");
    if (keep.state != PIECE_DAMAGED) throw Tool_Error(kExitFailed, text + "; nothing was written");
    std::vector<uint8_t> previous(keep.previous, keep.previous + kPieceSize);
    std::string file = unused_path(saved_name);
    try {
        write_file(file, previous);
    } catch (const Tool_Error& e) {
        // Not lost with the file: the bytes go to standard error.
        throw Tool_Error(kExitFailed, text + "; " + piece +
                                          " is damaged; its previous content could not be saved (" +
                                          e.what() + "), it was:\n" + hex_view(previous));
    }
    throw Tool_Error(kExitFailed,
                     text + "; " + piece + " is damaged; its previous content is saved in " + file);
}

}  // namespace

// Finds the count by reading pieces from index 0 upwards and dropping their contents. If index 3
// is the first one answered with kNoSuchPiece, the result is 3. Apart from that answer and busy, a
// status does not end the search, so an index whose read fails in another way is still counted.
unsigned user_piece_count(const Camera& c) {
    std::vector<uint8_t> buffer(kPieceSize);
    for (unsigned i = 0; i < kMostUserPieces; ++i) {
        int32_t status = Camera_Flash_R_Api(c.get(), static_cast<int>(i), buffer.data());
        if (status == kNoSuchPiece) return i;
        // A camera held by another writer answers busy for every index: once is enough.
        if (status == CAMERA_STATUS_BUSY) check_status(status, c, "read of piece " + std::to_string(i));
    }
    return kMostUserPieces;
}

std::vector<uint8_t> read_user_piece(const Camera& c, unsigned index) {
    std::vector<uint8_t> data(kPieceSize);
    check_status(Camera_Flash_R_Api(c.get(), static_cast<int>(index), data.data()), c,
                 "read of piece " + std::to_string(index));
    return data;
}

void write_user_piece(const Camera& c, unsigned index, const std::vector<uint8_t>& data) {
    std::string op = "write of piece " + std::to_string(index);
    if (data.size() != kPieceSize)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": the file holds " +
                                          std::to_string(data.size()) + " bytes, a piece " +
                                          std::to_string(kPieceSize));
    std::vector<uint8_t> copy = data;
    Piece_Keeping keep{};
    int32_t status =
        Write_Flash_Piece_Keeping(c.get()->p_device, static_cast<uint16_t>(index), copy.data(), &keep);
    check_kept_write(status, keep, c, op, "piece " + std::to_string(index),
                     "piece-" + std::to_string(index) + "-previous.bin");
    if (read_user_piece(c, index) != data)
        throw Tool_Error(kExitFailed,
                         c.name() + ": " + op + ": the piece read back differs from what was written");
}

std::vector<uint8_t> read_exid(const Camera& c) {
    std::vector<uint8_t> data(kExidSize);
    check_status(Camera_Get_ExID_Api(c.get(), data.data()), c, "read of the extended ID");
    return data;
}

void write_exid(const Camera& c, const std::vector<uint8_t>& data) {
    std::string op = "write of the extended ID";
    if (data.size() != kExidSize)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": the file holds " +
                                          std::to_string(data.size()) + " bytes, the extended ID " +
                                          std::to_string(kExidSize));
    std::vector<uint8_t> copy = data;
    Piece_Keeping keep{};
    int32_t status = Write_Exid_Keeping(c.get()->p_device, copy.data(), &keep);
    check_kept_write(status, keep, c, op, "flash piece " + std::to_string(keep.piece),
                     "flash-piece-" + std::to_string(keep.piece) + "-previous.bin");
    if (read_exid(c) != data)
        throw Tool_Error(kExitFailed,
                         c.name() + ": " + op + ": the extended ID read back differs from what was written");
}

// Counts pieces from the start of the flash, unlike read_user_piece, whose index counts user
// pieces. Piece 2 covers bytes 8192 to 12287.
std::vector<uint8_t> read_flash_piece(const Camera& c, unsigned piece) {
    std::vector<uint8_t> data(kPieceSize);
    // The piece number is passed on as 16 bits, so callers must keep it at 65535 or below.
    check_status(Read_ISP_Mem_Piece(c.get()->p_device, static_cast<uint16_t>(piece), data.data()), c,
                 "read of flash piece " + std::to_string(piece));
    return data;
}

std::vector<uint8_t> read_flash_window(const Camera& c, uint32_t bytes) {
    const uint32_t pieces = bytes / kPieceSize;
    std::vector<uint8_t> data(static_cast<size_t>(pieces) * kPieceSize);
    if (pieces == 0) return data;
    check_status(Read_ISP_Mem_Window(c.get()->p_device, 0, pieces, data.data()), c,
                 "read of flash pieces 0 to " + std::to_string(pieces - 1));
    return data;
}

uint32_t flash_window(const Camera& c) {
    namespace image = zelkora::image;
    // A camera no chip class took: the window every chip's flash holds.
    const image::Format* format = image::format_for_chip(c.chip);
    return format != nullptr ? format->window : image::smallest_window();
}

}  // namespace zelkora_tool
