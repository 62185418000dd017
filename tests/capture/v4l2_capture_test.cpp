// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's capture device as a V4L2 client sees it: formats, buffers, mappings,
// frame timing on the clock, readiness of the descriptor, and refusals as uvcvideo gives them.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "Jpeg_Decode.h"
#include "Vcam_Fixture.h"

namespace {

using zelkora_test::decode_jpeg;
using zelkora_test::Vcam_Test;

// Exercises the capture node through plain system calls and checks the returned structures, errno
// values and frame bytes. The fixture puts a camera in place before a test body runs, and a Client
// then opens the node, requests buffers, maps and queues them, and starts the stream. Frames come
// back by dequeueing and are read through the mappings, with the buffer's index choosing the
// mapping. Most timing checks use the world's virtual clock, which moves when the program waits or
// sleeps and stands still while it computes. Time stamps are instead compared with CLOCK_MONOTONIC
// as the program reads it.
constexpr uint64_t kPeriod30 = 1000000000ull / 30;

// ioctl is variadic, so a bare nullptr or integer would be passed on without conversion. The fixed
// void* parameter makes it a proper pointer, which the bad-pointer test relies on. The result and
// errno pass through unchanged.
int xioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

// The braces zero the fields that are not asked for. Reads of the current format call this with 0,
// 0, 0, since there the type alone is input and the zeros are to be overwritten by the answer.
v4l2_format format_request(uint32_t width, uint32_t height, uint32_t code) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = code;
    return f;
}

// The index is an input for querying and queueing. For dequeueing it is an output, which is why
// the default of 0 does for that call.
v4l2_buffer buffer_request(uint32_t index = 0) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return b;
}

// With the default timeout of 0 this looks once and returns at once. poll also counts a descriptor
// that reports just an error, so POLLIN is tested in revents as well as the count.
bool readable(int fd, int timeout_ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// A client of the capture device: its own descriptor, buffers mapped and queued.
class Client {
public:
    // A failed open leaves -1 in fd, which the destructor does not close. Without the nonblocking
    // flag, a dequeue waits for a frame instead of answering EAGAIN.
    explicit Client(const char* node = "/dev/video0", bool nonblocking = false)
        : fd(::open(node, O_RDWR | (nonblocking ? O_NONBLOCK : 0))) {}
    // Unmapping comes first, then the close that gives up ownership of the buffers. Tests that
    // hand the device to another client count on both having happened when the scope ends.
    ~Client() {
        for (auto& [address, length] : maps) munmap(address, length);
        if (fd >= 0) close(fd);
    }
    // Hands back just the result; the size and format the driver settled on are dropped. Tests
    // that check the adjustment issue the ioctl themselves.
    int set_format(uint32_t width, uint32_t height, uint32_t code) {
        v4l2_format f = format_request(width, height, code);
        return xioctl(fd, VIDIOC_S_FMT, &f);
    }
    // The driver writes the number it granted over the count, and that may be less than was asked.
    // A count of 0 frees the buffers and ends the ownership.
    int request(uint32_t count, uint32_t* granted = nullptr) {
        v4l2_requestbuffers r{};
        r.count = count;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        int result = xioctl(fd, VIDIOC_REQBUFS, &r);
        // Copied whatever the result was, so after a failure this is no sign of buffers granted.
        if (granted) *granted = r.count;
        return result;
    }
    // The offset from QUERYBUF is a key that tells mmap which buffer is meant. Calling this twice
    // for one index makes two separate mappings of the same buffer, both of which the destructor
    // unmaps.
    uint8_t* map(uint32_t index) {
        v4l2_buffer b = buffer_request(index);
        if (xioctl(fd, VIDIOC_QUERYBUF, &b) != 0) return nullptr;
        void* address = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        if (address == MAP_FAILED) return nullptr;
        // Entries follow the order of the calls, not the buffer index. The position equals the
        // index when buffers are mapped 0, 1, 2 and so on, as start does.
        maps.emplace_back(address, b.length);
        return static_cast<uint8_t*>(address);
    }
    int queue(uint32_t index) {
        v4l2_buffer b = buffer_request(index);
        return xioctl(fd, VIDIOC_QBUF, &b);
    }
    // The structure is rebuilt before the call, so whatever the caller held in it is lost even
    // when the dequeue fails. Keep an earlier index or sequence in another variable.
    int dequeue(v4l2_buffer& b) {
        b = buffer_request();
        return xioctl(fd, VIDIOC_DQBUF, &b);
    }
    // Serves both STREAMON and STREAMOFF, since each takes a pointer to the buffer type.
    int stream(unsigned long request) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return xioctl(fd, request, &type);
    }
    // Buffers requested, mapped and queued, streaming started.
    void start(uint32_t count = 4) {
        // ASSERT macros return from the enclosing function, so this one must be void, and a
        // failure here ends start but not the test that called it. The granted number is not
        // compared: asking for 9 would get 8, and map(8) would then fail.
        ASSERT_EQ(request(count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            // Mapping in index order is what lets the tests find a dequeued frame at
            // maps[b.index].
            ASSERT_NE(map(i), nullptr);
            ASSERT_EQ(queue(i), 0);
        }
        ASSERT_EQ(stream(VIDIOC_STREAMON), 0);
    }

    int fd;
    // Owned by the client as address and length, the two values munmap needs.
    std::vector<std::pair<void*, size_t>> maps;
};

// The camera added here has the default settings. Tests that need other ones reset the world
// first, so that their own camera is the one found at /dev/video0.
class Capture_Device_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera();
    }
};

