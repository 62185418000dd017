// SPDX-License-Identifier: LicenseRef-zelkora
// Guest-side test helpers: a capture context cleared around each test and direct V4L2 queries
// on a second descriptor, so that what the capture face reports is checked against the driver.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include "Zelkora_Capture.h"

namespace zelkora_guest {

inline const char* node_of(int camera) { return camera == 0 ? "/dev/video0" : "/dev/video1"; }

// The driver's current capture format, asked on a descriptor of our own (V4L2 lets any open
// file read the format another file has set).
inline v4l2_format driver_format(int camera) {
    v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int fd = open(node_of(camera), O_RDWR);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << node_of(camera) << ": " << strerror(errno);
        return format;
    }
    if (ioctl(fd, VIDIOC_G_FMT, &format) != 0) ADD_FAILURE() << "VIDIOC_G_FMT: " << strerror(errno);
    close(fd);
    return format;
}

// What a call prints on standard output (the capture face's messages).
template <typename Call>
std::string printed_by(Call&& call) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Every test starts from a cleared context and leaves both cameras closed, whatever it did.
class Capture_Test : public testing::Test {
protected:
    void SetUp() override {
        ZelkoraDeInitSdkEnv();
        ASSERT_EQ(ZelkoraInitSdkEnv(), 0);
    }
    void TearDown() override {
        for (int camera = 0; camera < 2; ++camera) {
            if (gCamCtx.enable[camera] != 1) continue;
            if (gCamCtx.streaming[camera] == 1) ZelkoraStreamStop(camera);
            if (gCamCtx.bufferReady[camera] == 1) ZelkoraReleaseCamerBuffer(camera);
            ZelkoraDeInitCamera(camera);
        }
        ZelkoraDeInitSdkEnv();
    }

    // Opens the camera and sets a format: the first steps of every capture run.
    void open_with(int camera, CamParam param) {
        ASSERT_EQ(ZelkoraInitCamera(camera), 0);
        ASSERT_EQ(ZelkoraSetCamParam(camera, &param), 0);
    }
};

}  // namespace zelkora_guest
