// SPDX-License-Identifier: LicenseRef-zelkora
// The metadata node uvcvideo gives every camera beside its capture node: what it answers, how
// the nodes are numbered and listed, and the scenario key for the older one-node layout.
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <poll.h>
#include <sys/mman.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Capture_Fixture.h"
#include "Linux_V4L2_Enum/usb_video_enum.h"
#include "camera_api/Camera_Api.h"

namespace {

using zelkora_test::Vcam_Test;

// Owns one descriptor and closes it at the end of the scope; a failed open leaves a negative fd
// for the test to check. It opens non-blocking, so dequeuing from an empty queue gives EAGAIN
// instead of waiting. Copying a Node would close the same descriptor twice.
struct Node {
    explicit Node(const char* path) : fd(::open(path, O_RDWR | O_NONBLOCK)) {}
    ~Node() {
        if (fd >= 0) close(fd);
    }
    // After a failed call the struct comes back zeroed and the failure is recorded, as ASSERT
    // cannot be used in a function with a result.
    v4l2_capability caps() const {
        v4l2_capability cap{};
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
        return cap;
    }
    int fd;
};

// Adds no camera of its own: each test sets up the cameras it needs, since their number and node
// names are part of what is tested.
class Metadata_Node_Test : public Vcam_Test {};

TEST_F(Metadata_Node_Test, TwoCamerasHaveFourNodesInRegistrationOrder) {
    world().load_scenario({{"cameras", {{{"usb", {{"port", "1"}}}}, {{"usb", {{"port", "2"}}}}}}});
    // capture, metadata of camera 0, then of camera 1; the device caps tell them apart.
    const std::vector<std::pair<const char*, uint32_t>> expected = {
        {"/dev/video0", V4L2_CAP_VIDEO_CAPTURE},
        {"/dev/video1", V4L2_CAP_META_CAPTURE},
        {"/dev/video2", V4L2_CAP_VIDEO_CAPTURE},
        {"/dev/video3", V4L2_CAP_META_CAPTURE},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        Node node(expected[i].first);
        ASSERT_GE(node.fd, 0) << expected[i].first;
        v4l2_capability cap = node.caps();
        // device_caps describes the opened node alone, so only the kind of capture changes from
        // one node to the next.
        EXPECT_EQ(cap.device_caps, expected[i].second | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT)
            << expected[i].first;
        // The whole camera: both kinds of capture, on both nodes.
        EXPECT_EQ(cap.capabilities, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                                        V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS)
            << expected[i].first;
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
        // Two nodes share a port: i of 0 and 1 give 1, i of 2 and 3 give 2.
        const std::string bus = "usb-0000:00:14.0-" + std::to_string(i / 2 + 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), bus.c_str()) << expected[i].first;
    }
    EXPECT_LT(::open("/dev/video4", O_RDWR), 0);
}

