// SPDX-License-Identifier: LicenseRef-zelkora
// USERPTR streaming however the program waits for its frames: a blocking dequeue, asking again
// (EAGAIN), poll and select. Each frame lands in the program's own buffer, bytesused bytes of it.
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <vector>

#include "Node_Fixture.h"
#include "Service_Rerun.h"
#include "model/Virtual_Clock.h"

namespace {

using zelkora_test::Node_Test;

// Fills the buffers before each queueing; it differs from 0xFF and 0xD8, so the first bytes of a
// frame cannot be mistaken for it.
constexpr uint8_t kUntouched = 0xAA;

struct Userptr_Way {
    const char* name;
    bool nonblocking;
    bool (*wait)(int fd);  // true once a frame is ready (or, blocking, at once)
};
void PrintTo(const Userptr_Way& w, std::ostream* os) { *os << w.name; }

// Leaves the waiting to the dequeue: a blocking descriptor sleeps in VIDIOC_DQBUF, a non-blocking
// one gets EAGAIN and dequeue_user asks again.
bool no_wait(int) { return true; }
bool by_poll(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 20 seconds, as by_select does, so a frame that never comes fails the test
    // instead of hanging it.
    return poll(&p, 1, 20000) == 1 && (p.revents & POLLIN) != 0;
}
bool by_select(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval t{20, 0};
    return select(fd + 1, &set, nullptr, nullptr, &t) == 1;
}

const Userptr_Way kWays[] = {
    {"Blocking", false, no_wait},
    {"AskingAgain", true, no_wait},
    {"Poll", true, by_poll},
    {"Select", true, by_select},
};

class Userptr_Test : public Node_Test, public testing::WithParamInterface<Userptr_Way> {
protected:
    // The length is passed apart from the vector because the vector is longer than what the driver
    // is told it may use.
    static int queue_user(int fd, uint32_t index, std::vector<uint8_t>& memory, uint32_t length) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_USERPTR;
        b.index = index;
        b.m.userptr = reinterpret_cast<unsigned long>(memory.data());
        b.length = length;
        return ioctl(fd, VIDIOC_QBUF, &b);
    }
    // A dequeue that asks again while the frame is not there (bounded: about 20 s).
    static int dequeue_user(int fd, v4l2_buffer& b) {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            // Set up anew for each attempt, so nothing left in the structure by a refused call
            // reaches the next one.
            b = v4l2_buffer{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_USERPTR;
            if (ioctl(fd, VIDIOC_DQBUF, &b) == 0) return 0;
            // Any other error ends the loop at once and leaves errno for the caller's message.
            if (errno != EAGAIN) return -1;
            // One millisecond, given in nanoseconds; 20000 attempts make the 20 seconds.
            vcam::Virtual_Clock::real_sleep(1000000);
        }
        return -1;
    }
};

TEST_P(Userptr_Test, EachFrameLandsInTheProgramsBufferAndNothingPastIt) {
    const int fd = ::open("/dev/video0", GetParam().nonblocking ? O_RDWR | O_NONBLOCK : O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &format), 0);
    const uint32_t size = format.fmt.pix.sizeimage;
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    EXPECT_NE(request.capabilities & V4L2_BUF_CAP_SUPPORTS_USERPTR, 0u);
    ASSERT_EQ(request.count, 2u);
    // The 16 spare bytes keep the check at mine[bytesused] inside the vector even when a frame
    // fills all of sizeimage.
    std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(size + 16, kUntouched));
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(queue_user(fd, i, memory[i], size), 0);
    ASSERT_EQ(stream_on(fd), 0);
    // Four frames from two buffers, so the stream can only go on if buffers are queued again after
    // use.
    for (uint32_t frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(GetParam().wait(fd)) << "frame " << frame;
        v4l2_buffer b{};
        ASSERT_EQ(dequeue_user(fd, b), 0) << "frame " << frame << ": " << strerror(errno);
        ASSERT_LT(b.index, 2u);
        std::vector<uint8_t>& mine = memory[b.index];
        // The dequeued buffer must name the program's own address for that index, also when a
        // service answered.
        EXPECT_EQ(b.m.userptr, reinterpret_cast<unsigned long>(mine.data()));
        EXPECT_EQ(b.length, size);
        EXPECT_EQ(b.flags & V4L2_BUF_FLAG_ERROR, 0u);
        ASSERT_GT(b.bytesused, 2u);
        ASSERT_LE(b.bytesused, size);
        EXPECT_EQ(mine[0], 0xFF);  // a JPEG's start of image
        EXPECT_EQ(mine[1], 0xD8);
        EXPECT_EQ(mine[b.bytesused], kUntouched) << "written past bytesused";
        // Must come before the queueing, after which the driver may write at any time. The size
        // does not change, so the vector keeps its storage and the address stays valid.
        mine.assign(mine.size(), kUntouched);
        ASSERT_EQ(queue_user(fd, b.index, mine, size), 0);
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, Userptr_Test, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Userptr_Way>& info) {
                             return std::string(info.param.name);
                         });

// The same ways from a process of a camera-service session, and the node's exceptional
// condition there: its event descriptor is the service's.
TEST(Node_Access_Through_Service, UserptrAndExceptionalConditionCasesPassThere) {
    // Runs the named cases again as clients of a service with one camera; the filter picks them by
    // suite and test name.
    const auto r = zelkora_test::rerun_under_service(
        R"({"cameras": [{"chip": "SPCA2650", "node": "/dev/video0"}]})",
        "Ways/Userptr_Test.*:Ways/Exceptional_Test.*:Node_Test.AnEventShows*");
    EXPECT_EQ(r.status, 0) << r.output;
    // The exit status alone would also be 0 if the filter matched fewer tests, so the count is
    // checked. The four entries of kWays are part of the 23; adding one changes this number.
    EXPECT_NE(r.output.find("[  PASSED  ] 23 tests."), std::string::npos) << r.output;
}

}  // namespace
