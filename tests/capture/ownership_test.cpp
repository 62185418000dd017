// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's owner, as uvcvideo keeps it: the first file to set the format, the frame
// interval or the input, or to ask for buffers, owns the device; every other file gets EBUSY
// on those calls and on each buffer call until the owner frees its buffers or closes.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;

int set_format(int fd, uint32_t type = kCapture) {
    v4l2_format f{};
    f.type = type;
    f.fmt.pix.width = 640;
    f.fmt.pix.height = 480;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    return ioctl(fd, VIDIOC_S_FMT, &f);
}

int request(int fd, uint32_t count, uint32_t memory = V4L2_MEMORY_MMAP) {
    v4l2_requestbuffers r{};
    r.count = count;
    r.type = kCapture;
    r.memory = memory;
    return ioctl(fd, VIDIOC_REQBUFS, &r);
}

int buffer_call(int fd, unsigned long call) {
    v4l2_buffer b{};
    b.type = kCapture;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = 0;
    return ioctl(fd, call, &b);
}

struct Call_Case {
    const char* name;
    std::function<int(int)> call;
    int other_error;        // what a file that owns nothing gets while another owns the device
    bool acquires = false;  // the call makes a file that owns nothing the owner
};

void PrintTo(const Call_Case& c, std::ostream* os) { *os << c.name; }

const Call_Case kCalls[] = {
    {"S_FMT", [](int fd) { return set_format(fd); }, EBUSY, true},
    {"S_PARM",
     [](int fd) {
         v4l2_streamparm p{};
         p.type = kCapture;
         p.parm.capture.timeperframe = {1, 30};
         return ioctl(fd, VIDIOC_S_PARM, &p);
     },
     EBUSY, true},
    {"S_INPUT",
     [](int fd) {
         int input = 0;
         return ioctl(fd, VIDIOC_S_INPUT, &input);
     },
     EBUSY, true},
    {"REQBUFS", [](int fd) { return request(fd, 2); }, EBUSY, true},
    {"REQBUFS_none", [](int fd) { return request(fd, 0); }, EBUSY, true},
    {"CREATE_BUFS",
     [](int fd) {
         v4l2_create_buffers c{};
         c.count = 1;
         c.memory = V4L2_MEMORY_MMAP;
         c.format.type = kCapture;
         if (ioctl(fd, VIDIOC_G_FMT, &c.format) != 0) return -2;
         return ioctl(fd, VIDIOC_CREATE_BUFS, &c);
     },
     EBUSY, true},
    {"QUERYBUF", [](int fd) { return buffer_call(fd, VIDIOC_QUERYBUF); }, EBUSY},
    {"QBUF", [](int fd) { return buffer_call(fd, VIDIOC_QBUF); }, EBUSY},
    {"DQBUF", [](int fd) { return buffer_call(fd, VIDIOC_DQBUF); }, EBUSY},
    {"EXPBUF",
     [](int fd) {
         v4l2_exportbuffer e{};
         e.type = kCapture;
         e.index = 0;
         return ioctl(fd, VIDIOC_EXPBUF, &e);
     },
     EBUSY},
    {"STREAMON",
     [](int fd) {
         int type = kCapture;
         return ioctl(fd, VIDIOC_STREAMON, &type);
     },
     EBUSY},
    {"STREAMOFF",
     [](int fd) {
         int type = kCapture;
         return ioctl(fd, VIDIOC_STREAMOFF, &type);
     },
     EBUSY},
    // The core's own check of the buffer type comes before the driver's owner.
    {"S_FMT_output_type", [](int fd) { return set_format(fd, V4L2_BUF_TYPE_VIDEO_OUTPUT); }, EINVAL},
    {"QUERYBUF_output_type",
     [](int fd) {
         v4l2_buffer b{};
         b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
         b.memory = V4L2_MEMORY_MMAP;
         return ioctl(fd, VIDIOC_QUERYBUF, &b);
     },
     EINVAL},
    // Asking is free.
    {"TRY_FMT",
     [](int fd) {
         v4l2_format f{};
         f.type = kCapture;
         return ioctl(fd, VIDIOC_TRY_FMT, &f);
     },
     0},
    {"G_FMT",
     [](int fd) {
         v4l2_format f{};
         f.type = kCapture;
         return ioctl(fd, VIDIOC_G_FMT, &f);
     },
     0},
    {"G_PARM",
     [](int fd) {
         v4l2_streamparm p{};
         p.type = kCapture;
         return ioctl(fd, VIDIOC_G_PARM, &p);
     },
     0},
};

class Ownership_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}, {"node", "/dev/video0"}});
        owner = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
        other = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(owner, 0);
        ASSERT_GE(other, 0);
    }
    void TearDown() override {
        if (owner >= 0) ::close(owner);
        if (other >= 0) ::close(other);
        Vcam_Test::TearDown();
    }
    int owner = -1, other = -1;
};

class Owned_Call_Test : public Ownership_Test, public testing::WithParamInterface<Call_Case> {};

INSTANTIATE_TEST_SUITE_P(Calls, Owned_Call_Test, testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Owned_Call_Test, AnotherFileIsAnsweredAsUvcvideoAnswersIt) {
    // Each way of becoming the owner: the format, the input, buffers.
    for (const char* how : {"format", "input", "buffers"}) {
        SCOPED_TRACE(how);
        int input = 0;
        const std::string way = how;
        const int taken = way == "format"  ? set_format(owner)
                          : way == "input" ? ioctl(owner, VIDIOC_S_INPUT, &input)
                                           : request(owner, 2);
        ASSERT_EQ(taken, 0);
        errno = 0;
        const int result = GetParam().call(other);
        if (GetParam().other_error == 0) {
            EXPECT_EQ(result, 0) << strerror(errno);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, GetParam().other_error);
        }
        // Freeing the buffers gives the device up, which the other file may then take.
        ASSERT_EQ(request(owner, 0), 0);
        if (GetParam().acquires) {
            EXPECT_EQ(GetParam().call(other), 0) << strerror(errno);
            ASSERT_EQ(request(other, 0), 0);  // and gives it up again
        } else if (GetParam().other_error == EBUSY) {
            EXPECT_EQ(GetParam().call(other), -1) << "the other file still owns nothing";
            EXPECT_EQ(errno, EBUSY);
        }
    }
}

TEST_F(Ownership_Test, TheOwnerKeepsTheDeviceWhenTheQueueRefusesItsRequest) {
    EXPECT_EQ(request(owner, 2, 99), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(set_format(other), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(Ownership_Test, ClosingTheOwnerFreesTheDeviceAndItsBuffers) {
    ASSERT_EQ(request(owner, 2), 0);
    ASSERT_EQ(buffer_call(owner, VIDIOC_QBUF), 0);
    ::close(owner);
    owner = -1;
    EXPECT_EQ(set_format(other), 0) << "no buffers are left to refuse a new format";
    EXPECT_EQ(buffer_call(other, VIDIOC_QUERYBUF), -1);
    EXPECT_EQ(errno, EINVAL) << "the owner's buffers went with it";
}

TEST_F(Ownership_Test, TheOwnerMayStillSetTheFormatWhileItHasNoBuffers) {
    ASSERT_EQ(set_format(owner), 0);
    EXPECT_EQ(set_format(owner), 0);
    ASSERT_EQ(request(owner, 1), 0);
    EXPECT_EQ(set_format(owner), -1);
    EXPECT_EQ(errno, EBUSY) << "the buffers were made for the format";
}

}  // namespace