TEST_F(Metadata_Node_Test, ScenarioKeyGivesTheOneNodeLayout) {
    world().load_scenario(
        {{"metadata_nodes", false}, {"cameras", {nlohmann::json::object(), nlohmann::json::object()}}});
    // Without metadata nodes the second camera's capture node moves up from /dev/video2 to
    // /dev/video1.
    for (const char* path : {"/dev/video0", "/dev/video1"}) {
        Node node(path);
        ASSERT_GE(node.fd, 0) << path;
        v4l2_capability cap = node.caps();
        EXPECT_EQ(cap.device_caps, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
        EXPECT_EQ(cap.capabilities & V4L2_CAP_META_CAPTURE, 0u) << path;
    }
    EXPECT_LT(::open("/dev/video2", O_RDWR), 0);
}

TEST_F(Metadata_Node_Test, ScenarioCamerasNumberedByDefaultGoAroundNamedNodes) {
    world().load_scenario({{"cameras", {nlohmann::json::object(), {{"node", "/dev/video1"}}}}});
    // Camera 0 takes /dev/video0 and the next free number after it for its metadata node.
    Node meta("/dev/video2");
    // /dev/video1 is kept for the second camera, which asks for it by name, although the first
    // camera stands earlier in the list; so the metadata node gets number 2.
    ASSERT_GE(meta.fd, 0);
    EXPECT_EQ(meta.caps().device_caps & V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE);
    Node second("/dev/video1");
    EXPECT_EQ(second.caps().device_caps & V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE);
}

TEST_F(Metadata_Node_Test, HasNoExtensionUnitQueryAndNothingReachesTheCamera) {
    add_camera();
    Node meta("/dev/video1");
    uint8_t data[2] = {};
    // Asks unit 4 for the length of its control 2; a length answer takes 2 bytes.
    uvc_xu_control_query query{4, 2, UVC_GET_LEN, 2, data};
    EXPECT_EQ(ioctl(meta.fd, UVCIOC_CTRL_QUERY, &query), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_TRUE(xu().empty());
    // The same request through the capture node succeeds and is logged once, which shows that the
    // node and not the request caused the refusal.
    Node capture("/dev/video0");
    EXPECT_EQ(ioctl(capture.fd, UVCIOC_CTRL_QUERY, &query), 0);
    EXPECT_EQ(xu().size(), 1u);
}

TEST_F(Metadata_Node_Test, OffersTheUvcPayloadHeaderFormatOnly) {
    add_camera();
    Node meta("/dev/video1");
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_META_CAPTURE;
    ASSERT_EQ(ioctl(meta.fd, VIDIOC_ENUM_FMT, &desc), 0);
    EXPECT_EQ(desc.pixelformat, v4l2_fourcc('U', 'V', 'C', 'H'));
    // Index 0 was the only format, and an enumeration ends with EINVAL.
    desc.index = 1;
    EXPECT_EQ(ioctl(meta.fd, VIDIOC_ENUM_FMT, &desc), -1);
    EXPECT_EQ(errno, EINVAL);
    v4l2_fmtdesc video{};
    // The node captures metadata, so even index 0 of the video type is refused.
    video.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(ioctl(meta.fd, VIDIOC_ENUM_FMT, &video), -1);
    EXPECT_EQ(errno, EINVAL);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_META_CAPTURE;
    ASSERT_EQ(ioctl(meta.fd, VIDIOC_G_FMT, &format), 0);
    EXPECT_EQ(format.fmt.meta.dataformat, v4l2_fourcc('U', 'V', 'C', 'H'));
    EXPECT_EQ(format.fmt.meta.buffersize, 10240u);
    v4l2_input input{};
    EXPECT_EQ(ioctl(meta.fd, VIDIOC_ENUMINPUT, &input), -1) << "no inputs on the metadata node";
    EXPECT_EQ(errno, ENOTTY);
    // uvcvideo's metadata node exports no buffers, even once it has some.
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_META_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(meta.fd, VIDIOC_REQBUFS, &request), 0) << strerror(errno);
    v4l2_exportbuffer exported{};
    exported.type = V4L2_BUF_TYPE_META_CAPTURE;
    // Buffer 0 exists by now, so the refusal cannot be about a missing buffer.
    EXPECT_EQ(ioctl(meta.fd, VIDIOC_EXPBUF, &exported), -1);
    EXPECT_EQ(errno, ENOTTY);
}

// Buffers of one kind on a node, all queued, and the node streaming.
void stream(int fd, uint32_t type, uint32_t count, std::vector<void*>* maps = nullptr,
            std::vector<size_t>* lengths = nullptr) {
    // A caller that passes maps has to pass lengths too, and unmaps the memory itself. A failed
    // ASSERT leaves only this helper, so the calling test goes on.
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    for (uint32_t i = 0; i < count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = type;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        // Fills in the length and the offset that mmap needs.
        ASSERT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &buffer), 0);
        if (maps) {
            void* memory =
                mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
            ASSERT_NE(memory, MAP_FAILED);
            maps->push_back(memory);
            lengths->push_back(buffer.length);
        }
        // Every buffer is queued before the stream starts, so the first frame already finds one.
        ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &buffer), 0);
    }
    int kind = static_cast<int>(type);
    ASSERT_EQ(ioctl(fd, VIDIOC_STREAMON, &kind), 0);
}

// Clears done before the call, so no field of an earlier buffer stays. Returns the ioctl's result;
// on these non-blocking descriptors an empty queue gives -1 with EAGAIN.
int dequeue(int fd, uint32_t type, v4l2_buffer& done) {
    done = v4l2_buffer{};
    done.type = type;
    done.memory = V4L2_MEMORY_MMAP;
    return ioctl(fd, VIDIOC_DQBUF, &done);
}

TEST_F(Metadata_Node_Test, RecordsOneHeaderPerFrameOfTheStreamingCaptureNode) {
    add_camera();
    Node meta("/dev/video1"), video("/dev/video0");
    std::vector<void*> maps;
    std::vector<size_t> lengths;
    // The metadata node starts first, so a buffer is waiting when the first frame comes. Otherwise
    // that frame's record could be missed and the sequences compared below would differ.
    stream(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, 2, &maps, &lengths);
    EXPECT_EQ(lengths[0], 10240u);
    stream(video.fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, 2);
    world().pause(100000000);  // a tenth of a second: frames are due
    v4l2_buffer frame{}, done{};
    ASSERT_EQ(dequeue(video.fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, frame), 0);
    ASSERT_EQ(dequeue(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, done), 0);
    // The record of the same frame: its sequence and its timestamp.
    EXPECT_EQ(done.sequence, frame.sequence);
    EXPECT_EQ(done.timestamp.tv_sec, frame.timestamp.tv_sec);
    EXPECT_EQ(done.timestamp.tv_usec, frame.timestamp.tv_usec);
    // struct uvc_meta_buf: 8-byte time, 2-byte frame number, header length, flags; the header.
    EXPECT_EQ(done.bytesused, 14u);
    // The fixed fields take 8 + 2 + 1 + 1 = 12 bytes and the header 2, which makes 14. Byte 10 is
    // thus the length field and byte 12 the header's first byte.
    const uint8_t* record = static_cast<const uint8_t*>(maps[done.index]);
    EXPECT_EQ(record[10], 2) << "the payload header's length";
    EXPECT_EQ(record[12], 2) << "the payload header begins with its length";
    // Closing a descriptor does not end its mappings, so they are removed here.
    for (size_t i = 0; i < maps.size(); ++i) munmap(maps[i], lengths[i]);
}

