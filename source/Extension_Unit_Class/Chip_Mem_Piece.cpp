// ISP memory pieces: one whole 4 KB flash piece read or replaced in frames through the
// sector-erase, frame-address and frame-data controls, with each family's preparation.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "flash addresses travel little-endian in place");

namespace {

namespace sel = zelkora::selector;

// ---- Request descriptors (the unit is the family's, filled in when a request is sent) ----

constexpr Windows_UVC_xu_control Get_Piece_Tar_Index_Len = zelkora::xu_get_len(sel::kSectorErase, 0, 4);
constexpr Windows_UVC_xu_control Set_Piece_Tar_Index = zelkora::xu_set_cur(sel::kSectorErase, 0, 4);
constexpr Windows_UVC_xu_control Get_Index_Len = zelkora::xu_get_len(sel::kFrameAddress, 0, 4);
constexpr Windows_UVC_xu_control Set_Index = zelkora::xu_set_cur(sel::kFrameAddress, 0, 4);
constexpr Windows_UVC_xu_control Get_data_Len = zelkora::xu_get_len(sel::kFrameData, 0, 1024);
constexpr Windows_UVC_xu_control Set_data_Len = Get_data_Len;
constexpr Windows_UVC_xu_control Get_data = zelkora::xu_get_cur(sel::kFrameData, 0, 0);
constexpr Windows_UVC_xu_control Set_data = zelkora::xu_set_cur(sel::kFrameData, 0, 0);

// ---- Per-family differences ----------------------------------------------------------

// What a non-zero Set_Flash_type result does. Every family stops: a command table that did
// not load reads with the wrong command and would deliver bytes the flash does not hold.
enum class Type_Failure { Returned, Traced_Returned };

// Where the frame length L comes from, and what a failed length query does.
enum class Length_Source {
    Fixed,         // L = preset, not asked
    Asked_Quiet,   // asked; a failure leaves whatever the query stored and is not reported
    Asked_Traced,  // asked; a failure writes a trace line and goes on with what it stored
    Asked_Needed,  // asked; a failure writes a trace line and ends the operation with it
};

struct Length_Rule {
    Length_Source source;
    uint16_t preset;
};

struct Read_Row {
    bool prepares;  // Read_Flash_Reg first (result not used)
    Type_Failure type_failure;
    Length_Rule length;
    bool end_trace;
};

struct Write_Row {
    bool prepares;  // Write_Flash_Reg after the first trace line (result not used)
    Length_Rule length;
    bool erase_len_checked;  // a failed GET_LEN on the erase control ends the write
    bool erase_trace;        // trace line when the erase request fails
    useconds_t erase_wait_us;
    bool frame_trace;  // trace line when a frame request fails
};

struct Piece_Family {
    Chip_Family family;
    Read_Row read;
    Write_Row write;
};

constexpr useconds_t kFrameWaitUs = 10000;  // the flash programs a written frame meanwhile
constexpr useconds_t kEraseWaitUs = 10000;  // SPCA2650: the sector erase runs meanwhile

// clang-format off
constexpr Piece_Family kPieceFamilies[] = {
    {Chip_Family::SPCA2620,
     {false, Type_Failure::Returned,        {Length_Source::Asked_Quiet, 1024},  false},
     {false, {Length_Source::Fixed, 1024},         true,  false, 0,     false}},
    {Chip_Family::SPCA2085,
     {false, Type_Failure::Traced_Returned, {Length_Source::Fixed, 1024},        true},
     {false, {Length_Source::Fixed, 1024},         false, true,  0,     true}},
    {Chip_Family::SPCA2650,
     {true,  Type_Failure::Returned,        {Length_Source::Fixed, 1024},        false},
     {true,  {Length_Source::Asked_Needed, 1024},  false, true,  kEraseWaitUs, false}},
    {Chip_Family::SPCA2281,
     {true,  Type_Failure::Returned,        {Length_Source::Asked_Traced, 4096}, false},
     {false, {Length_Source::Asked_Traced, 4096},  false, false, 0,     false}},
};
// clang-format on

const Piece_Family& piece_family(Chip_Family family) {
    for (const auto& row : kPieceFamilies)
        if (row.family == family) return row;
    return kPieceFamilies[0];  // unreachable: every family has a row
}

// A length that does not cut the piece into whole frames would leave part of it unread or,
// in a write, erased and never programmed.
bool length_fits(uint16_t L) { return L != 0 && L <= zelkora::kPieceSize && zelkora::kPieceSize % L == 0; }

uint32_t piece_address(uint16_t index_piece) { return static_cast<uint32_t>(index_piece) << 12; }

// The single requests of one piece operation on the family's channel and unit.
struct Piece_Requests {
    ExtUnit& channel;
    uint16_t unit;

