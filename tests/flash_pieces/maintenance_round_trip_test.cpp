// SPDX-License-Identifier: LicenseRef-zelkora
// User piece 0 and the extended ID through the maintenance API on every chip: written,
// read back identical, and nothing else in the camera's flash changed.
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Chip_Families.h"
#include "Flash_Layouts.h"
#include "Flash_Piece_Trace.h"

namespace {

using zelkora_test::Bytes;

// Opens one simulated camera through the public API, writes 16 or 4096 bytes, reads them back and
// then looks at the model's flash directly. SetUp has a fixed order: the flash is filled, the
// snapshot before is taken, the cameras are counted, and only then is the device point opened that
// the tests pass to the API. TearDown releases the point before the base fixture is taken down.
class Round_Trip_Test : public zelkora_test::Camera_Set_Test,
                        public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        model = &add_camera({{"chip", GetParam()}});
        zelkora_test::fill_pattern(*model->flash, 0x5D);
        // Taken after the fill; an earlier snapshot would report the pattern itself as changes.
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
        // An empty list fails here, so a write that never reached the flash cannot pass as one
        // that stayed within its bounds.
        EXPECT_FALSE(changes.empty());
        for (const auto& [a, b] : changes) {
            EXPECT_GE(a, first) << "changed below";
            EXPECT_LT(b, first + n) << "changed above";
        }
    }

    const zelkora_test::Flash_Layout& layout() const {
        return zelkora_test::row_of(zelkora_test::kFlashLayouts, GetParam());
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
    const uint32_t at = layout().user_pieces.at(0) * 4096u;
    // The read-back alone would also match if write and read shared the same wrong address; the
    // layout's address settles where the bytes really went.
    EXPECT_EQ(zelkora_test::slice(*model->flash, at, 4096), calibration);
    expect_changes_within(at, 4096);
}

TEST_P(Round_Trip_Test, ExtendedIdComesBackAsWrittenAndNothingElseChanges) {
    Bytes exid = {'Z', 'E', 'L', 'K', 'O', 'R', 'A', '-', '0', '1', '2', '3', '4', '5', '6', '7'};
    ASSERT_EQ(Camera_Set_ExID_Api(point, exid.data()), 0);

    Bytes back(16, 0x00);
    ASSERT_EQ(Camera_Get_ExID_Api(point, back.data()), 0);

    EXPECT_EQ(back, exid);
    EXPECT_EQ(zelkora_test::slice(*model->flash, layout().exid_address(), 16), exid);
    expect_changes_within(layout().exid_address(), 16);
}

INSTANTIATE_TEST_SUITE_P(Families, Round_Trip_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
