// SPDX-License-Identifier: LicenseRef-zelkora
// Numbers that name places in the camera, each list by its numbers as written: GPIO line ids,
// customer function ids with their controls per chip, user piece indexes and the extended ID.
#include <cerrno>
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "Flash_Layouts.h"
#include "Flash_Piece_Trace.h"

namespace {

using chips_test::Chip_Test;
using zelkora_test::Bytes;

// ---- GPIO line ids ------------------------------------------------------------------------

// The output-enable bit a line id names (register 0: no line, -1 and no request).
struct Line_Id {
    // Full 32 bits, so that the table can try ids far beyond any line, up to 0xFFFFFFFF.
    uint32_t id;
    uint16_t reg;
    uint8_t bit;
};

void PrintTo(const Line_Id& c, std::ostream* os) { *os << c.id; }

// The rows sit on the edges of the ranges. Ids 0 to 7 are the bits of 0x2041, and 8 to 11 continue
// at bit 0 of 0x2042, so 11 is bit 3. From 12 to 127 and from 130 to 255 the edge ids name no
// line. 128 and 129 are in 0x2056, and 256 and the larger ids tried all land on bit 1 of 0x204C.
const Line_Id kLineIds[] = {
    {0, 0x2041, 0}, {6, 0x2041, 6},   {7, 0x2041, 7},    {8, 0x2042, 0},           {11, 0x2042, 3},
    {12, 0, 0},     {127, 0, 0},      {128, 0x2056, 0},  {129, 0x2056, 1},         {130, 0, 0},
    {255, 0, 0},    {256, 0x204C, 1}, {1000, 0x204C, 1}, {0xFFFFFFFFu, 0x204C, 1},
};

class Line_Id_Test : public Chip_Test, public ::testing::WithParamInterface<Line_Id> {};

TEST_P(Line_Id_Test, NamesItsLine) {
    const Line_Id& c = GetParam();
    vcam::Camera_Model& model = open_camera({{"chip", "SPCA2650"}});
    auto chip = chips_test::make_chip("SPCA2650", new_holder());
    // Plain auto takes a copy, not a reference; with a reference the loop below would compare the
    // registers with themselves and find no change.
    const auto before = model.isp_regs;
    const int32_t result = chip->Output_GPIO_Init_Api(c.id);
    // Register 0 marks a refused id. The return keeps the checks below from treating register 0 as
    // a real one.
    if (c.reg == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(xu().empty());
        return;
    }
    EXPECT_EQ(result, 0);
    // The shift binds tighter than the &, so for id 11 this tests 0x08 in register 0x2042.
    EXPECT_TRUE(model.isp_regs[c.reg] & 1u << c.bit);
    // Any other register that differs from the copy is reported by its address. The failure does
    // not stop the loop, so one run lists all of them; the line's own register is skipped, as it
    // may change.
    for (uint32_t addr = 0; addr < before.size(); ++addr)
        if (addr != c.reg && model.isp_regs[addr] != before[addr])
            ADD_FAILURE() << std::hex << "register 0x" << addr << " changed";
}

INSTANTIATE_TEST_SUITE_P(Ids, Line_Id_Test, ::testing::ValuesIn(kLineIds),
                         [](const auto& info) { return std::to_string(info.param.id); });

// ---- Customer function ids ---------------------------------------------------------------

// Each id of each chip: the unit and selector of its control, or unit 0 when not offered.
struct Function_Row {
    const char* chip;
    uint16_t id;
    uint8_t unit;
    uint8_t selector;
};

// Unit and selector are left out: as uint8_t they would be printed as characters.
void PrintTo(const Function_Row& c, std::ostream* os) { *os << c.chip << " 0x" << std::hex << c.id; }

// Flattens a compact table of six chips by eight ids into 48 rows, so that each pair of chip and
// id runs as a test of its own.
std::vector<Function_Row> function_rows() {
    struct Column {
        const char* chip;
        // selector / channel (2: unit 3, 3: unit 4) per id in the order of `ids`; 0: none
        int rows[8][2];
    };
    // 0xF000 stands last, out of numeric order; the pairs in each chip's row below follow this
    // order.
    const uint16_t ids[8] = {0x8000, 0x8001, 0x8002, 0x8004, 0x8005, 0xF004, 0xF005, 0xF000};
    // Example: the last pair of SPCA2650, {28, 3}, belongs to 0xF000 and means selector 28 on unit
    // 4. The chips ending in {0, 0} do not offer that id.
    const Column columns[] = {
        {"SPCA2620", {{3, 2}, {3, 2}, {3, 2}, {1, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 0}}},
        {"SPCA2650", {{1, 2}, {1, 2}, {5, 2}, {1, 2}, {1, 2}, {2, 2}, {5, 2}, {28, 3}}},
        {"SPCA2282", {{1, 2}, {1, 2}, {5, 2}, {1, 2}, {1, 2}, {2, 2}, {5, 2}, {28, 3}}},
        {"SPCA2281", {{1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {2, 3}, {1, 3}, {28, 3}}},
        {"SPCA2085", {{1, 2}, {1, 2}, {3, 2}, {1, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 0}}},
        {"SPCA2092", {{1, 2}, {1, 2}, {3, 2}, {1, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 0}}},
    };
    std::vector<Function_Row> out;
    for (const auto& column : columns)
        for (int i = 0; i < 8; ++i) {
            const int* row = column.rows[i];
            // Channel 2 becomes unit 3 and channel 3 unit 4. Channel 0 must stay 0, since adding
            // one would give unit 1 and the test would no longer see the id as not offered. The
            // casts are needed because braces refuse to narrow an int.
            out.push_back({column.chip, ids[i], static_cast<uint8_t>(row[1] == 0 ? 0 : row[1] + 1),
                           static_cast<uint8_t>(row[0])});
        }
    return out;
}

class Function_Id_Test : public Chip_Test, public ::testing::WithParamInterface<Function_Row> {};

TEST_P(Function_Id_Test, ReachesItsControl) {
    const Function_Row& c = GetParam();
    open_camera({{"chip", c.chip}});
    auto chip = chips_test::make_chip(c.chip, new_holder());
    std::vector<uint8_t> data(64, 0);
    data[0] = 0x49;  // an I2C request to no device: every function can take it
    void* result = chip->KROV_Customer_Protocol(c.id, data.data(), 64);
    const auto requests = xu();
    // An id the chip does not offer has to be refused before anything is sent, not by an error
    // from the camera.
    if (c.unit == 0) {
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(requests.empty());
        return;
    }
    // Stops here when nothing was sent; the loop would otherwise pass without having checked a
    // single request.
    ASSERT_FALSE(requests.empty());
    // One call may send several requests; each has to go to the same control, not just the first.
    for (const auto& e : requests) {
        EXPECT_EQ(e.unit, c.unit);
        EXPECT_EQ(e.selector, c.selector);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Function_Id_Test, ::testing::ValuesIn(function_rows()), [](const auto& info) {
    // Four hex digits and the terminator take 5 bytes, and a 16-bit id never needs more digits. A
    // name comes out as SPCA2650_F000.
    char id[8];
    snprintf(id, sizeof id, "%04X", info.param.id);
    return std::string(info.param.chip) + "_" + id;
});

// ---- User piece indexes and the extended ID ----------------------------------------------

// The flash piece a user index names, or -1 where the index is past the chip's table.
struct Piece_Index {
    const char* chip;
    uint16_t index;
    // Pieces are 4096 bytes, so piece 46 starts at 46 * 4096 = 0x2E000.
    int piece;
};

void PrintTo(const Piece_Index& c, std::ostream* os) { *os << c.chip << " " << c.index; }

// User indexes count down from the highest user piece: on SPCA2650, 0 is piece 46 and 2 is piece
// 44. Each chip also has the first index past its table, which is 2 or 3 depending on the chip.
const Piece_Index kPieceIndexes[] = {
    {"SPCA2620", 0, 15}, {"SPCA2620", 1, 14}, {"SPCA2620", 2, -1}, {"SPCA2650", 0, 46}, {"SPCA2650", 1, 45},
    {"SPCA2650", 2, 44}, {"SPCA2650", 3, -1}, {"SPCA2282", 0, 46}, {"SPCA2282", 1, 45}, {"SPCA2282", 2, 44},
    {"SPCA2282", 3, -1}, {"SPCA2281", 0, 13}, {"SPCA2281", 1, 12}, {"SPCA2281", 2, -1}, {"SPCA2085", 0, 15},
    {"SPCA2085", 1, 14}, {"SPCA2085", 2, -1}, {"SPCA2092", 0, 15}, {"SPCA2092", 1, 14}, {"SPCA2092", 2, -1},
};

class Piece_Index_Test : public Chip_Test, public ::testing::WithParamInterface<Piece_Index> {};

TEST_P(Piece_Index_Test, NamesItsPiece) {
    const Piece_Index& c = GetParam();
    vcam::Camera_Model& model = open_camera({{"chip", c.chip}});
    // Gives the flash known contents to compare the piece read with.
    zelkora_test::fill_pattern(*model.flash);
    auto chip = chips_test::make_chip(c.chip, new_holder());
    chip->Read_Flash_type(nullptr);
    // Drops the requests of the flash type read above, so that the checks below see those of the
    // piece read alone.
    world().log().clear();
    // A filler other than zero, so that the refused case can show that the buffer was not touched.
    Bytes buff(4096, 0xA5);
    const int32_t result = chip->Read_Flash_Piece(c.index, buff.data());
    if (c.piece < 0) {
        // -7 is ZK_ERR_UNSUPPORTED, as the status codes in code_tables_test.cpp list it.
        EXPECT_EQ(result, -7);
        EXPECT_TRUE(xu().empty());
        EXPECT_EQ(buff, Bytes(4096, 0xA5));
        return;
    }
    EXPECT_EQ(result, 0);
    // The cast is sound because negative pieces have returned above.
    EXPECT_EQ(buff, zelkora_test::slice(*model.flash, static_cast<uint32_t>(c.piece) * 4096, 4096));
    const auto frames = zelkora_test::piece_frames(xu());
    // front() on an empty vector is undefined, so the test must stop here if no frame was found.
    ASSERT_FALSE(frames.empty());
    // Checks the address that was asked for as well as the data that came back.
    EXPECT_EQ(frames.front().address, static_cast<uint32_t>(c.piece) * 4096);
}

INSTANTIATE_TEST_SUITE_P(Indexes, Piece_Index_Test, ::testing::ValuesIn(kPieceIndexes), [](const auto& info) {
    return std::string(info.param.chip) + "_" + std::to_string(info.param.index);
});

// Where the 16 bytes of the extended ID lie: piece and byte offset in it (Flash_Layouts.h).
class Exid_Place_Test : public Chip_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Exid_Place_Test, ReadsTheSixteenBytesAtItsPlace) {
    // The expected place comes from the layout table by the chip's name, so this test holds no
    // addresses of its own.
    const zelkora_test::Flash_Layout& place = zelkora_test::row_of(zelkora_test::kFlashLayouts, GetParam());
    vcam::Camera_Model& model = open_camera({{"chip", GetParam()}});
    zelkora_test::fill_pattern(*model.flash);
    auto chip = chips_test::make_chip(GetParam(), new_holder());
    chip->Read_Flash_type(nullptr);
    Bytes exid(16, 0);
    EXPECT_EQ(chip->Read_Exid(exid.data()), 0);
    // The expected bytes are cut from the model's own flash at the place the table gives, so a
    // read from another offset shows up as different bytes.
    EXPECT_EQ(exid, zelkora_test::slice(*model.flash, place.exid_address(), 16));
}

INSTANTIATE_TEST_SUITE_P(Families, Exid_Place_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