// ---- formats -------------------------------------------------------------------------------

TEST_F(Capture_Device_Test, ListsMjpegThenYuyv) {
    Client c;
    std::vector<std::pair<std::string, uint32_t>> formats;
    v4l2_fmtdesc d{};
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The list has no count: the index goes up until the driver refuses it. That last refusal sets
    // the errno checked after the loop.
    while (xioctl(c.fd, VIDIOC_ENUM_FMT, &d) == 0) {
        formats.emplace_back(reinterpret_cast<char*>(d.description), d.pixelformat);
        EXPECT_EQ(d.flags, d.pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0u);
        d.index++;
    }
    EXPECT_EQ(errno, EINVAL);
    std::vector<std::pair<std::string, uint32_t>> expected = {{"Motion-JPEG", V4L2_PIX_FMT_MJPEG},
                                                              {"YUYV 4:2:2", V4L2_PIX_FMT_YUYV}};
    EXPECT_EQ(formats, expected);
}

struct Size_Case {
    const char* name;
    uint32_t width, height, code;         // asked
    uint32_t got_width, got_height, got;  // set
};
// googletest uses this to print the parameter of a failing case; without it the structure would
// show as raw bytes.
std::ostream& operator<<(std::ostream& os, const Size_Case& c) { return os << c.name; }

