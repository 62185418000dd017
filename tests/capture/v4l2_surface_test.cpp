// SPDX-License-Identifier: LicenseRef-zelkora
// The parts of uvcvideo's V4L2 surface beyond a plain capture run: priorities shared by a
// camera's nodes, CREATE_BUFS, and a blocking dequeue that waits like vb2's.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "Vcam_Fixture.h"
#include "model/Virtual_Clock.h"

namespace {

using zelkora_test::Vcam_Test;

// Checks the virtual camera through plain ioctl calls, comparing results, errno and the structs
// written back. Tests open the camera through File, whose destructor closes it, or through
// streaming_with_nothing_queued, which returns a bare descriptor the test closes itself. Requests
// and wake-up actions are kept as tables of callables, run row by row by parameterised tests. The
// dequeue tests put the waiting call and the waking call on different threads and use the world's
// count of waiting calls to tell that the wait has begun.
struct File {
    explicit File(const char* path = "/dev/video0") : fd(::open(path, O_RDWR)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    uint32_t priority() const {
        uint32_t p = 99;
        EXPECT_EQ(ioctl(fd, VIDIOC_G_PRIORITY, &p), 0);
        return p;
    }
    int set_priority(uint32_t p) const { return ioctl(fd, VIDIOC_S_PRIORITY, &p); }
    int fd;
};

v4l2_format current_format(int fd) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(ioctl(fd, VIDIOC_G_FMT, &f), 0);
    return f;
}

class Surface_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera();
    }
};

// ---- priorities ----------------------------------------------------------------------------

// V4L2's numbers: 1 background, 2 interactive (every file's start), 3 record.
TEST_F(Surface_Test, PriorityIsTheHighestOfTheCamerasFilesAndFollowsTheirClosing) {
    // Both files start at 2, so the camera's highest is 2 until a rises to 3; b then reads 3
    // although its own priority is still 2.
    File a, b;
    EXPECT_EQ(a.priority(), 2u);
    ASSERT_EQ(a.set_priority(3), 0);
    EXPECT_EQ(b.priority(), 3u);
    {
        File meta("/dev/video1");  // the metadata node shares the camera's priorities
        EXPECT_EQ(meta.priority(), 3u);
        // Even asking for the value already in force is refused, because the asking file itself
        // stands at 2, below the camera's 3.
        EXPECT_EQ(meta.set_priority(3), -1);
        EXPECT_EQ(errno, EBUSY);
    }
    ASSERT_EQ(b.set_priority(1), -1) << "below the highest, a file cannot change its own";
    EXPECT_EQ(errno, EBUSY);
    ::close(a.fd);
    // Keeps the destructor from closing the number again, which could by then belong to another
    // file.
    a.fd = -1;
    EXPECT_EQ(b.priority(), 2u);
    ASSERT_EQ(b.set_priority(1), 0);
    EXPECT_EQ(b.priority(), 1u) << "the only file left is in the background";
}

TEST_F(Surface_Test, PriorityOutsideBackgroundToRecordIsInvalid) {
    File a;
    for (uint32_t p : {0u, 4u, 100u}) {
        EXPECT_EQ(a.set_priority(p), -1) << p;
        EXPECT_EQ(errno, EINVAL) << p;
    }
    EXPECT_EQ(a.priority(), 2u);
}

// One request to try at two priorities. The callable returns the ioctl result and leaves errno for
// the test to read.
struct Request_Case {
    const char* name;
    std::function<int(int fd)> call;
    bool needs_priority;
};
void PrintTo(const Request_Case& c, std::ostream* os) { *os << c.name; }

// Starts from the format already set, so S_FMT asks for no change and a refusal cannot be blamed
// on the format.
int with_format(int fd, unsigned long request) {
    v4l2_format f = current_format(fd);
    return ioctl(fd, request, &f);
}
int with_type(int fd, unsigned long request) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return ioctl(fd, request, &type);
}

