// User piece 0 and the extended ID through the maintenance API on every chip: written,
// read back identical, and nothing else in the camera's flash changed.
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Flash_Piece_Trace.h"

namespace {

using zelkora_test::Bytes;

struct Chip_Pieces {
    const char* chip;
    uint32_t user_piece_0;
    uint32_t exid_address;
};

void PrintTo(const Chip_Pieces& c, std::ostream* os) { *os << c.chip; }

const Chip_Pieces kChips[] = {
    {"SPCA2620", 15, 13 * 4096 + 0xE00}, {"SPCA2650", 46, 47 * 4096},
    {"SPCA2282", 46, 47 * 4096},         {"SPCA2281", 13, 6 * 4096 + 0x316},
    {"SPCA2085", 15, 13 * 4096 + 0xE00}, {"SPCA2092", 15, 13 * 4096 + 0xE00},
};

class Round_Trip_Test : public zelkora_test::Camera_Set_Test,
                        public ::testing::WithParamInterface<Chip_Pieces> {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        model = &add_camera({{"chip", GetParam().chip}});
        zelkora_test::fill_pattern(*model->flash, 0x5D);
        before = model->flash->content();
        int number = -1;
        ASSERT_EQ(Camera_Count(&number), 0);
        ASSERT_EQ(number, 1);
        point = Camera_Device_Point_Init(0);
        ASSERT_NE(point, nullptr);
    }
    void TearDown() override {
        Camera_Device_Point_UnInit(&point);
        Camera_Set_Test::TearDown();
    }
    void expect_changes_within(uint32_t first, uint32_t n) const {
        const auto changes = zelkora_test::changed_ranges(before, model->flash->content());
        EXPECT_FALSE(changes.empty());
        for (const auto& [a, b] : changes) {
            EXPECT_GE(a, first) << "changed below";
            EXPECT_LT(b, first + n) << "changed above";
        }
    }

    vcam::Camera_Model* model = nullptr;
    Bytes before;
    pDevice_Point point = nullptr;
};

TEST_P(Round_Trip_Test, UserPieceZeroComesBackAsWrittenAndNothingElseChanges) {
    Bytes calibration = zelkora_test::counting_bytes(4096, 0xC3);
    ASSERT_EQ(Camera_Flash_W_Api(point, 0, calibration.data()), 0);

    Bytes back(4096, 0x00);
    ASSERT_EQ(Camera_Flash_R_Api(point, 0, back.data()), 0);

    EXPECT_EQ(back, calibration);
    const uint32_t at = GetParam().user_piece_0 * 4096;
    EXPECT_EQ(zelkora_test::slice(*model->flash, at, 4096), calibration);
    expect_changes_within(at, 4096);
}

TEST_P(Round_Trip_Test, ExtendedIdComesBackAsWrittenAndNothingElseChanges) {
    Bytes exid = {'Z', 'E', 'L', 'K', 'O', 'R', 'A', '-', '0', '1', '2', '3', '4', '5', '6', '7'};
    ASSERT_EQ(Camera_Set_ExID_Api(point, exid.data()), 0);

    Bytes back(16, 0x00);
    ASSERT_EQ(Camera_Get_ExID_Api(point, back.data()), 0);

    EXPECT_EQ(back, exid);
    EXPECT_EQ(zelkora_test::slice(*model->flash, GetParam().exid_address, 16), exid);
    expect_changes_within(GetParam().exid_address, 16);
}

INSTANTIATE_TEST_SUITE_P(Chips, Round_Trip_Test, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.chip); });

}  // namespace