// The unshared area is the sum of both areas minus twice the overlap. For 1300x700 against
// 1280x720 the overlap is 1280x700, so 910000 + 921600 - 2 * 896000 = 39600. For 1000x500, 928x400
// leaves 128800 and 640x480 leaves 192800, so the wider size wins.
const Size_Case kSizes[] = {
    {"Mjpeg928x400", 928, 400, V4L2_PIX_FMT_MJPEG, 928, 400, V4L2_PIX_FMT_MJPEG},
    {"Yuyv640x480", 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV},
    {"Mjpeg1280x720", 1280, 720, V4L2_PIX_FMT_MJPEG, 1280, 720, V4L2_PIX_FMT_MJPEG},
    {"Yuyv1920x1080", 1920, 1080, V4L2_PIX_FMT_YUYV, 1920, 1080, V4L2_PIX_FMT_YUYV},
    // The nearest size is the one with the least area the two rectangles do not share.
    {"NearestTo1000x500", 1000, 500, V4L2_PIX_FMT_MJPEG, 928, 400, V4L2_PIX_FMT_MJPEG},
    {"NearestTo1300x700", 1300, 700, V4L2_PIX_FMT_YUYV, 1280, 720, V4L2_PIX_FMT_YUYV},
    {"BeyondTheLargest", 4000, 3000, V4L2_PIX_FMT_MJPEG, 1920, 1080, V4L2_PIX_FMT_MJPEG},
    {"BelowTheSmallest", 1, 1, V4L2_PIX_FMT_MJPEG, 320, 240, V4L2_PIX_FMT_MJPEG},
    {"UnknownFormatFallsBackToMjpeg", 640, 480, V4L2_PIX_FMT_H264, 640, 480, V4L2_PIX_FMT_MJPEG},
};

// Both tests below run for each of the nine rows, and every run has a new camera from SetUp, so a
// format set in one does not reach the next.
class Format_Size_Test : public Capture_Device_Test, public testing::WithParamInterface<Size_Case> {};

TEST_P(Format_Size_Test, SetFormatTakesTheNearestSizeAndFillsTheRest) {
    const Size_Case& c = GetParam();
    Client client;
    v4l2_format f = format_request(c.width, c.height, c.code);
    ASSERT_EQ(xioctl(client.fd, VIDIOC_S_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.width, c.got_width);
    EXPECT_EQ(f.fmt.pix.height, c.got_height);
    EXPECT_EQ(f.fmt.pix.pixelformat, c.got);
    EXPECT_EQ(f.fmt.pix.field, static_cast<uint32_t>(V4L2_FIELD_NONE));
    EXPECT_EQ(f.fmt.pix.colorspace, static_cast<uint32_t>(V4L2_COLORSPACE_SRGB));
    // Two bytes a pixel is the buffer size for MJPEG as well, as room for the compressed frame:
    // 928x400 gives 742400. The bytes per line, however, are 0 for MJPEG, as compressed data has
    // no fixed line length.
    EXPECT_EQ(f.fmt.pix.sizeimage, c.got_width * c.got_height * 2);
    EXPECT_EQ(f.fmt.pix.bytesperline, c.got == V4L2_PIX_FMT_YUYV ? c.got_width * 2 : 0u);
    v4l2_format held = format_request(0, 0, 0);
    ASSERT_EQ(xioctl(client.fd, VIDIOC_G_FMT, &held), 0);
    // The whole pixel format is compared, so fields without a check of their own count too. Both
    // structures started zeroed, which keeps fields the driver leaves alone equal.
    EXPECT_EQ(memcmp(&held.fmt.pix, &f.fmt.pix, sizeof(f.fmt.pix)), 0);
}

TEST_P(Format_Size_Test, TryFormatAnswersTheSameAndChangesNothing) {
    const Size_Case& c = GetParam();
    Client client;
    // The current format is recorded instead of assumed, so the comparison at the end holds
    // whatever the camera's default is.
    v4l2_format before = format_request(0, 0, 0);
    ASSERT_EQ(xioctl(client.fd, VIDIOC_G_FMT, &before), 0);
    v4l2_format f = format_request(c.width, c.height, c.code);
    ASSERT_EQ(xioctl(client.fd, VIDIOC_TRY_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.width, c.got_width);
    EXPECT_EQ(f.fmt.pix.height, c.got_height);
    EXPECT_EQ(f.fmt.pix.pixelformat, c.got);
    v4l2_format after = format_request(0, 0, 0);
    ASSERT_EQ(xioctl(client.fd, VIDIOC_G_FMT, &after), 0);
    EXPECT_EQ(memcmp(&before.fmt.pix, &after.fmt.pix, sizeof(before.fmt.pix)), 0);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Capture, Format_Size_Test, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<Size_Case>& info) { return info.param.name; });

TEST_F(Capture_Device_Test, FrameSizesAreDiscreteAndCameraConfigurable) {
    world().reset();
    add_camera({{"capture", {{"sizes", {{1280, 720}, {928, 400}}}, {"fps", 15}}}});
    Client c;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum s{};
    s.pixel_format = V4L2_PIX_FMT_YUYV;
    while (xioctl(c.fd, VIDIOC_ENUM_FRAMESIZES, &s) == 0) {
        EXPECT_EQ(s.type, static_cast<uint32_t>(V4L2_FRMSIZE_TYPE_DISCRETE));
        sizes.emplace_back(s.discrete.width, s.discrete.height);
        s.index++;
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{1280, 720}, {928, 400}}));
    // Clearing the structure takes the index back to 0. Otherwise EINVAL could come from running
    // past the last size and would say nothing about the unknown format.
    s = v4l2_frmsizeenum{};
    s.pixel_format = V4L2_PIX_FMT_H264;
    EXPECT_EQ(xioctl(c.fd, VIDIOC_ENUM_FRAMESIZES, &s), -1);
    EXPECT_EQ(errno, EINVAL);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(xioctl(c.fd, VIDIOC_G_PARM, &parm), 0);
    // The rate is given as the time per frame, so 15 frames a second reads as 1/15.
    EXPECT_EQ(parm.parm.capture.timeperframe.numerator, 1u);
    EXPECT_EQ(parm.parm.capture.timeperframe.denominator, 15u);
    v4l2_format f = format_request(0, 0, 0);
    ASSERT_EQ(xioctl(c.fd, VIDIOC_G_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.width, 1280u) << "the first size is the default";
}