const Request_Case kRequests[] = {
    {"S_FMT", [](int fd) { return with_format(fd, VIDIOC_S_FMT); }, true},
    {"REQBUFS",
     [](int fd) {
         // The count stays 0, which in V4L2 means freeing the buffers, so the request is valid
         // before any exist.
         v4l2_requestbuffers r{};
         r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
         r.memory = V4L2_MEMORY_MMAP;
         return ioctl(fd, VIDIOC_REQBUFS, &r);
     },
     true},
    {"CREATE_BUFS",
     [](int fd) {
         v4l2_create_buffers c{};
         c.memory = V4L2_MEMORY_MMAP;
         c.format = current_format(fd);
         return ioctl(fd, VIDIOC_CREATE_BUFS, &c);
     },
     true},
    {"STREAMON", [](int fd) { return with_type(fd, VIDIOC_STREAMON); }, true},
    {"STREAMOFF", [](int fd) { return with_type(fd, VIDIOC_STREAMOFF); }, true},
    {"S_PARM",
     [](int fd) {
         v4l2_streamparm p{};
         p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
         return ioctl(fd, VIDIOC_S_PARM, &p);
     },
     true},
    {"S_INPUT",
     [](int fd) {
         int input = 0;
         return ioctl(fd, VIDIOC_S_INPUT, &input);
     },
     true},
    {"G_FMT", [](int fd) { return with_format(fd, VIDIOC_G_FMT); }, false},
    {"TRY_FMT", [](int fd) { return with_format(fd, VIDIOC_TRY_FMT); }, false},
    {"G_PARM",
     [](int fd) {
         v4l2_streamparm p{};
         p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
         return ioctl(fd, VIDIOC_G_PARM, &p);
     },
     false},
    {"G_INPUT",
     [](int fd) {
         int input = -1;
         return ioctl(fd, VIDIOC_G_INPUT, &input);
     },
     false},
    {"ENUM_FMT",
     [](int fd) {
         v4l2_fmtdesc d{};
         d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
         return ioctl(fd, VIDIOC_ENUM_FMT, &d);
     },
     false},
};

class Priority_Request_Test : public Surface_Test, public testing::WithParamInterface<Request_Case> {};

INSTANTIATE_TEST_SUITE_P(Requests, Priority_Request_Test, testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Priority_Request_Test, ChangingRequestsAreRefusedBelowTheHighestPriority) {
    File recorder, other;
    ASSERT_EQ(recorder.set_priority(3), 0);
    int result = GetParam().call(other.fd);
    if (GetParam().needs_priority) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EBUSY);
    } else {
        EXPECT_EQ(result, 0) << strerror(errno);
    }
    // The recording file passes the priority check (STREAMON then fails for want of buffers,
    // once the file owns the device as uvcvideo wants).
    int input = 0;
    ASSERT_EQ(ioctl(recorder.fd, VIDIOC_S_INPUT, &input), 0);
    if (GetParam().call(recorder.fd) != 0) {
        EXPECT_NE(errno, EBUSY) << "the recording file may";
    }
}

// ---- CREATE_BUFS ---------------------------------------------------------------------------

struct Created {
    int result;
    v4l2_create_buffers request;
};

// Returns the request as well as the result, because the driver answers in it: index is the first
// new buffer, count how many were made, capabilities what the queue supports. The format is the
// current one except for sizeimage, so the size decides whether it is accepted.
Created create(int fd, uint32_t count, uint32_t sizeimage, uint32_t memory = V4L2_MEMORY_MMAP) {
    Created c{0, {}};
    c.request.count = count;
    c.request.memory = memory;
    c.request.format = current_format(fd);
    c.request.format.fmt.pix.sizeimage = sizeimage;
    c.result = ioctl(fd, VIDIOC_CREATE_BUFS, &c.request);
    return c;
}

// A count of 0 is a query: index tells where the next buffer would go, which is 0 on an empty
// queue and 2 after two have been created.
TEST_F(Surface_Test, CreateBufsOfNoBuffersReportsTheNextIndexAndTheCapabilities) {
    File f;
    const uint32_t size = current_format(f.fd).fmt.pix.sizeimage;
    Created none = create(f.fd, 0, size);
    ASSERT_EQ(none.result, 0);
    EXPECT_EQ(none.request.index, 0u);
    EXPECT_NE(none.request.capabilities & V4L2_BUF_CAP_SUPPORTS_MMAP, 0u);
    ASSERT_EQ(create(f.fd, 2, size).result, 0);
    EXPECT_EQ(create(f.fd, 0, size).request.index, 2u);
}

