// SPDX-License-Identifier: LicenseRef-zelkora
// User flash pieces and the extended ID: index bounds and piece tables per family, EXID
// places, the read-modify-write that keeps the rest of the EXID piece, and its failures.
#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../mem_piece/Patterned_Flash_Fixture.h"
#include "Flash_Layouts.h"
#include "Flash_Piece_Trace.h"

namespace {

using zelkora_test::Bytes;
using zelkora_test::fail;
using zelkora_test::row_of;

// Runs a chip object's piece and EXID calls against a simulated camera and judges them from three
// sides: the result code, the model's flash compared with the snapshot in before, and the requests
// the camera logged. Expected places come from the chip's layout table, except in the read fault
// cases, which carry their own address. Read buffers are mostly filled with 0xA5 beforehand, which
// tells a buffer left alone from one overwritten with zeros.
constexpr uint8_t kUntouched = 0xA5;

// The patterned camera of the mem-piece suites, with checks by address.
class Flash_Pieces_Test : public mem_piece_test::Patterned_Flash_Test {
protected:
    Bytes flash_bytes(uint32_t address, size_t n) const {
        return zelkora_test::slice(*model->flash, address, n);
    }
    // Only flash bytes in [first, first + n) changed.
    void expect_changes_within(uint32_t first, uint32_t n) const {
        // b is held strictly below first + n, so it counts as the last changed byte: for 16 bytes
        // at 0x2F000 it may reach 0x2F00F. No change at all passes too, so the write tests also
        // compare the content.
        for (const auto& [a, b] : zelkora_test::changed_ranges(before, model->flash->content())) {
            EXPECT_GE(a, first) << "changed below";
            EXPECT_LT(b, first + n) << "changed above";
        }
    }
};

// ---- User pieces ------------------------------------------------------------------------

// Every family is asked for the indexes of the largest table, one past it and the last one.
const uint16_t kIndexes[] = {0, 1, 2, 3, 0xFFFF};

class Index_Test : public Flash_Pieces_Test,
                   public ::testing::WithParamInterface<std::tuple<const char*, uint16_t>> {
protected:
    const char* chip() const { return std::get<0>(GetParam()); }
    uint16_t index() const { return std::get<1>(GetParam()); }
    // The piece of the index in the family's table, none past it.
    std::optional<uint32_t> piece() const {
        const auto& pieces = row_of(zelkora_test::kFlashLayouts, chip()).user_pieces;
        // A table of two pieces accepts 0 and 1 and gives none for 2, 3 and 0xFFFF. The check has
        // to precede the unchecked element access.
        if (index() >= pieces.size()) return std::nullopt;
        return pieces[index()];
    }
};

TEST_P(Index_Test, ReadFlashPieceReadsTheTablesPieceOrRefuses) {
    const std::optional<uint32_t> piece = this->piece();
    auto p = chip_with(chip());
    Bytes buff(4096, kUntouched);

    const int32_t result = p->Read_Flash_Piece(index(), buff.data());

    if (!piece) {
        // The index must be refused before any traffic, hence the empty log, and without clearing
        // the caller's buffer, hence the intact fill.
        EXPECT_EQ(result, -7);
        EXPECT_EQ(buff, Bytes(4096, kUntouched));
        EXPECT_TRUE(xu().empty());
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buff, flash_bytes(*piece * 4096, 4096));
        const auto frames = zelkora_test::piece_frames(xu());
        // front() needs at least one frame. Only the first address is checked here; the comparison
        // of the buffer covers the rest of the piece.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().address, *piece * 4096u);
    }
    expect_flash_unchanged();
}