TEST_F(Metadata_Node_Test, DeliversNothingWhileTheCaptureNodeDoesNotStreamIntoBuffers) {
    add_camera();
    Node meta("/dev/video1"), video("/dev/video0");
    // Two metadata buffers are queued for the whole test and only one record is taken, so one is
    // still free in the last step: a lack of room cannot explain the missing record.
    stream(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, 2);
    v4l2_buffer done{};
    // The capture node not streaming at all.
    world().pause(200000000);
    EXPECT_EQ(dequeue(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, done), -1);
    EXPECT_EQ(errno, EAGAIN);
    pollfd ready{meta.fd, POLLIN, 0};
    // A timeout of 0 makes poll return at once, and its result of 0 means that no descriptor is
    // ready.
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "not readable either";
    // Streaming, but with no buffer to fill: uvcvideo reads no payload, so no header either.
    v4l2_requestbuffers request{};
    request.count = 1;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The buffer is allocated but on purpose not queued, so the stream can start with nothing to
    // fill.
    ASSERT_EQ(ioctl(video.fd, VIDIOC_REQBUFS, &request), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(video.fd, VIDIOC_STREAMON, &type), 0);
    world().pause(200000000);
    EXPECT_EQ(dequeue(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, done), -1);
    EXPECT_EQ(errno, EAGAIN);
    // A video buffer queued: its frame comes with a record.
    v4l2_buffer buffer{};
    // The index stays 0, the one buffer asked for above.
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(video.fd, VIDIOC_QBUF, &buffer), 0);
    world().pause(100000000);
    EXPECT_EQ(dequeue(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, done), 0) << strerror(errno);
    ASSERT_EQ(ioctl(video.fd, VIDIOC_STREAMOFF, &type), 0);
    world().pause(200000000);
    EXPECT_EQ(dequeue(meta.fd, V4L2_BUF_TYPE_META_CAPTURE, done), -1)
        << "no record once the capture node stopped";
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Metadata_Node_Test, BothNodesLeaveAndComeBackWithTheCamera) {
    add_camera({{"restart_delay_ms", 10}});
    Node capture("/dev/video0"), meta("/dev/video1");
    world().unplug(0);
    v4l2_capability cap{};
    // Descriptors opened before the unplug stay open, but every request on them must fail until
    // they are closed.
    for (int fd : {capture.fd, meta.fd}) {
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    EXPECT_LT(::open("/dev/video1", O_RDWR), 0);
    // The pause counts nanoseconds: 20000000 is 20 ms, longer than the restart delay of 10 ms, so
    // the camera returns by itself without a replug call.
    world().pause(20000000);
    Node back("/dev/video1");
    ASSERT_GE(back.fd, 0);
    EXPECT_EQ(back.caps().device_caps & V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE);
}

TEST_F(Metadata_Node_Test, ListingShowsBothNodesWithOneUsbIdentityAndCountingOneCamera) {
    add_camera({{"usb", {{"serial", "CAM-A"}, {"port", "1"}}}});
    add_camera({{"usb", {{"serial", "CAM-B"}, {"port", "2"}}}});
    v4l2_device_list_t* list = Usb_Video_Dev_Enum();
    ASSERT_NE(list, nullptr);
    // A set makes the comparison independent of the order of the listing. Its strings are copies,
    // so the list can be freed before they are compared.
    std::set<std::pair<std::string, std::string>> nodes;
    for (uint32_t i = 0; i < list->num_devices; ++i)
        nodes.emplace(list->list_devices[i].device, list->list_devices[i].iSerialNumber);
    Usb_Video_Dev_Enum_Free(list);
    EXPECT_EQ(nodes, (std::set<std::pair<std::string, std::string>>{{"/dev/video0", "CAM-A"},
                                                                    {"/dev/video1", "CAM-A"},
                                                                    {"/dev/video2", "CAM-B"},
                                                                    {"/dev/video3", "CAM-B"}}));
    // Starts at a value no count can have, so a result that was not written shows.
    int count = -1;
    Camera_Count(&count);
    EXPECT_EQ(count, 2) << "a metadata node is no camera";
    Camera_UnInit();
}

}  // namespace
