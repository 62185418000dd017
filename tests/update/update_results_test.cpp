// SPDX-License-Identifier: LicenseRef-zelkora
// What each result of Camera_Updata says of the camera, shown on the flash and the bus, and the
// facts of each chip family that tell a caller how its update prepares the camera.
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <algorithm>
#include <cerrno>

#include "Chip_Families.h"
#include "Faults.h"
#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;

struct Facts_Row {
    const char* chip;
    uint8_t clears_start, restarts_first, loader_in_place;
};

const Facts_Row kFacts[] = {
    {"SPCA2620", 1, 1, 0}, {"SPCA2650", 1, 1, 0}, {"SPCA2281", 0, 0, 0},
    {"SPCA2085", 1, 1, 0}, {"SPCA2092", 1, 1, 0}, {"SPCA2282", 1, 0, 1},
};

class Update_Facts_Test : public Firmware_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Update_Facts_Test, EachFamilysPreparationIsReadWithoutARequest) {
    const Facts_Row& want = zelkora_test::row_of(kFacts, GetParam());
    add_camera({{"chip", GetParam()}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    Camera_Update_Facts facts;
    memset(&facts, 0xAA, sizeof(facts));
    ASSERT_EQ(Camera_Get_Update_Facts(p, &facts), 0);
    EXPECT_EQ(facts.clears_start, want.clears_start);
    EXPECT_EQ(facts.restarts_first, want.restarts_first);
    EXPECT_EQ(facts.loader_in_place, want.loader_in_place);
    EXPECT_TRUE(world().log().xu_queries(0).empty());
    EXPECT_EQ(Camera_Get_Update_Facts(p, nullptr), -1);
    EXPECT_EQ(Camera_Get_Update_Facts(nullptr, &facts), -1);
}

INSTANTIATE_TEST_SUITE_P(Families, Update_Facts_Test, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

TEST_F(Firmware_Test, FactsOfAHandleWithoutChipProtocolAreRefused) {
    Device_Point empty;
    memset(&empty, 0, sizeof(empty));
    Camera_Update_Facts facts{};
    EXPECT_EQ(Camera_Get_Update_Facts(&empty, &facts), -7);
}

// A download that stops while setting up the flash, on a camera the update had not touched:
// -4, the old image whole, no restart.
TEST_F(Firmware_Test, FlashSetUpFailureBeforeAnyWriteIsMinusFourWithTheOldImageWhole) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2281"}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    zelkora_test::fail(EPIPE, -1, -1, -1, 1, 0, 0);  // the download's first request
    std::vector<uint8_t> image = chip_byte_image(0x16, 0x8000);
    EXPECT_EQ(update(p, image).result, -4);
    wait_for_restart();
    EXPECT_EQ(model.flash->content(), old);
    EXPECT_EQ(model.restarts, 0);
    EXPECT_FALSE(model.in_rom_loader);
}

// A request that fails once sectors are erased: -3, the start erased, the chip not restarted.
TEST_F(Firmware_Test, RequestFailureAfterTheEraseBeganIsMinusThreeWithTheStartErased) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2281"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // The second sector's erase: the first (address 0) has gone.
    zelkora_test::fail(EIO, 3, 0x0D, UVC_SET_CUR, 1, 1, 0);
    std::vector<uint8_t> image = chip_byte_image(0x16, 0x8000);
    EXPECT_EQ(update(p, image).result, -3);
    wait_for_restart();
    const auto& flash = model.flash->content();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(model.restarts, 0);
    EXPECT_FALSE(model.in_rom_loader);
}

// A piece that reads back differently: -1, piece 0 blank, and the restart brings the ROM loader.
TEST_F(Firmware_Test, ReadBackDifferenceIsMinusOneAndTheCameraComesBackInItsRomLoader) {
    vcam::Camera_Model& model =
        add_flashed_camera({{"chip", "SPCA2281"}, {"corrupt_readback", {{"first", 20480}, {"last", 20480}}}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x16, 0x8000);
    EXPECT_EQ(update(p, image).result, -1);
    wait_for_restart();
    const auto& flash = model.flash->content();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(model.restarts, 1);
    EXPECT_TRUE(model.in_rom_loader);
    EXPECT_EQ(model.usb.product, "ROM Loader");
}

// The ROM code blanks the start and restarts the chip; whatever stops the update after that
// is a change (-3), never -4, and the restarted camera is in its ROM loader. Each failure is
// one of the twelve command-byte loads (selector 0x08) of the download's command table, the
// last loads after the restart.
TEST_F(Firmware_Test, AFailureAfterTheStartWasBlankedIsNeverMinusFour) {
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    size_t before_restart = 0, after_restart = 0;
    {
        add_flashed_camera({{"chip", "SPCA2620"}});
        pDevice_Point p = point();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(update(p, image).result, 0);
        bool restarted = false;
        for (const auto& e : world().log().events()) {
            if (e.kind == vcam::Event_Kind::Unplug) restarted = true;
            if (e.kind != vcam::Event_Kind::Xu_Query || e.selector != 0x08 || e.query != UVC_SET_CUR)
                continue;
            (restarted ? after_restart : before_restart) += 1;
        }
    }
    ASSERT_GT(before_restart, 0u);
    ASSERT_GT(after_restart, 12u);
    for (size_t k : {after_restart - 12, after_restart - 11, after_restart - 6, after_restart - 1}) {
        SCOPED_TRACE("load " + std::to_string(k) + " after the restart");
        world().reset();
        world().clock().set_virtual(true);
        Camera_UnInit();
        forget_earlier_cameras();
        vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}});
        pDevice_Point p = point();
        ASSERT_NE(p, nullptr);
        zelkora_test::fail(EIO, 4, 0x08, UVC_SET_CUR, 1, static_cast<int>(before_restart + k), 0);
        EXPECT_EQ(update(p, image).result, -3);
        wait_for_restart();
        const auto& flash = model.flash->content();
        EXPECT_EQ(flash[0], 0x00);
        EXPECT_EQ(flash[1], 0x00);
        EXPECT_TRUE(model.in_rom_loader);
        EXPECT_EQ(model.usb.product, "ROM Loader");
    }
}

}  // namespace
