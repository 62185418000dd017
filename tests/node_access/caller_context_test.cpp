// SPDX-License-Identifier: LicenseRef-zelkora
// The driver's entry takes what a front-end knows of a caller in another process as an
// argument: the caller's verdict on a USERPTR buffer's memory decides the queueing, and a
// DMABUF the caller queues is answered by the number the caller knows it by.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Node_Fixture.h"
#include "driver/Caller_Context.h"

namespace {

using zelkora_test::Node_Test;

// A node as the camera service serves it: USERPTR frames staged for another process.
class Caller_Context_Test : public Node_Test {
protected:
    void SetUp() override {
        vcam::World::instance().stage_userptr = true;
        Node_Test::SetUp();
        fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &format), 0);
        frame_size = format.fmt.pix.sizeimage;
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        Node_Test::TearDown();
        vcam::World::instance().stage_userptr = false;
    }
    int request(uint32_t memory) const {
        v4l2_requestbuffers r{};
        r.count = 1;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = memory;
        return ioctl(fd, VIDIOC_REQBUFS, &r);
    }
    v4l2_buffer queried() const {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.index = 0;
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
        return b;
    }
    int fd = -1;
    uint32_t frame_size = 0;
};

struct Verdict_Case {
    const char* name;
    bool memory_ok;
    int result;
    int error;  // when it fails
    bool queued;
};
void PrintTo(const Verdict_Case& c, std::ostream* os) { *os << c.name; }

class Caller_Verdict_Test : public Caller_Context_Test, public testing::WithParamInterface<Verdict_Case> {};

TEST_P(Caller_Verdict_Test, TheCallersVerdictOnItsMemoryDecidesTheQueueing) {
    ASSERT_EQ(request(V4L2_MEMORY_USERPTR), 0);
    // Memory this process could reach: only the caller's verdict tells it is not the caller's.
    std::vector<uint8_t> memory(frame_size);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_USERPTR;
    b.index = 0;
    b.m.userptr = reinterpret_cast<unsigned long>(memory.data());
    b.length = frame_size;
    vcam::Caller_Context caller;
    caller.memory_ok = GetParam().memory_ok;
    const int result = world().ioctl_fd(fd, VIDIOC_QBUF, &b, caller);
    EXPECT_EQ(result, GetParam().result);
    if (result < 0) {
        EXPECT_EQ(errno, GetParam().error);
    }
    EXPECT_EQ((queried().flags & V4L2_BUF_FLAG_QUEUED) != 0, GetParam().queued);
}

INSTANTIATE_TEST_SUITE_P(Memory, Caller_Verdict_Test,
                         testing::Values(Verdict_Case{"its_own", true, 0, 0, true},
                                         Verdict_Case{"not_its_own", false, -1, EFAULT, false}),
                         [](const testing::TestParamInfo<Verdict_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Caller_Context_Test, ADmabufIsAnsweredByTheNumberTheCallerKnowsItBy) {
    ASSERT_EQ(request(V4L2_MEMORY_DMABUF), 0);
    const int shared = memfd_create("dmabuf", MFD_CLOEXEC);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(ftruncate(shared, frame_size), 0);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_DMABUF;
    b.index = 0;
    b.m.fd = shared;  // this process's copy, as the front-end puts it in
    vcam::Caller_Context caller;
    caller.dmabuf_fd = 1234;
    ASSERT_EQ(world().ioctl_fd(fd, VIDIOC_QBUF, &b, caller), 0) << strerror(errno);
    EXPECT_EQ(b.m.fd, 1234);
    EXPECT_EQ(queried().m.fd, 1234);
    // Queued in the program's own process, its own number is the answer.
    ::close(fd);
    fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_EQ(request(V4L2_MEMORY_DMABUF), 0);
    b.m.fd = shared;
    ASSERT_EQ(world().ioctl_fd(fd, VIDIOC_QBUF, &b), 0) << strerror(errno);
    EXPECT_EQ(b.m.fd, shared);
    EXPECT_EQ(queried().m.fd, shared);
    ::close(shared);
}

}  // namespace
