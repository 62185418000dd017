// SPDX-License-Identifier: LicenseRef-zelkora
// On the real clock a restarted camera comes back by itself after its delay, while the
// program waits in the C library: an update through a restart finds the camera again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Firmware_Fixture.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;

class Real_Time_Update_Test : public Firmware_Test {
protected:
    void SetUp() override {
        Firmware_Test::SetUp();
        world().clock().set_virtual(false);
    }
    void TearDown() override {
        Firmware_Test::TearDown();
        world().clock().set_virtual(true);
    }
};

TEST_F(Real_Time_Update_Test, AnUpdateThroughARestartSucceeds) {
    // The smallest image of a chip whose update restarts it and searches for it again.
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}, {"restart_delay_ms", 100}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    float progress = 0.0f;
    auto [result, err] = update(p, image, &progress);
    EXPECT_EQ(result, 0) << err;
    EXPECT_EQ(progress, 100.0f);
    EXPECT_EQ(model.restarts, 2);
    EXPECT_EQ(flash(0, 0, 0x10000), image);
}

// Whether the faked udev database (sysfs) lists the camera's video device.
bool udev_lists_a_video_device() { return access("/sys/class/video4linux/video0", F_OK) == 0; }

TEST_F(Real_Time_Update_Test, ARestartedCameraComesBackWithoutAnyCallIntoIt) {
    add_camera({{"chip", "SPCA2650"}, {"restart_delay_ms", 50}});
    world().unplug(0);
    ASSERT_FALSE(udev_lists_a_video_device());
    // Only the udev database is read while waiting: nothing calls into the camera.
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        vcam::Virtual_Clock::real_sleep(10000000ull);
        back = udev_lists_a_video_device();
    }
    EXPECT_TRUE(back);
}

}  // namespace