TEST_F(Surface_Test, CreateBufsTakesSizesThatHoldAFrameAndRefusesSmallerOnes) {
    File f;
    const uint32_t size = current_format(f.fd).fmt.pix.sizeimage;
    // A buffer must hold a whole frame of the current format, so half of sizeimage and 0 are both
    // refused. Neither leaves a buffer behind: larger starts at index 1 below because first alone
    // came before it.
    EXPECT_EQ(create(f.fd, 1, size / 2).result, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(create(f.fd, 1, 0).result, -1);
    EXPECT_EQ(errno, EINVAL);
    Created first = create(f.fd, 1, size);
    // Buffers of another kind than those there are would need the queue set up anew.
    EXPECT_EQ(create(f.fd, 1, size, V4L2_MEMORY_DMABUF).result, -1);
    EXPECT_EQ(errno, EINVAL);
    Created larger = create(f.fd, 2, size * 2);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(larger.result, 0);
    EXPECT_EQ(larger.request.index, 1u);
    EXPECT_EQ(larger.request.count, 2u);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    // Buffer 0 has the frame's size and buffers 1 and 2 twice that. An offset may lie beyond the
    // end of the previous buffer, since mmap offsets are page aligned and can leave a gap.
    uint32_t last_end = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        b.index = i;
        ASSERT_EQ(ioctl(f.fd, VIDIOC_QUERYBUF, &b), 0);
        EXPECT_EQ(b.length, i == 0 ? size : size * 2) << i;
        EXPECT_GE(b.m.offset, last_end) << "buffers do not overlap";
        last_end = b.m.offset + b.length;
        void* m = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, f.fd, b.m.offset);
        EXPECT_NE(m, MAP_FAILED) << i;
        if (m != MAP_FAILED) munmap(m, b.length);
    }
    File other;
    EXPECT_EQ(create(other.fd, 1, size).result, -1) << "the buffers belong to the first file";
    EXPECT_EQ(errno, EBUSY);
}

// Six exist, so of five more asked for just two are granted, and the call still succeeds with
// count 2. With eight there, nothing can be granted and the request fails with ENOBUFS.
TEST_F(Surface_Test, CreateBufsStopsAtEightBuffers) {
    File f;
    const uint32_t size = current_format(f.fd).fmt.pix.sizeimage;
    Created six = create(f.fd, 6, size);
    ASSERT_EQ(six.result, 0);
    Created more = create(f.fd, 5, size);
    ASSERT_EQ(more.result, 0);
    EXPECT_EQ(more.request.count, 2u);
    EXPECT_EQ(create(f.fd, 1, size).result, -1);
    EXPECT_EQ(errno, ENOBUFS);
}

// Buffer 0 is never queued, so the frame can arrive in buffer 1 alone. That buffer is added after
// STREAMON and must join the running queue like one made before it.
TEST_F(Surface_Test, BufferCreatedWhileStreamingReceivesFrames) {
    File f;
    const uint32_t size = current_format(f.fd).fmt.pix.sizeimage;
    ASSERT_EQ(create(f.fd, 1, size).result, 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(f.fd, VIDIOC_STREAMON, &type), 0);
    ASSERT_EQ(create(f.fd, 1, size).result, 0);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = 1;
    ASSERT_EQ(ioctl(f.fd, VIDIOC_QBUF, &b), 0);
    v4l2_buffer done{};
    done.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    done.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(f.fd, VIDIOC_DQBUF, &done), 0);
    EXPECT_EQ(done.index, 1u);
    EXPECT_GT(done.bytesused, 0u);
}

// ---- blocking dequeue ----------------------------------------------------------------------

struct Waker_Case {
    const char* name;
    std::function<void(int fd)> act;  // done by another thread while the dequeue waits
    int result;
    int error;  // of a failed dequeue
};
void PrintTo(const Waker_Case& c, std::ostream* os) { *os << c.name; }

// What each act does to a waiting dequeue: stopping the stream or closing the file ends it with
// EINVAL, unplugging the camera with EIO, and queueing a buffer lets it finish with a frame.
const Waker_Case kWakers[] = {
    {"StreamOff", [](int fd) { with_type(fd, VIDIOC_STREAMOFF); }, -1, EINVAL},
    {"Close", [](int fd) { ::close(fd); }, -1, EINVAL},
    {"Unplug", [](int) { vcam::World::instance().unplug(0); }, -1, EIO},
    {"QueueABuffer",
     [](int fd) {
         v4l2_buffer b{};
         b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
         b.memory = V4L2_MEMORY_MMAP;
         ioctl(fd, VIDIOC_QBUF, &b);
     },
     0, 0},
};

