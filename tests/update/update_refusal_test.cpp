// SPDX-License-Identifier: LicenseRef-zelkora
// Camera_Updata refusals before the download: flash type 0, refused images, the update state,
// a camera that never comes back, and a handle whose registry entry is no longer its camera.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::R;
using zelkora_test::Register_Access;
using zelkora_test::register_accesses;
using zelkora_test::signature_image;
using zelkora_test::W;

// Runs Camera_Updata into its early refusals and checks, besides the return code, how far each one
// got: which requests reached the camera, whether it restarted and how many one-second pauses
// passed. The codes are -4 for flash type 0, -5 for a refused image, -8 for a refusing update
// state and -6 when the handle's camera can't be found. A test adds its camera first, takes a
// handle with point() and then calls update.
class Update_Refusal_Test : public Firmware_Test {
protected:
    int32_t update(pDevice_Point p, std::vector<uint8_t>& image) {
        return Camera_Updata(p, image.data(), static_cast<uint32_t>(image.size()), &progress);
    }
    // Neither 0 nor the 100 of a finished update, so any write to the progress value would show.
    float progress = 42.0f;
};

TEST_F(Update_Refusal_Test, FlashTypeZeroIsRefusedWithoutARequest) {
    add_camera({{"chip", "SPCA2620"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // Changed only after the handle exists. The image below is one that FW_Support_Device accepts,
    // so -4 comes from the flash type alone.
    p->FlashType = 0;
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x8000);
    EXPECT_EQ(update(p, image), -4);
    EXPECT_TRUE(world().log().events().empty());
    EXPECT_EQ(progress, 42.0f);
}

struct Refused_Case {
    const char* name;
    const char* chip;
    std::vector<uint8_t> image;
};

void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.name; }

// Tag and end bytes in a full 0x10000-byte image, which FirmwareType classifies as 108, a type
// that is refused.
std::vector<uint8_t> tagged_image() {
    std::vector<uint8_t> data(0x10000, 0);
    data[0x2000] = 0x4B;
    data[0x2001] = 0x55;
    data[0x2002] = 0x4E;
    data[0xFFFE] = 0x10;
    data[0xFFFF] = 0xEF;
    return data;
}

// Several sizes lie just past a limit: 0x10001 is one byte too many for a chip-byte image and
// 0x40001 for a signature image, while 0x34000 is one byte too few for the default marker. The
// last case is an empty vector, so its size is zero.
std::vector<Refused_Case> refused_cases() {
    return {
        {"Tagged", "SPCA2620", tagged_image()},
        {"Signature4327", "SPCA2650", signature_image(0x34001, 0xCC33AA55, 2, 0x43, 0x27)},
        {"SignatureNotAbove34000", "SPCA2650", signature_image(0x34000)},
        {"ChipByteLargerThanWindow", "SPCA2620", chip_byte_image(0x26, 0x10001)},
        {"ChipByteLargerThanWindowDirect", "SPCA2281", chip_byte_image(0x16, 0x10001)},
        {"SignatureLargerThanWindow", "SPCA2650", signature_image(0x40001)},
        {"Nothing", "SPCA2085", {}},
    };
}

class Refused_Image_Test : public Update_Refusal_Test, public ::testing::WithParamInterface<Refused_Case> {};

TEST_P(Refused_Image_Test, LeavesTheCameraUntouched) {
    // A copy, because GetParam returns a const reference and update takes the image by non-const
    // reference.
    Refused_Case c = GetParam();
    add_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(update(p, c.image), -5);
    // Not even the update state is read, so the image check comes before the first register
    // access.
    EXPECT_TRUE(world().log().events().empty());
    EXPECT_EQ(world().camera(0).restarts, 0);
    EXPECT_EQ(progress, 42.0f);
}

INSTANTIATE_TEST_SUITE_P(Images, Refused_Image_Test, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Update_State_Test : public Update_Refusal_Test, public ::testing::WithParamInterface<int> {};

TEST_P(Update_State_Test, RefusesWithoutAnyWrite) {
    add_camera({{"chip", "SPCA2650"}, {"update_state", GetParam()}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = signature_image(0x34001);
    EXPECT_EQ(update(p, image), -8);
    // The state register is read once and nothing is written: states 4 and 5 stop the update here,
    // while state 3 goes on to a restart.
    EXPECT_EQ(register_accesses(xu_of(0), 4), (std::vector<Register_Access>{R(0x2310)}));
    EXPECT_EQ(xu_of(0).size(), 4u);  // one register read: two pairs
    EXPECT_EQ(world().camera(0).restarts, 0);
    EXPECT_EQ(one_second_pauses(), 0u);
    EXPECT_EQ(progress, 42.0f);
}

INSTANTIATE_TEST_SUITE_P(States, Update_State_Test, ::testing::Values(4, 5));

TEST_F(Update_Refusal_Test, CameraThatNeverReturnsAfterTheRegisterRestart) {
    add_camera({{"chip", "SPCA2650"}, {"never_returns", true}, {"update_state", 3}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = signature_image(0x34001);
    // The fixture's clock is virtual, so the 31 seconds measured from here don't hold up the test
    // run.
    const uint64_t start = world().clock().now_ns();
    EXPECT_EQ(update(p, image), -6);
    // The write that restarts the camera is the last access; no part of the image is sent before
    // the camera has been found again.
    EXPECT_EQ(register_accesses(xu_of(0), 4), (std::vector<Register_Access>{R(0x2310), W(0x20D8, 0x5A)}));
    EXPECT_EQ(world().camera(0).restarts, 1);
    // 1 s after the restart, then 30 passes of 1 s each.
    EXPECT_EQ(one_second_pauses(), 31u);
    EXPECT_GE(world().clock().now_ns() - start, 31000000000ull);
    EXPECT_EQ(progress, 42.0f);
}

TEST_F(Update_Refusal_Test, HandleWhoseIndexNowNamesAnotherCameraIsRefusedBeforeAnyWrite) {
    add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
    add_camera(camera("SPCA2650", "/dev/video1", 1, 9, "2"));
    // The handle is taken while index 0 is still the first camera, and it's kept across the new
    // count below.
    pDevice_Point p = point(0);
    ASSERT_NE(p, nullptr);
    // Camera 0 leaves for good; after counting again index 0 is the other camera.
    world().camera(0).never_returns = true;
    world().unplug(0);
    int count = 0;
    Camera_Count(&count);
    ASSERT_EQ(count, 1);
    // Drops whatever counting the cameras has logged, so that the check for no requests to the
    // other camera covers the update alone.
    world().log().clear();
    std::vector<uint8_t> image = signature_image(0x34001);
    EXPECT_EQ(update(p, image), -6);
    EXPECT_TRUE(xu_of(1).empty());
    EXPECT_EQ(world().camera(1).restarts, 0);
    // The same -6 as for a camera that never returns, but without its 31 pauses: the mismatch is
    // noticed at once, not after a search.
    EXPECT_EQ(one_second_pauses(), 0u);
}

}  // namespace
