// User flash pieces and the extended ID: index bounds and piece tables per family, EXID
// places, the read-modify-write that keeps the rest of the EXID piece, and its failures.
#include <cerrno>
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "Flash_Piece_Trace.h"

namespace {

using chips_test::Chip_Test;
using zelkora_test::Bytes;

constexpr uint8_t kUntouched = 0xA5;

class Flash_Pieces_Test : public Chip_Test {
protected:
    chips_test::Chip_Ptr chip_with(const std::string& chip, nlohmann::json keys = nlohmann::json::object()) {
        keys["chip"] = chip;
        model = &open_camera(keys);
        zelkora_test::fill_pattern(*model->flash);
        before = model->flash->content();
        chips_test::Chip_Ptr p = chips_test::make_chip(chip, new_holder());
        p->Read_Flash_type(nullptr);
        world().log().clear();
        return p;
    }
    Bytes flash_bytes(uint32_t address, size_t n) const {
        return zelkora_test::slice(*model->flash, address, n);
    }
    void expect_flash_unchanged() const { EXPECT_TRUE(model->flash->content() == before) << "flash changed"; }
    // Only flash bytes in [first, first + n) changed.
    void expect_changes_within(uint32_t first, uint32_t n) const {
        for (const auto& [a, b] : zelkora_test::changed_ranges(before, model->flash->content())) {
            EXPECT_GE(a, first) << "changed below";
            EXPECT_LT(b, first + n) << "changed above";
        }
    }

    vcam::Camera_Model* model = nullptr;
    Bytes before;
};

// ---- User pieces ------------------------------------------------------------------------

constexpr int kNone = -1;

struct Index_Case {
    const char* chip;
    uint16_t index;
    int piece;  // kNone: outside the family's table
};

std::string name_of(const Index_Case& c) { return std::string(c.chip) + "Index" + std::to_string(c.index); }
void PrintTo(const Index_Case& c, std::ostream* os) { *os << name_of(c); }

const Index_Case kIndexes[] = {
    {"SPCA2620", 0, 15},    {"SPCA2620", 1, 14},    {"SPCA2620", 2, kNone}, {"SPCA2620", 0xFFFF, kNone},
    {"SPCA2650", 0, 46},    {"SPCA2650", 1, 45},    {"SPCA2650", 2, 44},    {"SPCA2650", 3, kNone},
    {"SPCA2282", 0, 46},    {"SPCA2282", 2, 44},    {"SPCA2282", 3, kNone}, {"SPCA2281", 0, 13},
    {"SPCA2281", 1, 12},    {"SPCA2281", 2, kNone}, {"SPCA2085", 0, 15},    {"SPCA2085", 1, 14},
    {"SPCA2085", 2, kNone}, {"SPCA2092", 1, 14},    {"SPCA2092", 2, kNone}, {"SPCA2092", 3, kNone},
};

class Index_Test : public Flash_Pieces_Test, public ::testing::WithParamInterface<Index_Case> {};

TEST_P(Index_Test, ReadFlashPieceReadsTheTablesPieceOrRefuses) {
    const Index_Case& c = GetParam();
    auto p = chip_with(c.chip);
    Bytes buff(4096, kUntouched);

    const int32_t result = p->Read_Flash_Piece(c.index, buff.data());

    if (c.piece == kNone) {
        EXPECT_EQ(result, -7);
        EXPECT_EQ(buff, Bytes(4096, kUntouched));
        EXPECT_TRUE(xu().empty());
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buff, flash_bytes(c.piece * 4096, 4096));
        const auto frames = zelkora_test::piece_frames(xu());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().address, c.piece * 4096u);
    }
    expect_flash_unchanged();
}

