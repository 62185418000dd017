// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's selection as uvcvideo answers it: the crop default and bounds are the
// current frame, every other target and type is refused, and CROPCAP is made from the two.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

class Selection_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}, {"node", "/dev/video0"}});
        fd = ::open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        Vcam_Test::TearDown();
    }
    int select(uint32_t type, uint32_t target, v4l2_rect& r) const {
        v4l2_selection s{};
        s.type = type;
        s.target = target;
        s.reserved[0] = 0x5A5A5A5A;
        const int result = ioctl(fd, VIDIOC_G_SELECTION, &s);
        if (result == 0) {
            EXPECT_EQ(s.reserved[0], 0u);
        }
        r = s.r;
        return result;
    }
    int fd = -1;
};

TEST_F(Selection_Test, CropDefaultAndBoundsAreTheCurrentFrame) {
    for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}, {320, 240}}) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix = {width, height, V4L2_PIX_FMT_YUYV, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(ioctl(fd, VIDIOC_S_FMT, &f), 0);
        for (uint32_t target : {V4L2_SEL_TGT_CROP_DEFAULT, V4L2_SEL_TGT_CROP_BOUNDS}) {
            v4l2_rect r{9, 9, 9, 9};
            ASSERT_EQ(select(V4L2_BUF_TYPE_VIDEO_CAPTURE, target, r), 0) << target;
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.top, 0);
            EXPECT_EQ(r.width, width);
            EXPECT_EQ(r.height, height);
        }
        v4l2_cropcap cap{};
        cap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd, VIDIOC_CROPCAP, &cap), 0);
        EXPECT_EQ(cap.bounds.width, width);
        EXPECT_EQ(cap.bounds.height, height);
        EXPECT_EQ(cap.defrect.width, width);
        EXPECT_EQ(cap.defrect.height, height);
        EXPECT_EQ(cap.bounds.left, 0);
        EXPECT_EQ(cap.defrect.top, 0);
        EXPECT_EQ(cap.pixelaspect.numerator, 1u);
        EXPECT_EQ(cap.pixelaspect.denominator, 1u);
    }
}

TEST_F(Selection_Test, EveryOtherTargetAndTypeIsRefused) {
    v4l2_rect r{};
    for (uint32_t target :
         {V4L2_SEL_TGT_CROP, V4L2_SEL_TGT_NATIVE_SIZE, V4L2_SEL_TGT_COMPOSE, V4L2_SEL_TGT_COMPOSE_DEFAULT,
          V4L2_SEL_TGT_COMPOSE_BOUNDS, V4L2_SEL_TGT_COMPOSE_PADDED}) {
        EXPECT_EQ(select(V4L2_BUF_TYPE_VIDEO_CAPTURE, target, r), -1) << target;
        EXPECT_EQ(errno, EINVAL) << target;
    }
    for (uint32_t type :
         {V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_BUF_TYPE_META_CAPTURE, V4L2_BUF_TYPE_VIDEO_OVERLAY}) {
        EXPECT_EQ(select(type, V4L2_SEL_TGT_CROP_DEFAULT, r), -1) << type;
        EXPECT_EQ(errno, EINVAL) << type;
    }
    v4l2_crop crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(ioctl(fd, VIDIOC_G_CROP, &crop), -1);
    EXPECT_EQ(errno, EINVAL) << "there is no active crop rectangle";
    EXPECT_EQ(ioctl(fd, VIDIOC_S_CROP, &crop), -1);
    EXPECT_EQ(errno, ENOTTY);
    v4l2_selection s{};
    s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    s.target = V4L2_SEL_TGT_CROP;
    EXPECT_EQ(ioctl(fd, VIDIOC_S_SELECTION, &s), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(Selection_Test, TheMetadataNodeHasNoSelection) {
    const int meta = ::open("/dev/video1", O_RDWR);
    ASSERT_GE(meta, 0);
    v4l2_selection s{};
    s.type = V4L2_BUF_TYPE_META_CAPTURE;
    s.target = V4L2_SEL_TGT_CROP_DEFAULT;
    EXPECT_EQ(ioctl(meta, VIDIOC_G_SELECTION, &s), -1);
    EXPECT_EQ(errno, ENOTTY);
    v4l2_cropcap cap{};
    cap.type = V4L2_BUF_TYPE_META_CAPTURE;
    EXPECT_EQ(ioctl(meta, VIDIOC_CROPCAP, &cap), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(meta);
}

}  // namespace
