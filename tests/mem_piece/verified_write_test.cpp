// SPDX-License-Identifier: LicenseRef-zelkora
// A piece write succeeds only with the piece in the flash: a command table that did not load
// stops it before the erase, every write is read back and compared whole, and a piece past
// the end of the flash is refused before any request.
#include <cerrno>
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Flash_Layouts.h"
#include "Flash_Piece_Trace.h"
#include "Patterned_Flash_Fixture.h"

namespace {

using chips_test::Chip_Test;
using zelkora_test::Bytes;
using zelkora_test::fail;

constexpr uint8_t kUntouched = 0xA5;

class Verified_Write_Test : public mem_piece_test::Patterned_Flash_Test {};

// ---- The command table ------------------------------------------------------------------

// One failed request at each position (0..47) of the 48 that load the command table:
// group position / 4, row position % 4 (GET_LEN 7, SET_CUR 7, GET_LEN 8, SET_CUR 8).
struct Load_Case {
    const char* chip;
    bool write;
};

void PrintTo(const Load_Case& c, std::ostream* os) { *os << c.chip << (c.write ? " write" : " read"); }

class Load_Fault_Test : public Verified_Write_Test, public ::testing::WithParamInterface<Load_Case> {};

TEST_P(Load_Fault_Test, AFailedLoadEndsTheOperationBeforeAnyPieceRequest) {
    const Load_Case& c = GetParam();
    auto p = chip_with(c.chip);
    for (int position = 0; position < 48; ++position) {
        SCOPED_TRACE("failing request " + std::to_string(position));
        world().log().clear();
        world().faults().clear();
        const int row = position % 4;
        fail(EPIPE, chips_test::unit_of(c.chip), row < 2 ? 7 : 8, row % 2 == 0 ? UVC_GET_LEN : UVC_SET_CUR, 1,
             position / 4);
        Bytes buff(4096, kUntouched);
        Bytes data = zelkora_test::counting_bytes(4096, 0x3B);

        const int32_t result =
            c.write ? p->Write_ISP_Mem_Piece(14, data.data()) : p->Read_ISP_Mem_Piece(14, buff.data());

        EXPECT_EQ(result, -4);
        const auto requests = xu();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests.back().error, 0) << "nothing is sent after the failing request";
        size_t table_requests = 0;
        for (const auto& e : requests) table_requests += e.selector == 7 || e.selector == 8;
        EXPECT_EQ(table_requests, static_cast<size_t>(position + 1));
        EXPECT_EQ(zelkora_test::piece_requests(requests), 0u);
        EXPECT_EQ(buff, Bytes(4096, kUntouched));
        expect_flash_unchanged();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, Load_Fault_Test,
                         ::testing::Values(Load_Case{"SPCA2620", true}, Load_Case{"SPCA2620", false},
                                           Load_Case{"SPCA2650", true}, Load_Case{"SPCA2650", false},
                                           Load_Case{"SPCA2281", true}, Load_Case{"SPCA2281", false},
                                           Load_Case{"SPCA2085", true}, Load_Case{"SPCA2085", false}),
                         [](const auto& info) {
                             return std::string(info.param.chip) + (info.param.write ? "Write" : "Read");
                         });

// ---- Read-back --------------------------------------------------------------------------

// How a piece reaches Write_ISP_Mem_Piece: the call itself, a user piece, the extended ID.
enum class Entry { Isp_Piece, User_Piece, Exid };

struct Readback_Case {
    const char* name;
    const char* chip;
    Entry entry;
    uint16_t index;  // the piece or user-piece index passed
    uint32_t piece;  // the flash piece written
};

const Readback_Case kReadbackCases[] = {
    {"Piece5", "SPCA2620", Entry::Isp_Piece, 5, 5},
    {"UserPiece0", "SPCA2620", Entry::User_Piece, 0, 15},
    {"Exid", "SPCA2620", Entry::Exid, 0, 13},
    {"UserPiece0", "SPCA2650", Entry::User_Piece, 0, 46},
    {"Exid", "SPCA2650", Entry::Exid, 0, 47},
    {"UserPiece1", "SPCA2282", Entry::User_Piece, 1, 45},
    {"UserPiece0", "SPCA2281", Entry::User_Piece, 0, 13},
    {"Exid", "SPCA2281", Entry::Exid, 0, 6},
    {"UserPiece1", "SPCA2085", Entry::User_Piece, 1, 14},
    {"Exid", "SPCA2092", Entry::Exid, 0, 13},
};

int32_t write_through(Extension_Unit_Chip_Protocol& p, const Readback_Case& c, Bytes& data) {
    switch (c.entry) {
        case Entry::Isp_Piece:
            return p.Write_ISP_Mem_Piece(c.index, data.data());
        case Entry::User_Piece:
            return p.Write_Flash_Piece(c.index, data.data());
        case Entry::Exid:
            return p.Write_Exid(data.data());
    }
    return 0;
}

class Readback_Test : public Verified_Write_Test,
                      public ::testing::WithParamInterface<zelkora_test::Family_Case<Readback_Case>> {};

// The flash delivers one byte of the piece changed: the write is a failure, never 0.
TEST_P(Readback_Test, ADifferenceInThePieceReadBackFailsTheWrite) {
    const Readback_Case& c = *GetParam();
    auto p = chip_with(c.chip);
    Bytes data = zelkora_test::counting_bytes(4096, 0x61);
    const uint32_t last_byte = c.piece * 4096 + 4095;
    model->read_corruption = {true, last_byte, last_byte};

    EXPECT_EQ(write_through(*p, c, data), -1);
}

// The same without the fault succeeds and leaves the piece in the flash: the read-back
// compares what was written, not something else.
TEST_P(Readback_Test, AnIntactPieceReadBackSucceeds) {
    const Readback_Case& c = *GetParam();
    auto p = chip_with(c.chip);
    Bytes data = zelkora_test::counting_bytes(4096, 0x61);
    Bytes want = data;
    if (c.entry == Entry::Exid) {
        want = piece(c.piece);
        const uint32_t offset = zelkora_test::row_of(zelkora_test::kFlashLayouts, c.chip).exid_offset;
        std::copy(data.begin(), data.begin() + 16, want.begin() + offset);
    }

    EXPECT_EQ(write_through(*p, c, data), 0);
    expect_only_piece(c.piece, want);
}

// A read-back whose first request fails reports the failure. A user piece or the extended ID
// was read before it was written (in 1024-byte frames, one 4096-byte frame on the SPCA2281):
// its second piece read is the read-back, and after the failure the piece holds its previous
// content again.
TEST_P(Readback_Test, AFailedReadBackFailsTheWrite) {
    const Readback_Case& c = *GetParam();
    auto p = chip_with(c.chip);
    Bytes data = zelkora_test::counting_bytes(4096, 0x61);
    const int frames_per_piece = std::string(c.chip) == "SPCA2281" ? 1 : 4;
    const bool kept = c.entry != Entry::Isp_Piece;
    fail(EPIPE, chips_test::unit_of(c.chip), 0x0F, UVC_GET_CUR, 1, kept ? frames_per_piece : 0);

    EXPECT_EQ(write_through(*p, c, data), -3);
    if (!kept) {
        EXPECT_NE(xu().back().error, 0) << "nothing is sent after the failing request";
        return;
    }
    size_t failed_at = 0;
    const auto requests = xu();
    while (failed_at < requests.size() && requests[failed_at].error == 0) ++failed_at;
    ASSERT_LT(failed_at, requests.size());
    EXPECT_EQ(requests.back().error, 0) << "the piece is put back after the failure";
    expect_flash_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Families, Readback_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kReadbackCases)),
                         zelkora_test::family_case_name<Readback_Case>);