TEST_P(Index_Test, WriteFlashPieceReplacesTheTablesPieceOnlyOrRefuses) {
    const Index_Case& c = GetParam();
    auto p = chip_with(c.chip);
    Bytes data = zelkora_test::counting_bytes(4096, 0x61);

    const int32_t result = p->Write_Flash_Piece(c.index, data.data());

    if (c.piece == kNone) {
        EXPECT_EQ(result, -7);
        EXPECT_TRUE(xu().empty());
        expect_flash_unchanged();
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(flash_bytes(c.piece * 4096, 4096), data);
        expect_changes_within(c.piece * 4096, 4096);
        EXPECT_EQ(zelkora_test::erase_addresses(xu()), std::vector<uint32_t>{c.piece * 4096u});
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Index_Test, ::testing::ValuesIn(kIndexes),
                         [](const auto& info) { return name_of(info.param); });

// ---- Extended ID ------------------------------------------------------------------------

struct Exid_Case {
    const char* chip;
    uint16_t piece;
    uint32_t offset;
};

void PrintTo(const Exid_Case& c, std::ostream* os) { *os << c.chip; }

const Exid_Case kExids[] = {
    {"SPCA2620", 13, 0xE00}, {"SPCA2650", 47, 0},     {"SPCA2282", 47, 0},
    {"SPCA2281", 6, 0x316},  {"SPCA2085", 13, 0xE00}, {"SPCA2092", 13, 0xE00},
};

class Exid_Test : public Flash_Pieces_Test, public ::testing::WithParamInterface<Exid_Case> {
protected:
    uint32_t exid_address() const { return GetParam().piece * 4096u + GetParam().offset; }
};

TEST_P(Exid_Test, ReadExidGivesTheSixteenBytesAtItsPlace) {
    auto p = chip_with(GetParam().chip);
    Bytes val(16, kUntouched);
    EXPECT_EQ(p->Read_Exid(val.data()), 0);
    EXPECT_EQ(val, flash_bytes(exid_address(), 16));
    EXPECT_EQ(zelkora_test::piece_frames(xu()).front().address, GetParam().piece * 4096u);
    expect_flash_unchanged();
}

TEST_P(Exid_Test, WriteExidReplacesOnlyItsSixteenBytes) {
    auto p = chip_with(GetParam().chip);
    Bytes exid = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                  0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};

    EXPECT_EQ(p->Write_Exid(exid.data()), 0);

    EXPECT_EQ(flash_bytes(exid_address(), 16), exid);
    expect_changes_within(exid_address(), 16);
    EXPECT_EQ(zelkora_test::erase_addresses(xu()), std::vector<uint32_t>{GetParam().piece * 4096u});
    Bytes back(16, 0);
    EXPECT_EQ(p->Read_Exid(back.data()), 0);
    EXPECT_EQ(back, exid);
}

// Without the piece's other 4080 bytes there is nothing sound to write back.
TEST_P(Exid_Test, WriteExidWhosePieceReadFailsWritesNothing) {
    auto p = chip_with(GetParam().chip);
    fail(EPIPE, chips_test::unit_of(GetParam().chip), 0x0F, UVC_GET_CUR);
    Bytes exid(16, 0x00);

    EXPECT_EQ(p->Write_Exid(exid.data()), -3);

    EXPECT_TRUE(zelkora_test::erase_addresses(xu()).empty());
    for (const auto& e : xu()) EXPECT_FALSE(e.selector == 0x0F && e.query == UVC_SET_CUR) << "data written";
    expect_flash_unchanged();
}

TEST_P(Exid_Test, NullBufferIsRefusedWithoutARequest) {
    auto p = chip_with(GetParam().chip);
    EXPECT_EQ(p->Read_Exid(nullptr), -3);
    EXPECT_EQ(p->Write_Exid(nullptr), -3);
    EXPECT_TRUE(xu().empty());
    expect_flash_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Families, Exid_Test, ::testing::ValuesIn(kExids),
                         [](const auto& info) { return std::string(info.param.chip); });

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

    EXPECT_EQ(val, c.exid_arrived ? flash_bytes(c.exid_address, 16) : Bytes(16, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Exid_Read_Fault_Test,
    ::testing::Values(Exid_Read_Fault{"Spca2650FirstFrame", "SPCA2650", {}, 0, 0x2F000, false},
                      Exid_Read_Fault{"Spca2620FourthFrame", "SPCA2620", {}, 3, 0xDE00, false},
                      Exid_Read_Fault{
                          "Spca2281ThirdFrame", "SPCA2281", {{"frame_length", 1024}}, 2, 0x6316, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
