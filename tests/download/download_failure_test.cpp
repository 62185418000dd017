// SPDX-License-Identifier: LicenseRef-zelkora
// Downloads that fail: a request failing in each phase, a read-back that differs, piece
// lengths the camera should not report. None is reported as done, and each leaves the camera
// where the update can be tried again.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Extension_Unit_Integrate/Extunit.h"
#include "Faults.h"
#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::image_for;
using zelkora_test::progress_lines;
using zelkora_test::signature_image;
using zelkora_test::unit_of;

// What flash piece 0 holds after the failure.
enum class Piece_Zero {
    Old,           // the old firmware's start, untouched
    Header_Blank,  // the old start with bytes 0 and 1 cleared by Set_Rom_Code
    Erased,        // the image's first piece (the first 1024 bytes at least) all 0xFF
};

struct Phase_Case {
    const char* name;
    const char* chip;
    uint8_t selector;
    uint8_t query;
    int skip;  // requests of that kind that pass first (over the whole update)
    int32_t result;
    int restarts;  // restarts over the whole update
    Piece_Zero piece_zero;
    bool anything_erased;
};

void PrintTo(const Phase_Case& c, std::ostream* os) { *os << c.name; }

// SPCA2620 and SPCA2085 go through Set_Rom_Code (one restart, the header block on 0x0E/0x16
// and one length query on 0x0F) before the download; the SPCA2650 restarts into its loader and
// its download runs Set_Rom_Code itself; the SPCA2281 downloads directly.
const Phase_Case kPhaseCases[] = {
    {"Spca2620HeaderBlock", "SPCA2620", 0x16, UVC_SET_CUR, 0, -3, 0, Piece_Zero::Old, false},
    {"Spca2620LengthQuery", "SPCA2620", 0x0F, UVC_GET_LEN, 1, -3, 1, Piece_Zero::Header_Blank, false},
    {"Spca2620FirstErase", "SPCA2620", 0x0D, UVC_SET_CUR, 0, -3, 1, Piece_Zero::Header_Blank, false},
    {"Spca2620EraseLength", "SPCA2620", 0x0D, UVC_GET_LEN, 4, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620LastErase", "SPCA2620", 0x0D, UVC_SET_CUR, 15, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620FirstPieceWrite", "SPCA2620", 0x0F, UVC_SET_CUR, 0, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620PieceAddress", "SPCA2620", 0x0E, UVC_SET_CUR, 1 + 21, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620ReadBack", "SPCA2620", 0x0F, UVC_GET_CUR, 20, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620PieceZeroWrite", "SPCA2620", 0x0F, UVC_SET_CUR, 63, -3, 1, Piece_Zero::Erased, true},
    {"Spca2620PieceZeroReadBack", "SPCA2620", 0x0F, UVC_GET_CUR, 63, -3, 1, Piece_Zero::Erased, true},
    {"Spca2085MiddleErase", "SPCA2085", 0x0D, UVC_SET_CUR, 7, -3, 1, Piece_Zero::Erased, true},
    {"Spca2085PieceData", "SPCA2085", 0x0F, UVC_SET_CUR, 30, -3, 1, Piece_Zero::Erased, true},
    {"Spca2650FirstErase", "SPCA2650", 0x0D, UVC_SET_CUR, 0, -3, 1, Piece_Zero::Header_Blank, false},
    {"Spca2650PieceData", "SPCA2650", 0x0F, UVC_SET_CUR, 100, -3, 1, Piece_Zero::Erased, true},
    {"Spca2650PieceZeroReadBack", "SPCA2650", 0x0F, UVC_GET_CUR, 255, -3, 1, Piece_Zero::Erased, true},
    // The SPCA2281 downloads on the running camera: an erase that fails leaves its old start.
    {"Spca2281FirstErase", "SPCA2281", 0x0D, UVC_SET_CUR, 0, -3, 0, Piece_Zero::Old, false},
    {"Spca2281PieceData", "SPCA2281", 0x0F, UVC_SET_CUR, 3, -3, 0, Piece_Zero::Erased, true},
    {"Spca2281PieceZeroWrite", "SPCA2281", 0x0F, UVC_SET_CUR, 15, -3, 0, Piece_Zero::Erased, true},
};

class Failure_Test : public Firmware_Test {
protected:
    void expect_piece_zero(Piece_Zero expected, const std::vector<uint8_t>& old) {
        if (expected == Piece_Zero::Erased) {
            EXPECT_EQ(flash(0, 0, 1024), std::vector<uint8_t>(1024, 0xFF));
            return;
        }
        std::vector<uint8_t> want(old.begin(), old.begin() + 4096);
        if (expected == Piece_Zero::Header_Blank) want[0] = want[1] = 0x00;
        EXPECT_EQ(flash(0, 0, 4096), want);
    }
};

class Phase_Failure_Test : public Failure_Test, public ::testing::WithParamInterface<Phase_Case> {};

TEST_P(Phase_Failure_Test, IsNotReportedAsDoneAndLeavesTheStartUnbootable) {
    const Phase_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    zelkora_test::fail(EPIPE, unit_of(c.chip), c.selector, c.query, 1, c.skip, 0);
    std::vector<uint8_t> image = image_for(c.chip);
    float progress = 0.0f;
    auto [result, err] = update(p, image, &progress);

    EXPECT_EQ(result, c.result);
    EXPECT_LT(progress, 100.0f);
    for (const auto& line : progress_lines(err)) EXPECT_NE(line, "DownLoad Schedule 100.000000 %\r\n");
    EXPECT_EQ(model.restarts, c.restarts);
    expect_piece_zero(c.piece_zero, old);
    const auto& content = model.flash->content();
    const bool erased_some =
        std::any_of(content.begin() + 0x1000, content.begin() + 0x10000,
                    [](uint8_t b) { return b == 0xFF; }) &&
        !std::equal(content.begin() + 0x1000, content.begin() + 0x10000, old.begin() + 0x1000);
    EXPECT_EQ(erased_some, c.anything_erased);
}

INSTANTIATE_TEST_SUITE_P(Phases, Phase_Failure_Test, ::testing::ValuesIn(kPhaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failure_Test, CameraLeftByAFailedUpdateTakesTheNextOne) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    zelkora_test::fail(EPIPE, 4, 0x0F, UVC_SET_CUR, 1, 10, 0);
    std::vector<uint8_t> image = image_for("SPCA2620");
    int32_t first = update(p, image).result;
    ASSERT_EQ(first, -3);

    // Count again, make a new handle, update again.
    pDevice_Point again = point();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(update(again, image).result, 0);
    EXPECT_EQ(flash(0, 0, 0x10000), image);
    EXPECT_EQ(model.restarts, 3);  // ROM code, ROM code again, the end of the download
}

// ---- Verification ------------------------------------------------------------------------

struct Verify_Case {
    const char* name;
    const char* chip;
    uint32_t corrupt;  // flash address whose read-back is corrupted
};

void PrintTo(const Verify_Case& c, std::ostream* os) { *os << c.name; }

const Verify_Case kVerifyCases[] = {
    {"Spca2620Piece5", "SPCA2620", 5 * 1024 + 17},
    {"Spca2620PieceZero", "SPCA2620", 3},
    // Beyond the first 1024 bytes of a 4096-byte piece: the whole piece is compared.
    {"Spca2281PieceThreeLateByte", "SPCA2281", 3 * 4096 + 2000},
    {"Spca2281PieceZeroLastByte", "SPCA2281", 4095},
    {"Spca2650LastPiece", "SPCA2650", 0x3FFFF},
};

class Verify_Failure_Test : public Failure_Test, public ::testing::WithParamInterface<Verify_Case> {};

TEST_P(Verify_Failure_Test, BlanksPieceZeroAndRestartsIntoTheLoader) {
    const Verify_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera(
        {{"chip", c.chip}, {"corrupt_readback", {{"first", c.corrupt}, {"last", c.corrupt}}}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = image_for(c.chip);
    float progress = 0.0f;
    int32_t result = download(p, image, &progress).result;
    EXPECT_EQ(result, -1);
    EXPECT_LT(progress, 100.0f);
    EXPECT_EQ(flash(0, 0, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(model.restarts, 1);

    wait_for_restart();
    int count = 0;
    Camera_Count(&count);
    ASSERT_EQ(count, 1);
    info_camera_String strings;
    Camera_Get_Camera_String(0, &strings);
    EXPECT_STREQ(strings.iProduct, "ROM Loader");
}

INSTANTIATE_TEST_SUITE_P(Pieces, Verify_Failure_Test, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Piece lengths -------------------------------------------------------------------------

struct Length_Case {
    const char* name;
    const char* chip;
    int frame_length;
};

void PrintTo(const Length_Case& c, std::ostream* os) { *os << c.name; }

const Length_Case kBadLengths[] = {
    {"Spca2620Zero", "SPCA2620", 0},
    {"Spca2620AboveBuffer", "SPCA2620", 8192},
    {"Spca2620NotDividingTheWindow", "SPCA2620", 3000},
    {"Spca2085NotDividingTheWindow", "SPCA2085", 1000},
    {"Spca2085AboveBuffer", "SPCA2085", 4097},
};

class Bad_Length_Test : public Failure_Test, public ::testing::WithParamInterface<Length_Case> {};

TEST_P(Bad_Length_Test, IsRefusedBeforeAnythingIsErased) {
    const Length_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}, {"frame_length", c.frame_length}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = image_for(c.chip);
    EXPECT_EQ(download(p, image).result, -3);
    EXPECT_TRUE(on_selector(0, 0x0D).empty());
    EXPECT_TRUE(on_selector(0, 0x0E).empty());
    EXPECT_EQ(model.flash->content(), old);
    EXPECT_EQ(model.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Bad_Length_Test, ::testing::ValuesIn(kBadLengths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failure_Test, AnotherLengthThatDividesTheWindowDownloadsInItsPieces) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}, {"frame_length", 2048}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = image_for("SPCA2620");
    auto [result_, err] = download(p, image);
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(flash(0, 0, 0x10000), image);
    EXPECT_EQ(progress_lines(err).size(), 1u + 1 + 16 + 2 * 31 + 2 + 1);
    EXPECT_EQ(model.restarts, 1);
}

}  // namespace