TEST_F(Capture_Device_Test, ScenarioCaptureDefaultsApplyToEveryCameraUnlessItsOwnOverrides) {
    world().reset();
    world().load_scenario(
        {{"capture", {{"fps", 10}}}, {"cameras", {nlohmann::json::object(), {{"capture", {{"fps", 60}}}}}}});
    // The first camera's object is empty and takes the scenario's 10 frames a second, while the
    // second has its own 60. The second camera's capture node is /dev/video2.
    for (auto [node, fps] : {std::pair<const char*, uint32_t>{"/dev/video0", 10}, {"/dev/video2", 60}}) {
        Client c(node);
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(xioctl(c.fd, VIDIOC_G_PARM, &parm), 0);
        EXPECT_EQ(parm.parm.capture.timeperframe.denominator, fps) << node;
    }
}

TEST_F(Capture_Device_Test, UnknownRequestsAreNotTtyAndBadPointersFault) {
    Client c;
    v4l2_std_id std = 0;
    EXPECT_EQ(xioctl(c.fd, VIDIOC_G_STD, &std), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(xioctl(c.fd, VIDIOC_G_FMT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // Address 16 is not null but is not mapped either, so this asks for more than a null check.
    EXPECT_EQ(xioctl(c.fd, VIDIOC_DQBUF, reinterpret_cast<void*>(16)), -1);
    EXPECT_EQ(errno, EFAULT);
    v4l2_format output = format_request(640, 480, V4L2_PIX_FMT_MJPEG);
    output.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    EXPECT_EQ(xioctl(c.fd, VIDIOC_S_FMT, &output), -1);
    EXPECT_EQ(errno, EINVAL);
    // There is a single input, index 0; index 1 is already past the end.
    v4l2_input input{};
    ASSERT_EQ(xioctl(c.fd, VIDIOC_ENUMINPUT, &input), 0);
    EXPECT_EQ(input.type, static_cast<uint32_t>(V4L2_INPUT_TYPE_CAMERA));
    input.index = 1;
    EXPECT_EQ(xioctl(c.fd, VIDIOC_ENUMINPUT, &input), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---- buffers -------------------------------------------------------------------------------

TEST_F(Capture_Device_Test, RequestGrantsAtMostEightMmapBuffers) {
    Client c;
    uint32_t granted = 0;
    ASSERT_EQ(c.request(20, &granted), 0);
    EXPECT_EQ(granted, 8u);
    // The owner may ask again without freeing first: the new request replaces the eight buffers by
    // three. None of them is mapped or streaming at this point.
    ASSERT_EQ(c.request(3, &granted), 0);
    EXPECT_EQ(granted, 3u);
    v4l2_requestbuffers imported{};  // DMABUF imports: as many
    imported.count = 20;
    imported.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    imported.memory = V4L2_MEMORY_DMABUF;
    ASSERT_EQ(xioctl(c.fd, VIDIOC_REQBUFS, &imported), 0);
    EXPECT_EQ(imported.count, 8u);
    EXPECT_NE(imported.capabilities & V4L2_BUF_CAP_SUPPORTS_DMABUF, 0u);
    imported.memory = V4L2_MEMORY_OVERLAY;  // a kind vb2 has no buffers of
    EXPECT_EQ(xioctl(c.fd, VIDIOC_REQBUFS, &imported), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Capture_Device_Test, BuffersBelongToTheFileThatRequestedThem) {
    Client owner, other;
    // The first successful request makes this file the owner. From here on the other file gets
    // EBUSY for requesting, queueing, streaming and setting the format.
    ASSERT_EQ(owner.request(2), 0);
    EXPECT_EQ(other.request(2), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(other.queue(0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(other.stream(VIDIOC_STREAMON), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(other.set_format(640, 480, V4L2_PIX_FMT_MJPEG), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(owner.set_format(640, 480, V4L2_PIX_FMT_MJPEG), -1) << "no new format while buffers exist";
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(owner.request(0), 0);  // count 0 frees them
    EXPECT_EQ(other.request(2), 0);
}

TEST_F(Capture_Device_Test, ClosingTheOwnerFreesTheBuffersForOthers) {
    Client other;
    {
        // The inner scope ends with the owner still streaming, so its destructor has to end the
        // stream as well as the ownership. The other client was open all along and needs no new
        // descriptor.
        Client owner;
        owner.start();
    }
    EXPECT_EQ(other.request(2), 0);
}

TEST_F(Capture_Device_Test, BufferOffsetsArePageAlignedAndMappingsShareTheirBytes) {
    Client c;
    ASSERT_EQ(c.request(3), 0);
    std::set<uint32_t> offsets;
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    for (uint32_t i = 0; i < 3; ++i) {
        v4l2_buffer b = buffer_request(i);
        ASSERT_EQ(xioctl(c.fd, VIDIOC_QUERYBUF, &b), 0);
        EXPECT_EQ(b.m.offset % page, 0u);
        // The default format is 640x480, which makes 614400 bytes, or 150 pages of 4096.
        EXPECT_EQ(b.length, 640u * 480u * 2u);
        offsets.insert(b.m.offset);
    }
    EXPECT_EQ(offsets.size(), 3u);
    uint8_t* first = c.map(1);
    uint8_t* second = c.map(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    // No buffer is queued and no stream runs, so the bytes seen through the second mapping can
    // only have come from the first.
    memcpy(first, "shared", 6);
    EXPECT_EQ(memcmp(second, "shared", 6), 0);
    v4l2_buffer b = buffer_request(1);
    ASSERT_EQ(xioctl(c.fd, VIDIOC_QUERYBUF, &b), 0);
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_MAPPED);
}

TEST_F(Capture_Device_Test, MappingsOnlyAtBufferOffsetsAndShared) {
    Client c;
    ASSERT_EQ(c.request(2), 0);
    // Buffer 1 is used because doubling its offset has to give a different one; an offset of 0
    // would be its own double.
    v4l2_buffer b = buffer_request(1);
    ASSERT_EQ(xioctl(c.fd, VIDIOC_QUERYBUF, &b), 0);
    EXPECT_EQ(mmap(nullptr, b.length, PROT_READ, MAP_PRIVATE, c.fd, b.m.offset), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    // With 4096-byte pages this offset is still aligned, so the refusal comes from matching
    // offsets to buffers and not from mmap's alignment rule.
    EXPECT_EQ(mmap(nullptr, b.length, PROT_READ, MAP_SHARED, c.fd, b.m.offset + 4096), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mmap(nullptr, b.length, PROT_READ, MAP_SHARED, c.fd, 2 * b.m.offset), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    // The length is 1236992 bytes, 8192 more than both buffers together.
    EXPECT_EQ(mmap(nullptr, 2 * b.length + 8192, PROT_READ, MAP_SHARED, c.fd, b.m.offset), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Capture_Device_Test, QueueRefusesStrangersAndTwiceQueuedBuffers) {
    Client c;
    ASSERT_EQ(c.request(2), 0);
    // Two buffers have the indexes 0 and 1, so 2 is the first one outside.
    EXPECT_EQ(c.queue(2), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(c.queue(0), 0);
    EXPECT_EQ(c.queue(0), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---- streaming -----------------------------------------------------------------------------

TEST_F(Capture_Device_Test, BlockingDequeueWaitsOneFramePeriodOnTheVirtualClock) {
    Client c;
    ASSERT_EQ(c.set_format(928, 400, V4L2_PIX_FMT_MJPEG), 0);
    auto program_clock_ns = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    };
    std::vector<uint64_t> queued_at(4, program_clock_ns());  // c.start queues all four
    c.start(4);
    uint64_t started = world().clock().now_ns();
    std::vector<uint8_t> previous;
    uint64_t first_stamp = 0;
    for (uint32_t n = 0; n < 6; ++n) {
        v4l2_buffer b;
        ASSERT_EQ(c.dequeue(b), 0);
        // Buffers are filled in the order they were queued, and each goes back before the next
        // dequeue, so the indexes run 0, 1, 2, 3, 0, 1.
        EXPECT_EQ(b.index, n % 4);
        EXPECT_EQ(b.sequence, n);
        // Exact equality is possible because the clock moves just by the waiting: the decoding
        // below costs no virtual time. Frame 0 is due one period after the start, hence n + 1.
        EXPECT_EQ(world().clock().now_ns() - started, (n + 1) * kPeriod30);
        // On the program's own clock: never before the queueing, one period apart (to the
        // microsecond a timestamp carries).
        uint64_t stamp =
            static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000000ull + b.timestamp.tv_usec * 1000ull;
        EXPECT_GE(stamp, queued_at[b.index]);
        if (n == 0) first_stamp = stamp;
        const uint64_t apart_us = (stamp - first_stamp) / 1000, expected_us = n * kPeriod30 / 1000;
        // The values are unsigned, so the larger one must come first or the difference would wrap.
        // For n = 5 the expected distance is 166666 microseconds; cutting stamps to whole
        // microseconds can shift it by one.
        EXPECT_LE(apart_us > expected_us ? apart_us - expected_us : expected_us - apart_us, 1u) << n;
        EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
        const uint8_t* frame = static_cast<const uint8_t*>(c.maps[b.index].first);
        auto image = decode_jpeg(frame, b.bytesused);
        EXPECT_TRUE(image.ok);
        EXPECT_EQ(image.width, 928u);
        EXPECT_EQ(image.height, 400u);
        EXPECT_EQ(image.consumed, b.bytesused);
        // The copy is made before the buffer is queued again, since after that the driver may
        // write the next frame into it.
        std::vector<uint8_t> bytes(frame, frame + b.bytesused);
        EXPECT_NE(bytes, previous);
        previous = bytes;
        // Read before the queueing, so it is a lower bound for the stamp of the buffer's next
        // frame.
        queued_at[b.index] = program_clock_ns();
        ASSERT_EQ(c.queue(b.index), 0);
    }
}

TEST_F(Capture_Device_Test, YuyvFramesAreAPatternOfTwoBytesAPixel) {
    Client c;
    ASSERT_EQ(c.set_format(640, 480, V4L2_PIX_FMT_YUYV), 0);
    c.start(2);
    v4l2_buffer b;
    ASSERT_EQ(c.dequeue(b), 0);
    EXPECT_EQ(b.bytesused, 640u * 480u * 2u);
    const uint8_t* frame = static_cast<const uint8_t*>(c.maps[b.index].first);
    std::set<uint8_t> lumas;
    // The row starts at 240 * 1280 = 307200, the middle of the picture. Bytes alternate between
    // luma and chroma in YUYV, so the step of 2 picks the luma.
    for (size_t i = 0; i < 640 * 2; i += 2) lumas.insert(frame[i + 480 / 2 * 640 * 2]);
    EXPECT_GE(lumas.size(), 4u) << "a row crosses several colour bars";
    for (size_t i = 0; i < b.bytesused; i += 2) ASSERT_GE(frame[i], 16) << "luma in limited range at " << i;
}

TEST_F(Capture_Device_Test, NonBlockingDequeueSaysAgainUntilAFrameIsDue) {
    // One frame a second: a poller would wait that long in real time, far longer than this test.
    world().reset();
    add_camera({{"capture", {{"fps", 1}}}});
    Client c("/dev/video0", true);
    c.start(2);
    v4l2_buffer b;
    EXPECT_EQ(c.dequeue(b), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(readable(c.fd));
    // One microsecond more than the one-second period, so the first frame is due and the second,
    // at two seconds, is not.
    usleep(1000001);  // the program pauses: the virtual clock moves past the frame
    EXPECT_TRUE(readable(c.fd, 1000));
    ASSERT_EQ(c.dequeue(b), 0);
    EXPECT_EQ(b.sequence, 0u);
    EXPECT_FALSE(readable(c.fd)) << "no second frame is due yet";
    EXPECT_EQ(c.dequeue(b), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Capture_Device_Test, FramesWithoutAQueuedBufferAreDropped) {
    Client c;
    c.start(2);
    v4l2_buffer first, second;
    ASSERT_EQ(c.dequeue(first), 0);
    ASSERT_EQ(c.dequeue(second), 0);
    usleep(10 * kPeriod30 / 1000);  // both buffers are out: ten frames find no buffer
    ASSERT_EQ(c.queue(first.index), 0);
    v4l2_buffer next;
    ASSERT_EQ(c.dequeue(next), 0);
    EXPECT_EQ(next.index, first.index);
    // Sequence numbers count dropped frames too. Frames 0 and 1 were taken, and the sleep of
    // 333333 microseconds ends 330 ns before the twelfth frame, so the buffer gets sequence 11,
    // and 11 > 1 + 9.
    EXPECT_GT(next.sequence, second.sequence + 9);
}

TEST_F(Capture_Device_Test, StreamOffReturnsEveryBufferToTheClient) {
    Client c;
    c.start(3);
    v4l2_buffer b;
    ASSERT_EQ(c.dequeue(b), 0);
    // The division cuts the period to 33333 microseconds, a little short of the frame; the added
    // one takes the sleep past it.
    usleep(kPeriod30 / 1000 + 1);  // one more is filled and waits
    ASSERT_EQ(c.stream(VIDIOC_STREAMOFF), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        v4l2_buffer q = buffer_request(i);
        ASSERT_EQ(xioctl(c.fd, VIDIOC_QUERYBUF, &q), 0);
        // At this point one buffer is with the client, one is filled and one still waits in the
        // queue. Stopping the stream must clear both flags whichever state a buffer was in.
        EXPECT_EQ(q.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE), 0u) << "buffer " << i;
    }
    EXPECT_FALSE(readable(c.fd));
    // This client is a blocking one, so a stopped stream has to answer with an error at once; a
    // wait would have no frame to end it.
    EXPECT_EQ(c.dequeue(b), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(c.stream(VIDIOC_STREAMOFF), 0) << "a second stream-off is accepted";
    // The buffers outlive the stop and need no new request, but they must be queued again before a
    // frame can be delivered.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.queue(i), 0);
    ASSERT_EQ(c.stream(VIDIOC_STREAMON), 0);
    ASSERT_EQ(c.dequeue(b), 0);
    EXPECT_EQ(b.sequence, 0u) << "a new stream counts from 0";
}

TEST_F(Capture_Device_Test, NoFrameIsStampedBeforeItsQueueingWhenTheProgramsClockRunsAhead) {
    // The program works for longer than a frame period of real time without a pause: the
    // virtual clock stands still meanwhile, the program's own clock does not.
    auto program_clock_ns = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    };
    Client c;
    std::vector<uint64_t> queued_at(2, program_clock_ns());
    c.start(2);
    uint64_t last_stamp = 0;
    for (uint32_t n = 0; n < 6; ++n) {
        v4l2_buffer b;
        ASSERT_EQ(c.dequeue(b), 0);
        const uint64_t stamp =
            static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000000ull + b.timestamp.tv_usec * 1000ull;
        EXPECT_GE(stamp, queued_at[b.index]) << n;
        EXPECT_GT(stamp, last_stamp) << n;
        last_stamp = stamp;
        const uint64_t busy_until = program_clock_ns() + 2 * kPeriod30;
        // The empty loop burns about 67 ms of real time. A sleep would not do here, because it
        // would move the virtual clock along with the program's own.
        while (program_clock_ns() < busy_until) {
        }
        queued_at[b.index] = program_clock_ns();
        ASSERT_EQ(c.queue(b.index), 0);
    }
}

TEST_F(Capture_Device_Test, StreamOnNeedsBuffers) {
    Client c;
    // A file that owns nothing is refused first, as uvcvideo does.
    EXPECT_EQ(c.stream(VIDIOC_STREAMON), -1);
    EXPECT_EQ(errno, EBUSY);
    int input = 0;
    // Choosing an input makes this file the owner without giving it buffers, so the next refusal
    // is about the missing buffers: EINVAL instead of EBUSY.
    ASSERT_EQ(ioctl(c.fd, VIDIOC_S_INPUT, &input), 0);
    EXPECT_EQ(c.stream(VIDIOC_STREAMON), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Capture_Device_Test, PollWaitsInRealTimeForTheNextFrameOnTheVirtualClock) {
    world().reset();
    add_camera({{"capture", {{"fps", 200}}}});
    Client c("/dev/video0", true);
    c.start(2);
    uint64_t started = world().clock().now_ns();
    EXPECT_TRUE(readable(c.fd, 2000));
    v4l2_buffer b;
    ASSERT_EQ(c.dequeue(b), 0);
    // The dequeue cannot wait on a nonblocking descriptor, so the 5 ms step was made during the
    // poll.
    EXPECT_EQ(world().clock().now_ns() - started, 1000000000ull / 200) << "the clock moved to the frame";
}

TEST_F(Capture_Device_Test, ReadinessFollowsTheRealClockWhenTimeIsReal) {
    world().reset();
    // Switched before the camera is added and the stream started, so the whole stream runs on real
    // time. No exact time is checked here, since the real clock gives none.
    world().clock().set_virtual(false);
    add_camera({{"capture", {{"fps", 200}}}});
    Client c("/dev/video0", true);
    c.start(2);
    EXPECT_TRUE(readable(c.fd, 2000));
    v4l2_buffer b;
    ASSERT_EQ(c.dequeue(b), 0);
    EXPECT_EQ(b.sequence, 0u);
}

}  // namespace
