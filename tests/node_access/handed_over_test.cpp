// SPDX-License-Identifier: LicenseRef-zelkora
// Descriptors that cross with a call (a USERPTR frame's staging memory, a buffer's memory to
// map, an exported buffer, a node's event descriptor) are the program's only where it asked for
// one: streaming, mapping and exporting leave the program holding what it held before, plus
// what it was handed. In the program's own process and from a camera-service session.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "Node_Fixture.h"
#include "Process_Resources.h"
#include "Service_Rerun.h"

namespace {

using zelkora_test::Node_Test;
using zelkora_test::open_descriptors;

TEST_F(Node_Test, DescriptorsCrossingWithCallsAreHeldOnlyWhereTheProgramAskedForThem) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &format), 0);
    const std::set<int> before = open_descriptors();

    // USERPTR frames, each handed over in its staging memory under the service.
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(format.fmt.pix.sizeimage));
    auto queue_user = [&](uint32_t index) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_USERPTR;
        b.index = index;
        b.m.userptr = reinterpret_cast<unsigned long>(memory[index].data());
        b.length = format.fmt.pix.sizeimage;
        return ioctl(fd, VIDIOC_QBUF, &b);
    };
    ASSERT_EQ(queue_user(0), 0);
    ASSERT_EQ(queue_user(1), 0);
    ASSERT_EQ(stream_on(fd), 0);
    for (int frame = 0; frame < 6; ++frame) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_USERPTR;
        ASSERT_EQ(ioctl(fd, VIDIOC_DQBUF, &b), 0) << strerror(errno);
        EXPECT_EQ(memory[b.index][0], 0xFF);  // the frame arrived
        ASSERT_EQ(queue_user(b.index), 0);
    }
    ::close(fd);
    fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(open_descriptors(), before);

    // A mapped buffer, its memory handed over to map; an exported one, handed over to keep.
    ASSERT_EQ(request_buffers(fd, 1), 0);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = 0;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
    void* mapping = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd, b.m.offset);
    ASSERT_NE(mapping, MAP_FAILED) << strerror(errno);
    v4l2_exportbuffer exported{};
    exported.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    exported.index = 0;
    exported.flags = O_CLOEXEC;
    ASSERT_EQ(ioctl(fd, VIDIOC_EXPBUF, &exported), 0) << strerror(errno);
    EXPECT_EQ(before.count(exported.fd), 0u);
    EXPECT_EQ(open_descriptors().count(exported.fd), 1u);
    ::close(exported.fd);
    munmap(mapping, b.length);
    // The buffers given back, the driver holds none of their memory either (in this process).
    ASSERT_EQ(request_buffers(fd, 0), 0);
    EXPECT_EQ(open_descriptors(), before);

    // The exceptional condition asked for: the event descriptor lives as long as the node's.
    pollfd p{fd, POLLPRI, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    ::close(fd);
    fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    p.fd = fd;
    EXPECT_EQ(poll(&p, 1, 0), 0);
    ::close(fd);
    std::set<int> without_node = before;
    without_node.erase(fd);
    EXPECT_EQ(open_descriptors(), without_node);
}

TEST(Handed_Over_Through_Service, DescriptorsCrossingWithCallsCasePassesThere) {
    const auto r = zelkora_test::rerun_under_service(
        R"({"cameras": [{"chip": "SPCA2650", "node": "/dev/video0"}]})",
        "Node_Test.DescriptorsCrossingWithCallsAreHeldOnlyWhereTheProgramAskedForThem");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
}

}  // namespace