TEST_P(Index_Test, WriteFlashPieceReplacesTheTablesPieceOnlyOrRefuses) {
    const std::optional<uint32_t> piece = this->piece();
    auto p = chip_with(chip());
    Bytes data = zelkora_test::counting_bytes(4096, 0x61);

    const int32_t result = p->Write_Flash_Piece(index(), data.data());

    if (!piece) {
        EXPECT_EQ(result, -7);
        EXPECT_TRUE(xu().empty());
        expect_flash_unchanged();
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(flash_bytes(*piece * 4096, 4096), data);
        expect_changes_within(*piece * 4096, 4096);
        // Comparing the whole list holds the count as well as the place: one erase, at the start
        // of the piece.
        EXPECT_EQ(zelkora_test::erase_addresses(xu()), std::vector<uint32_t>{*piece * 4096u});
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Index_Test,
                         ::testing::Combine(::testing::ValuesIn(zelkora_test::kChipFamilies),
                                            ::testing::ValuesIn(kIndexes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_Index" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- Extended ID ------------------------------------------------------------------------

class Exid_Test : public Flash_Pieces_Test, public ::testing::WithParamInterface<const char*> {
protected:
    const zelkora_test::Flash_Layout& layout() const {
        return row_of(zelkora_test::kFlashLayouts, GetParam());
    }
    uint32_t exid_address() const { return layout().exid_address(); }
    // The start of the 4096-byte piece, not of the EXID: 0x6316, for example, lies 0x316 bytes
    // into the piece that begins at 0x6000.
    uint32_t exid_piece_address() const { return layout().exid_piece * 4096u; }
};

TEST_P(Exid_Test, ReadExidGivesTheSixteenBytesAtItsPlace) {
    auto p = chip_with(GetParam());
    Bytes val(16, kUntouched);
    EXPECT_EQ(p->Read_Exid(val.data()), 0);
    EXPECT_EQ(val, flash_bytes(exid_address(), 16));
    EXPECT_EQ(zelkora_test::piece_frames(xu()).front().address, exid_piece_address());
    expect_flash_unchanged();
}

TEST_P(Exid_Test, WriteExidReplacesOnlyItsSixteenBytes) {
    auto p = chip_with(GetParam());
    Bytes exid = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                  0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};

    EXPECT_EQ(p->Write_Exid(exid.data()), 0);

    EXPECT_EQ(flash_bytes(exid_address(), 16), exid);
    // The erase takes the whole piece, so this passes only if the other 4080 bytes were written
    // back with their old values.
    expect_changes_within(exid_address(), 16);
    EXPECT_EQ(zelkora_test::erase_addresses(xu()), std::vector<uint32_t>{exid_piece_address()});
    Bytes back(16, 0);
    EXPECT_EQ(p->Read_Exid(back.data()), 0);
    EXPECT_EQ(back, exid);
}

// Without the piece's other 4080 bytes there is nothing sound to write back.
TEST_P(Exid_Test, WriteExidWhosePieceReadFailsWritesNothing) {
    auto p = chip_with(GetParam());
    fail(EPIPE, chips_test::unit_of(GetParam()), 0x0F, UVC_GET_CUR);
    Bytes exid(16, 0x00);

    EXPECT_EQ(p->Write_Exid(exid.data()), -3);

    // An erase before the read had succeeded would lose the rest of the piece, so neither an erase
    // nor a data write on selector 0x0F may be logged.
    EXPECT_TRUE(zelkora_test::erase_addresses(xu()).empty());
    for (const auto& e : xu()) EXPECT_FALSE(e.selector == 0x0F && e.query == UVC_SET_CUR) << "data written";
    expect_flash_unchanged();
}

TEST_P(Exid_Test, NullBufferIsRefusedWithoutARequest) {
    auto p = chip_with(GetParam());
    // A failed read gives -3 as well, so it is the empty log that shows the null was caught before
    // any request.
    EXPECT_EQ(p->Read_Exid(nullptr), -3);
    EXPECT_EQ(p->Write_Exid(nullptr), -3);
    EXPECT_TRUE(xu().empty());
    expect_flash_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Families, Exid_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// A failed read delivers what it got at the EXID place: zeros where no frame arrived,
// the flash's bytes where one did.
struct Exid_Read_Fault {
    const char* name;
    const char* chip;
    nlohmann::json keys;
    int skip;  // frames read before the failing one
    uint32_t exid_address;
    bool exid_arrived;
};

void PrintTo(const Exid_Read_Fault& c, std::ostream* os) { *os << c.name; }

class Exid_Read_Fault_Test : public Flash_Pieces_Test,
                             public ::testing::WithParamInterface<Exid_Read_Fault> {};

TEST_P(Exid_Read_Fault_Test, DeliversWhatArrivedWithTheFailure) {
    const Exid_Read_Fault& c = GetParam();
    auto p = chip_with(c.chip, c.keys);
    fail(EPIPE, chips_test::unit_of(c.chip), 0x0F, UVC_GET_CUR, 1, c.skip);
    Bytes val(16, kUntouched);

    EXPECT_EQ(p->Read_Exid(val.data()), -3);

    // The buffer is written despite the -3, with zeros in place of the 0xA5 fill if the EXID's
    // frame is missing, so a caller must go by the result and not by the content.
    EXPECT_EQ(val, c.exid_arrived ? flash_bytes(c.exid_address, 16) : Bytes(16, 0));
}

// In the SPCA2281 case two frames of 1024 bytes pass, covering piece offsets 0 to 2047; its EXID
// at offsets 0x316 to 0x325 is in the first of them and arrives. In the SPCA2650 case the very
// first frame fails, so nothing has arrived.
INSTANTIATE_TEST_SUITE_P(
    Faults, Exid_Read_Fault_Test,
    ::testing::Values(Exid_Read_Fault{"Spca2650FirstFrame", "SPCA2650", {}, 0, 0x2F000, false},
                      Exid_Read_Fault{"Spca2620FourthFrame", "SPCA2620", {}, 3, 0xDE00, false},
                      Exid_Read_Fault{
                          "Spca2281ThirdFrame", "SPCA2281", {{"frame_length", 1024}}, 2, 0x6316, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