// A flash driven with another part's commands (the identification misread it) does not erase
// with the sector-erase command it is given: the read-back finds the piece wrong.
struct Wrong_Set_Case {
    const char* name;
    const char* chip;
    nlohmann::json keys;
    bool id_answers_fail;  // the command-table identification gets no answers
};

void PrintTo(const Wrong_Set_Case& c, std::ostream* os) { *os << c.name; }

class Wrong_Set_Test : public Verified_Write_Test, public ::testing::WithParamInterface<Wrong_Set_Case> {};

TEST_P(Wrong_Set_Test, AMisidentifiedFlashFailsTheWrite) {
    const Wrong_Set_Case& c = GetParam();
    nlohmann::json keys = c.keys;
    keys["chip"] = c.chip;
    model = &open_camera(keys);
    zelkora_test::fill_pattern(*model->flash);
    chips_test::Chip_Ptr p = chips_test::make_chip(c.chip, new_holder());
    if (c.id_answers_fail) fail(EIO, 4, 0x17, UVC_GET_CUR, 3);
    p->Read_Flash_type(nullptr);
    world().faults().clear();
    Bytes data = zelkora_test::counting_bytes(4096, 0x0C);

    EXPECT_EQ(p->Write_Flash_Piece(0, data.data()), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Wrong_Set_Test,
    ::testing::Values(
        // PM25LD512 erases with 0xD7; an unanswered identification gives the MX set (0x20).
        Wrong_Set_Case{"Spca2620Pm25ld512ReadAsMx", "SPCA2620", {{"flash", "PM25LD512"}}, true},
        Wrong_Set_Case{"Spca2085Pm25ld512ReadAsMx", "SPCA2085", {{"flash", "PM25LD512"}}, true},
        // A GD25Q40C (0x20) whose port answer names the PM25LD512 gets the PMC set (0xD7).
        Wrong_Set_Case{
            "Spca2650Gd25q40cReadAsPmc", "SPCA2650", {{"port_id_bytes", {0x20, 0x7F, 0x9D}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pieces past the end of the flash ---------------------------------------------------

struct Range_Case {
    const char* name;
    const char* chip;
    const char* flash;
    uint32_t piece;
    bool inside;
};

void PrintTo(const Range_Case& c, std::ostream* os) { *os << c.name; }

// 512 KB parts have pieces 0..127, 64 KB parts 0..15. An unrecognised flash is taken to be as
// large as the window of its chip's firmware: 64 KB, or 256 KB on the SPCA2650.
const Range_Case kRanges[] = {
    {"Spca2650Gd25q40cPiece127", "SPCA2650", "GD25Q40C", 127, true},
    {"Spca2650Gd25q40cPiece128", "SPCA2650", "GD25Q40C", 128, false},
    {"Spca2650Gd25q40cPiece4096", "SPCA2650", "GD25Q40C", 4096, false},
    {"Spca2650Gd25q40cPiece65535", "SPCA2650", "GD25Q40C", 65535, false},
    {"Spca2620Gd25q40cPiece127", "SPCA2620", "GD25Q40C", 127, true},
    {"Spca2620Gd25q40cPiece128", "SPCA2620", "GD25Q40C", 128, false},
    {"Spca2620Gd25q40cPiece4096", "SPCA2620", "GD25Q40C", 4096, false},
    {"Spca2620Mx25l512Piece15", "SPCA2620", "MX25L512", 15, true},
    {"Spca2620Mx25l512Piece16", "SPCA2620", "MX25L512", 16, false},
    {"Spca2085Fm25f01Piece31", "SPCA2085", "FM25F01", 31, true},
    {"Spca2085Fm25f01Piece32", "SPCA2085", "FM25F01", 32, false},
    {"Spca2281En25f20aPiece63", "SPCA2281", "EN25F20A", 63, true},
    {"Spca2281En25f20aPiece64", "SPCA2281", "EN25F20A", 64, false},
    {"Spca2620UnlistedPiece15", "SPCA2620", "UNLISTED", 15, true},
    {"Spca2620UnlistedPiece16", "SPCA2620", "UNLISTED", 16, false},
    {"Spca2650UnlistedPiece63", "SPCA2650", "UNLISTED", 63, true},
    {"Spca2650UnlistedPiece64", "SPCA2650", "UNLISTED", 64, false},
};

class Range_Test : public Verified_Write_Test, public ::testing::WithParamInterface<Range_Case> {};

TEST_P(Range_Test, WritesOnlyPiecesInsideTheFlash) {
    const Range_Case& c = GetParam();
    auto p = chip_with(c.chip, {{"flash", c.flash}});
    Bytes data = zelkora_test::counting_bytes(4096, 0x47);

    const int32_t result = p->Write_ISP_Mem_Piece(static_cast<uint16_t>(c.piece), data.data());

    if (c.inside) {
        EXPECT_EQ(result, 0);
        expect_only_piece(c.piece, data);
    } else {
        EXPECT_EQ(result, -7);
        EXPECT_TRUE(xu().empty()) << "refused before any request";
        expect_flash_unchanged();
    }
}

TEST_P(Range_Test, ReadsOnlyPiecesInsideTheFlash) {
    const Range_Case& c = GetParam();
    auto p = chip_with(c.chip, {{"flash", c.flash}});
    Bytes buff(4096, kUntouched);

    const int32_t result = p->Read_ISP_Mem_Piece(static_cast<uint16_t>(c.piece), buff.data());

    if (c.inside) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buff, piece(c.piece));
    } else {
        EXPECT_EQ(result, -7);
        EXPECT_TRUE(xu().empty()) << "refused before any request";
        EXPECT_EQ(buff, Bytes(4096, kUntouched));
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, Range_Test, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The flat call takes any 16-bit piece; on a 512 KB flash piece 128 would land on piece 0.
TEST_F(Verified_Write_Test, FlatWriteOfAPiecePastTheFlashLeavesPieceZero) {
    auto p = chip_with("SPCA2650", {{"flash", "GD25Q40C"}});
    Bytes data = zelkora_test::counting_bytes(4096, 0x52);
    EXPECT_EQ(Write_ISP_Mem_Piece(p.get(), 128, data.data()), -7);
    EXPECT_EQ(Write_ISP_Mem_Piece(p.get(), 4096, data.data()), -7);
    EXPECT_TRUE(xu().empty());
    expect_flash_unchanged();
}

}  // namespace