    // GET_LEN answers land in the request's own word and are not compared.
    int32_t get_len(Windows_UVC_xu_control request) {
        request.w_Index = unit;
        request.p_data = reinterpret_cast<uint8_t*>(&request.u_rev);
        return channel.EXT_UNIT_IO(&request);
    }
    // The four address bytes travel in the request's own word.
    int32_t set_address(Windows_UVC_xu_control request, uint32_t address) {
        request.w_Index = unit;
        request.u_rev = address;
        request.p_data = reinterpret_cast<uint8_t*>(&request.u_rev);
        return channel.EXT_UNIT_IO(&request);
    }
    int32_t data(Windows_UVC_xu_control request, uint8_t* bytes, uint16_t length) {
        request.w_Index = unit;
        request.w_Length = length;
        request.p_data = bytes;
        return channel.EXT_UNIT_IO(&request);
    }

    // One frame: its address latched on 0x0E, then its L bytes on 0x0F. The first failing
    // request ends the frame, so no data moves at an address that was not latched.
    int32_t frame(uint32_t address, uint8_t* bytes, uint16_t L, bool write) {
        if (get_len(Get_Index_Len) != 0) return ZK_ERR_FLASH_IO;
        if (set_address(Set_Index, address) != 0) return ZK_ERR_FLASH_IO;
        if (get_len(write ? Set_data_Len : Get_data_Len) != 0) return ZK_ERR_FLASH_IO;
        if (data(write ? Set_data : Get_data, bytes, L) != 0) return ZK_ERR_FLASH_IO;
        return ZK_OK;
    }
};

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) {
    const Read_Row& row = piece_family(family_).read;
    if (index_piece >= flash_pieces()) return ZK_ERR_UNSUPPORTED;
    if (read_buff == nullptr) return ZK_ERR_FLASH_IO;
    if (row.prepares) Read_Flash_Reg();

    int32_t status = Set_Flash_type(false);
    if (status != 0 && row.type_failure == Type_Failure::Traced_Returned) ZK_TRACE();
    if (status != 0) return status;

    uint16_t L = row.length.preset;
    if (row.length.source != Length_Source::Fixed && Get_Flash_Length_Mes(L) != 0 &&
        row.length.source != Length_Source::Asked_Quiet)
        ZK_TRACE();
    if (!length_fits(L)) {
        ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    Piece_Requests requests{channel(), unit()};
    const uint32_t base = piece_address(index_piece);
    const uint32_t Exe_Count = zelkora::kPieceSize / L;
    for (uint32_t i = 0; i < Exe_Count; ++i) {
        const uint32_t Shift_index = base + i * L;
        if (requests.frame(Shift_index, read_buff + i * L, L, false) != 0) return ZK_ERR_FLASH_IO;
    }
    if (row.end_trace) ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Write_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) {
    const Write_Row& row = piece_family(family_).write;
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
    if (row.length.source != Length_Source::Fixed) {
        status = Get_Flash_Length_Mes(L);
        if (status != 0 && row.length.source != Length_Source::Asked_Quiet) ZK_TRACE();
        if (status != 0 && row.length.source == Length_Source::Asked_Needed) return status;
    }
    // Decided before the erase: once the sector is erased, only whole frames restore it.
    if (!length_fits(L)) {
        ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    Piece_Requests requests{channel(), unit()};
    const uint32_t base = piece_address(index_piece);
    status = requests.get_len(Get_Piece_Tar_Index_Len);
    if (status != 0 && row.erase_len_checked) return ZK_ERR_FLASH_IO;
    status = requests.set_address(Set_Piece_Tar_Index, base);
    if (row.erase_wait_us != 0) usleep(row.erase_wait_us);
    if (status != 0) {
        if (row.erase_trace) ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }

    const uint32_t Exe_Count = zelkora::kPieceSize / L;
    for (uint32_t i = 0; i < Exe_Count; ++i) {
        const uint32_t Shift_index = base + i * L;
        if (requests.frame(Shift_index, read_buff + i * L, L, true) != 0) {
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
        if (requests.frame(Shift_index, readback.data() + i * L, L, false) != 0) {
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