// A blocking file of the camera streaming `count` MMAP buffers, none queued; -1 on failure.
int streaming_with_nothing_queued(uint32_t count) {
    // Opened without O_NONBLOCK: otherwise a dequeue with no frame ready would return EAGAIN
    // instead of waiting.
    const int fd = ::open("/dev/video0", O_RDWR);
    if (fd < 0) return -1;
    v4l2_requestbuffers r{};
    r.count = count;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    if (ioctl(fd, VIDIOC_REQBUFS, &r) != 0 || with_type(fd, VIDIOC_STREAMON) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Blocking_Dequeue_Test : public Surface_Test, public testing::WithParamInterface<Waker_Case> {};

INSTANTIATE_TEST_SUITE_P(Wakers, Blocking_Dequeue_Test, testing::ValuesIn(kWakers),
                         [](const auto& info) { return std::string(info.param.name); });

// With every buffer out, vb2 waits rather than fail: only another thread can end the wait.
TEST_P(Blocking_Dequeue_Test, WithNothingQueuedWaitsUntilAnotherThreadActs) {
    const int fd = streaming_with_nothing_queued(1);
    ASSERT_GE(fd, 0);
    // Acts once the world reports a waiting call. Acting earlier could stop, close or feed the
    // queue before the dequeue is entered, and the wait itself would go untested.
    std::thread waker([&] {
        while (world().waiting_calls() == 0) vcam::Virtual_Clock::real_sleep(1000000);
        GetParam().act(fd);
    });
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    const int result = ioctl(fd, VIDIOC_DQBUF, &b);
    // Saved before join, which may overwrite errno; errno is per thread, so the waker's own calls
    // do not disturb it.
    const int error = errno;
    waker.join();
    EXPECT_EQ(result, GetParam().result);
    if (result != 0) {
        EXPECT_EQ(error, GetParam().error);
    } else {
        EXPECT_EQ(b.index, 0u);
        EXPECT_GT(b.bytesused, 0u);
    }
    // In the Close case the waker has closed the descriptor, and closing the number twice could
    // hit another file.
    if (std::string(GetParam().name) != "Close") ::close(fd);
}

// v4l2-compliance's blocking test under virtual time: a thread dequeues with nothing queued, the
// program pauses so that it reaches its wait, a second thread stops the stream, and after another
// pause both threads must be done. A virtual pause returns at once on the clock, but lets the
// threads the program has just started run first, as the same pause in real time would.
TEST_F(Surface_Test, VirtualPauseLetsThreadsJustStartedRunToTheirWaitOrEnd) {
    const int fd = streaming_with_nothing_queued(2);
    ASSERT_GE(fd, 0);
    const uint64_t started = world().clock().now_ns();
    std::atomic<bool> dequeue_done{false}, stream_off_done{false};
    std::atomic<int> dequeue_error{0};
    std::thread dequeue([&] {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_DQBUF, &b) != 0) dequeue_error = errno;
        dequeue_done = true;
    });
    // Pauses long enough for a loaded machine: they cost only the time the threads take.
    usleep(2000000);
    // From here to the joins the checks are EXPECT, not ASSERT: returning early would destroy a
    // joinable std::thread, which ends the program.
    EXPECT_EQ(world().waiting_calls(), 1u) << "the dequeue waits by the end of the pause";
    EXPECT_FALSE(dequeue_done);
    std::thread stream_off([&] {
        with_type(fd, VIDIOC_STREAMOFF);
        stream_off_done = true;
    });
    usleep(2500000);
    EXPECT_TRUE(stream_off_done);
    EXPECT_TRUE(dequeue_done);
    EXPECT_EQ(dequeue_error, EINVAL);
    // 2000000 us and 2500000 us make 4.5 s, or 4500000000 ns; an exact match means nothing else
    // moved the clock, the waiting dequeue included.
    EXPECT_EQ(world().clock().now_ns() - started, 4500000000u) << "the pauses moved the virtual clock alone";
    // Joined after the checks, so the flags show what the pauses alone achieved and not what join
    // waited for.
    stream_off.join();
    dequeue.join();
    ::close(fd);
}

}  // namespace
