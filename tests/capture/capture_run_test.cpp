// SPDX-License-Identifier: LicenseRef-zelkora
// A capture run through the API against the virtual camera: what each step sends to the camera,
// what the camera holds afterwards, the frames handed out, and what a release leaves behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "Capture_Fixture.h"
#include "Jpeg_Decode.h"

namespace {

using zelkora_test::call;
using zelkora_test::Capture_Test;
using zelkora_test::decode_jpeg;
using zelkora_test::is_mapped;
using zelkora_test::message_is;
using zelkora_test::Outcome;
using zelkora_test::Stage;

// Keeps what one ZelkoraGetOneFrame call printed and returned together with its three outputs, so
// a test can check either side.
struct Frame {
    Outcome outcome;
    // Points into the mapped capture buffer, not at a copy. The bytes must be read or copied
    // before the frame is released or the buffers are unmapped.
    uint8_t* data = nullptr;
    // 0xFFFF is no possible buffer index, as at most 32 buffers can be requested, so an index left
    // unwritten cannot pass for buffer 0.
    uint32_t index = 0xFFFF, bytes = 0;
};

Frame get_frame(int32_t id = 0) {
    Frame f;
    f.outcome = call([&] { return ZelkoraGetOneFrame(id, &f.data, &f.index, &f.bytes); });
    return f;
}

// ---- environment and camera ----------------------------------------------------------------

TEST_F(Capture_Test, InitSdkEnvClearsTheContextOnceUntilDeInit) {
    // These checks come before any call in the test, so they describe the context as the fixture's
    // set-up left it.
    EXPECT_EQ(gCamCtx.fd[0], -1);
    EXPECT_EQ(gCamCtx.fd[1], -1);
    for (int id = 0; id < 2; ++id) {
        // Two conventions for "not done" stand side by side: enable and paramSet use 0xFF,
        // bufferReady and streaming use 0. Code that reads the first two must compare with 1,
        // because 0xFF also counts as true.
        EXPECT_EQ(gCamCtx.enable[id], 0xFF);
        EXPECT_EQ(gCamCtx.paramSet[id], 0xFF);
        EXPECT_EQ(gCamCtx.bufferReady[id], 0);
        EXPECT_EQ(gCamCtx.streaming[id], 0);
        EXPECT_EQ(gCamCtx.bufferCount[id], 0u);
    }
    EXPECT_EQ(SdkEnvEnable, 1);
    add_camera();
    // Initialising camera 0 puts a 1 into the context. If the second ZelkoraInitSdkEnv cleared it
    // again, enable[0] would fall back to 0xFF and the last check would catch it.
    reach(Stage::Initialised);
    auto again = call([] { return ZelkoraInitSdkEnv(); });
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.out, "InitSdkEnv already \n");
    EXPECT_EQ(gCamCtx.enable[0], 1) << "a second InitSdkEnv must not clear the context";
}

// Both calls return 0, so the printed text is the only sign that the second one found nothing to
// undo.
TEST_F(Capture_Test, DeInitSdkEnvWithoutInitSaysSoAndStillSucceeds) {
    EXPECT_EQ(call([] { return ZelkoraDeInitSdkEnv(); }).out, "");
    EXPECT_EQ(SdkEnvEnable, 0xFF);
    auto second = call([] { return ZelkoraDeInitSdkEnv(); });
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.out, "InitSdkEnv Firstly \n");
    EXPECT_EQ(SdkEnvEnable, 0xFF);
}

TEST_F(Capture_Test, InitCameraOpensItsNodeReadWriteAndBlocking) {
    world().metadata_nodes = false;  // /dev/video1 is camera 1's capture node
    add_camera();
    add_camera();
    auto outcome = call([] { return ZelkoraInitCamera(1); });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out, "");
    // The capture descriptor comes first; the self-development sequence may open nodes after it.
    ASSERT_GE(count_events(vcam::Event_Kind::Open), 1u);
    // The size assertion above makes the access to element 0 valid. Only the first open is fixed;
    // later ones are left free.
    EXPECT_EQ(world().log().events()[0].kind, vcam::Event_Kind::Open);
    EXPECT_EQ(world().log().events()[0].path, "/dev/video1");
    // The access mode is a field and not a single bit, so it must be masked with O_ACCMODE before
    // the comparison. O_NONBLOCK has to be clear for a frame request to wait for the next picture
    // instead of failing at once.
    int flags = fcntl(gCamCtx.fd[1], F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(gCamCtx.enable[1], 1);
    EXPECT_EQ(gCamCtx.enable[0], 0xFF);
}

TEST_F(Capture_Test, InitCameraWithoutItsNodeNamesTheCameraNumber) {
    add_camera();  // only /dev/video0
    auto outcome = call([] { return ZelkoraInitCamera(1); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "open /dev/1 error\n");
    // A failed open leaves the camera marked as not initialised, so later operations on it are
    // still refused.
    EXPECT_EQ(gCamCtx.enable[1], 0xFF);
}

TEST_F(Capture_Test, DeInitCameraClosesTheNodeAndKeepsTheNumber) {
    add_camera();
    reach(Stage::Initialised);
    // Kept for the checks after the close. The context still holds the same number then, so a
    // stored fd does not show that a camera is open; enable does.
    int fd = gCamCtx.fd[0];
    world().log().clear();
    auto outcome = call([] { return ZelkoraDeInitCamera(0); });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(count_events(vcam::Event_Kind::Close), 1u);
    EXPECT_EQ(gCamCtx.enable[0], 0xFF);
    EXPECT_EQ(gCamCtx.fd[0], fd);
    // fcntl with F_GETFD fails on a closed descriptor. The check holds only as long as nothing
    // else has been opened in between, since the system hands out free numbers again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor must be closed";
}

// ---- format ----------------------------------------------------------------------------------

struct Format_Case {
    const char* name;
    // Braced in the order height, width, format, while the expected values that follow are in the
    // order code, width, height.
    CamParam param;
    uint32_t code, width, height;  // what the camera holds afterwards
    const char* message;
};
std::ostream& operator<<(std::ostream& os, const Format_Case& c) { return os << c.name; }

// Format 0 asks for MJPEG and 1 for YUYV; 7 prints the warning and still sends a request for
// MJPEG. In the last row a request for 1000x500 succeeds although the camera settles on 928x400,
// so a result of 0 does not mean that the size was granted.
const Format_Case kFormats[] = {
    {"Mjpeg928x400", {400, 928, 0}, V4L2_PIX_FMT_MJPEG, 928, 400, ""},
    {"Yuyv640x480", {480, 640, 1}, V4L2_PIX_FMT_YUYV, 640, 480, ""},
    {"Mjpeg1920x1080", {1080, 1920, 0}, V4L2_PIX_FMT_MJPEG, 1920, 1080, ""},
    {"UnknownFormatStillAsksForMjpeg",
     {720, 1280, 7},
     V4L2_PIX_FMT_MJPEG,
     1280,
     720,
     "Please check the pixel format, we only support [V4L2_PIX_FMT_MJPEG] and [V4L2_PIX_FMT_YUYV]. \n"},
    {"SizeTheDriverAdjusts", {500, 1000, 1}, V4L2_PIX_FMT_YUYV, 928, 400, ""},
};

class Set_Format_Test : public Capture_Test, public testing::WithParamInterface<Format_Case> {};

TEST_P(Set_Format_Test, RequestsTheFormatAndReportsWhatTheCameraSet) {
    const Format_Case& c = GetParam();
    add_camera();
    reach(Stage::Initialised);
    world().log().clear();
    // A writable copy goes to the API, so the table row stays untouched for the comparison with
    // the context below.
    CamParam wanted = c.param;
    auto set = call([&] { return ZelkoraSetCamParam(0, &wanted); });
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(set.out, c.message);
    // One S_FMT is expected for each row, including the unknown format and the adjusted size:
    // there is no trial request and no retry.
    EXPECT_EQ(v4l2_requests(), std::vector<unsigned long>{VIDIOC_S_FMT});
    EXPECT_EQ(gCamCtx.paramSet[0], 1);
    // The context keeps what the caller asked for, not what the driver chose. After the last row
    // it holds 1000x500 while the camera runs at 928x400, so sizes for frame handling have to come
    // from the camera.
    EXPECT_EQ(memcmp(&gCamCtx.param[0], &c.param, sizeof(CamParam)), 0);
    v4l2_pix_format held = camera_format();
    EXPECT_EQ(held.pixelformat, c.code);
    EXPECT_EQ(held.width, c.width);
    EXPECT_EQ(held.height, c.height);

    // GetCamParam prints the driver's size with the pixelFormat value the record held on entry.
    CamParam got{0, 0, 5};
    // The record goes in with format 5, a value that no row expects back, so the value printed and
    // the value stored afterwards can be told apart.
    auto get = call([&] { return ZelkoraGetCamParam(0, &got); });
    EXPECT_EQ(get.result, 0);
    EXPECT_EQ(get.out, "width[" + std::to_string(c.width) + "] height[" + std::to_string(c.height) +
                           "] pixelformat[5]\n");
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    // The camera's code is turned back into the API's number, 1 for YUYV and 0 for MJPEG. The row
    // that asked for format 7 therefore reads back 0.
    EXPECT_EQ(got.pixelFormat, c.code == V4L2_PIX_FMT_YUYV ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Capture, Set_Format_Test, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format_Case>& info) { return info.param.name; });

TEST_F(Capture_Test, RefusedFormatRequestKeepsTheCopyOfTheParameters) {
    add_camera();
    reach(Stage::Buffered);  // the driver refuses a new format while buffers exist
    // Differs from the current 928x400 MJPEG setting in size and format, so the checks can tell
    // which of the two each side holds.
    CamParam other{480, 640, 1};
    auto outcome = call([&] { return ZelkoraSetCamParam(0, &other); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "set foramt:V4L2_PIX_FMT_MJPEG failed\n");
    // The copy already holds the refused request, 640 wide in format 1, while the camera still has
    // 928. After a failed set, gCamCtx.param does not describe the camera.
    EXPECT_EQ(gCamCtx.param[0].width, 640u);
    EXPECT_EQ(gCamCtx.param[0].pixelFormat, 1u);
    EXPECT_EQ(camera_format().width, 928u);
}

// uvcvideo's capabilities: device caps, streaming, extended pixel format, video capture, and
// metadata capture where the camera has a metadata node.
struct Capabilities_Case {
    const char* name;
    bool metadata_nodes;
    // Hexadecimal without a prefix, as printed. The two values differ only by 0x00800000, the
    // metadata capture bit.
    const char* capabilities;
};
// googletest's own printing hook, used here in place of a stream operator; it shows the name when
// a case fails.
void PrintTo(const Capabilities_Case& c, std::ostream* os) { *os << c.name; }

class Capabilities_Test : public Capture_Test, public testing::WithParamInterface<Capabilities_Case> {};

INSTANTIATE_TEST_SUITE_P(Layouts, Capabilities_Test,
                         testing::Values(Capabilities_Case{"MetadataNode", true, "84a00001"},
                                         Capabilities_Case{"OneNode", false, "84200001"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Capabilities_Test, CapabilitiesListTheDriverAndItsFormats) {
    world().metadata_nodes = GetParam().metadata_nodes;
    add_camera({{"card", "Zelkora Test Camera"}});
    reach(Stage::Initialised);
    world().log().clear();  // initialisation also probes the metadata node
    auto outcome = call([] { return PrintCamCapabilities(0); });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out,
              "Driver Caps:\n  Driver: \"uvcvideo\"\n  Card: \"Zelkora Test Camera\"\n"
              "  Bus: \"usb-0000:00:14.0-1\"\n  Version: 6.1.0\n  Capabilities: " +
                  std::string(GetParam().capabilities) +
                  "\n\n"
                  "\tThis Camel Support:\n"
                  "\t1: description[Motion-JPEG ] pixelformat[MJPG]\n"
                  "\t2: description[YUYV 4:2:2  ] pixelformat[YUYV]\n");
    std::vector<unsigned long> expected = {VIDIOC_ENUM_FMT, VIDIOC_ENUM_FMT, VIDIOC_ENUM_FMT};
    EXPECT_EQ(v4l2_requests(), expected) << "formats are listed until the driver says there are no more";
}

TEST_F(Capture_Test, FailedCapabilityQueryReturnsItsErrno) {
    add_camera({{"never_returns", true}});
    reach(Stage::Initialised, 0);
    world().unplug(0);  // the open node now answers ENODEV, as a camera gone from the bus
    // The failure text goes to stderr, while outcome.out stays empty, so stderr is captured
    // separately around the call.
    testing::internal::CaptureStderr();
    auto outcome = call([] { return PrintCamCapabilities(0); });
    std::string err = testing::internal::GetCapturedStderr();
    // This failure returns the positive errno, whereas the refusals of the same function return
    // -1. A caller has to test for a result other than 0, not for a negative one.
    EXPECT_EQ(outcome.result, ENODEV);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(err, std::string("Querying device capabilities: ") + strerror(ENODEV) + "\n");
}

// ---- buffers -------------------------------------------------------------------------------

TEST_F(Capture_Test, GetCamerbufferRequestsMapsAndQueuesEachBuffer) {
    add_camera();
    reach(Stage::Format_Set);
    world().log().clear();
    auto outcome = call([] { return ZelkoraGetCamerbuffer(0, 4); });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out, "");
    std::vector<vcam::Event_Kind> kinds;
    std::vector<unsigned long> requests;
    // Two lists come from one log: the kinds show where each mmap falls between the requests, and
    // the request codes show which ioctls they were.
    for (const auto& e : world().log().events()) {
        kinds.push_back(e.kind);
        if (e.kind == vcam::Event_Kind::V4l2_Ioctl) requests.push_back(e.request);
    }
    using K = vcam::Event_Kind;
    // One REQBUFS is followed by query, map and queue for each buffer, 13 events for four buffers.
    // The query must precede the map because it supplies the offset and length to map.
    std::vector<K> expected_kinds = {K::V4l2_Ioctl};
    std::vector<unsigned long> expected_requests = {VIDIOC_REQBUFS};
    for (int i = 0; i < 4; ++i) {
        expected_kinds.insert(expected_kinds.end(), {K::V4l2_Ioctl, K::Mmap, K::V4l2_Ioctl});
        expected_requests.insert(expected_requests.end(), {VIDIOC_QUERYBUF, VIDIOC_QBUF});
    }
    EXPECT_EQ(kinds, expected_kinds);
    EXPECT_EQ(requests, expected_requests);
    EXPECT_EQ(gCamCtx.bufferReady[0], 1);
    EXPECT_EQ(gCamCtx.bufferCount[0], 4u);
    // An assertion and not an expectation, because the loop below reads through this pointer.
    ASSERT_NE(usr_buf[0], nullptr);
    std::set<void*> starts;
    for (int i = 0; i < 4; ++i) {
        // 928 x 400 x 2 is 742400 bytes, although the format is MJPEG. This is the room a buffer
        // offers; the size of a frame comes with each frame.
        EXPECT_EQ(usr_buf[0][i].length, 928u * 400u * 2u);
        EXPECT_TRUE(is_mapped(usr_buf[0][i].start, usr_buf[0][i].length));
        starts.insert(usr_buf[0][i].start);
    }
    // A set drops duplicates, so four entries prove that no two buffers share a mapping.
    EXPECT_EQ(starts.size(), 4u);
}

// Two is the lowest count accepted; the refusal tests cover one and zero.
TEST_F(Capture_Test, TwoBuffersAreEnough) {
    add_camera();
    reach(Stage::Format_Set);
    EXPECT_EQ(call([] { return ZelkoraGetCamerbuffer(0, 2); }).result, 0);
    EXPECT_EQ(gCamCtx.bufferCount[0], 2u);
}

TEST_F(Capture_Test, SecondBufferRequestUnmapsTheFirstTable) {
    add_camera();
    reach(Stage::Buffered);
    world().log().clear();
    EXPECT_EQ(call([] { return ZelkoraGetCamerbuffer(0, 3); }).result, 0);
    // The camera's own mapping of its three buffers, and the three of the new table.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Mappings occupy whole pages, so the length is rounded up: with pages of 4096 bytes, 742400
    // becomes 182 pages or 745472 bytes.
    const size_t stride = (928 * 400 * 2 + page - 1) / page * page;
    // Three buffers mapped twice make six strides. Any of the four old mappings left behind would
    // raise the sum.
    EXPECT_EQ(zelkora_test::capture_buffer_bytes_mapped(), 2 * 3 * stride);
    EXPECT_EQ(count_events(vcam::Event_Kind::Munmap), 4u);
    // The four unmaps take positions 0 to 3, so the new request has to be event 4. V4L2 drivers
    // can refuse to replace buffers that are still mapped, which is why this order matters.
    ASSERT_EQ(world().log().events().at(4).kind, vcam::Event_Kind::V4l2_Ioctl);
    EXPECT_EQ(world().log().events().at(4).request, static_cast<unsigned long>(VIDIOC_REQBUFS))
        << "the old mappings go before the new request";
    EXPECT_EQ(gCamCtx.bufferCount[0], 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_mapped(usr_buf[0][i].start, usr_buf[0][i].length));
}

TEST_F(Capture_Test, FailedBufferRequestLeavesNothingMapped) {
    add_camera();
    reach(Stage::Format_Set);
    world().log().clear();
    // The driver grants at most 8 buffers, so the ninth cannot be queried.
    auto outcome = call([] { return ZelkoraGetCamerbuffer(0, 9); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "VIDIOC_QUERYBUF failed\n");
    // Nine passes the API's own limits of 2 and 32, so the failure comes in the middle of the
    // loop: buffers 0 to 7 are mapped, the query for index 8 fails, and all eight must be unmapped
    // again.
    EXPECT_EQ(count_events(vcam::Event_Kind::Mmap), 8u);
    EXPECT_EQ(count_events(vcam::Event_Kind::Munmap), 8u);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(zelkora_test::capture_buffer_bytes_mapped(), 8 * ((928 * 400 * 2 + page - 1) / page * page))
        << "only the camera's own mapping of its buffers may remain";
    // The pointer, the count and the ready flag are reset together, so later calls see a camera
    // without buffers and not half a table.
    EXPECT_EQ(usr_buf[0], nullptr);
    EXPECT_EQ(gCamCtx.bufferCount[0], 0u);
    EXPECT_NE(gCamCtx.bufferReady[0], 1);
}

TEST_F(Capture_Test, ReleasedBuffersCannotBeTouchedAgain) {
    add_camera();
    reach(Stage::Streaming);
    // The entries are copied first because usr_buf[0] is null after the release, and the old
    // addresses are needed to show that they are no longer mapped.
    std::vector<CamBuffer> table(usr_buf[0], usr_buf[0] + 4);
    auto release = call([] { return ZelkoraReleaseCamerBuffer(0); });
    EXPECT_EQ(release.result, 0);
    EXPECT_EQ(release.out, "");
    for (const CamBuffer& b : table) EXPECT_FALSE(is_mapped(b.start, b.length));
    EXPECT_EQ(usr_buf[0], nullptr);
    EXPECT_NE(gCamCtx.bufferReady[0], 1);
    EXPECT_EQ(gCamCtx.bufferCount[0], 0u);

    // From here on the log covers only the three refused calls, which must not reach the driver
    // even though the stream had been running.
    world().log().clear();
    Frame frame = get_frame();
    EXPECT_EQ(frame.outcome.result, -1);
    EXPECT_TRUE(message_is(frame.outcome.out,
                           "[ZelkoraGetOneFrame %L]CamId[0]:Please set ZelkoraCamerbuffer firstly . \n"));
    auto save = call([] { return ZelkoraGetAndReleaseframe(0); });
    EXPECT_EQ(save.result, -1);
    EXPECT_TRUE(message_is(
        save.out, "[ZelkoraGetAndReleaseframe %L]CamId[0]: Please to ZelkoraGetCamerbuffer firstly \n"));
    auto twice = call([] { return ZelkoraReleaseCamerBuffer(0); });
    EXPECT_EQ(twice.result, -1);
    EXPECT_TRUE(
        message_is(twice.out, "[ZelkoraReleaseCamerBuffer %L]CamId[0]:Please Get Cambuffer[0] firstly \n"));
    EXPECT_TRUE(v4l2_requests().empty()) << "no frame may be taken into a released table";
}

// Released while the stream runs and a frame is held: the stream is stopped before anything
// is unmapped, and the held frame can no longer be given back.
TEST_F(Capture_Test, ReleaseWhileStreamingStopsTheStreamFirstAndForgetsTheHeldFrame) {
    add_camera();
    reach(Stage::Streaming);
    Frame held = get_frame();
    ASSERT_EQ(held.outcome.result, 0);
    world().log().clear();

    auto release = call([] { return ZelkoraReleaseCamerBuffer(0); });

    EXPECT_EQ(release.result, 0);
    EXPECT_EQ(release.out, "");
    std::vector<vcam::Event_Kind> kinds;
    for (const auto& e : world().log().events())
        if (e.kind == vcam::Event_Kind::V4l2_Ioctl || e.kind == vcam::Event_Kind::Munmap)
            kinds.push_back(e.kind);
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_EQ(kinds[0], vcam::Event_Kind::V4l2_Ioctl);
    EXPECT_EQ(v4l2_requests(), std::vector<unsigned long>{VIDIOC_STREAMOFF});
    for (size_t i = 1; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], vcam::Event_Kind::Munmap);

    world().log().clear();
    auto give_back = call([&] { return ZelkoraReleaseOneFrame(0, held.index); });
    EXPECT_EQ(give_back.result, -1);
    EXPECT_TRUE(message_is(give_back.out, "[ZelkoraReleaseOneFrame %L]:your release index[" +
                                              std::to_string(held.index) + "] not compatible index[-1]\n"));
    EXPECT_TRUE(v4l2_requests().empty()) << "no buffer of the released table is queued";

    // The camera takes a new run of buffers and stream at once.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
    EXPECT_EQ(ZelkoraStreamStart(0), 0);
    testing::internal::GetCapturedStdout();
    Frame next = get_frame();
    EXPECT_EQ(next.outcome.result, 0) << next.outcome.out;
}

TEST_F(Capture_Test, NewRunAfterDeInitSdkEnvReleasesWhatTheOldOneHeld) {
    add_camera();
    reach(Stage::Streaming);
    std::vector<CamBuffer> table(usr_buf[0], usr_buf[0] + 4);
    int fd = gCamCtx.fd[0];
    world().log().clear();
    // No stop, release or close comes first: the reset alone has to unmap the table and close the
    // descriptor of a camera that is still streaming.
    reset_capture();
    for (const CamBuffer& b : table) EXPECT_FALSE(is_mapped(b.start, b.length));
    EXPECT_EQ(count_events(vcam::Event_Kind::Close), 1u);
    // Checked before the next reach, whose open may receive the same descriptor number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    reach(Stage::Streaming);  // and the camera is free for the new run
}

// ---- streaming and frames ------------------------------------------------------------------

TEST_F(Capture_Test, FramesComeInBufferOrderAsJpegImagesOfTheSetSize) {
    add_camera();
    reach(Stage::Streaming);
    std::vector<uint8_t> previous;
    // Six frames through four buffers give the indexes 0, 1, 2, 3, 0, 1, so the run also covers
    // buffers that were released and filled again.
    for (uint32_t n = 0; n < 6; ++n) {
        Frame f = get_frame();
        // Stops the test before a null data pointer could be decoded.
        ASSERT_EQ(f.outcome.result, 0) << f.outcome.out;
        EXPECT_EQ(f.outcome.out, "");
        EXPECT_EQ(f.index, n % 4);
        EXPECT_EQ(f.data, usr_buf[0][f.index].start);
        EXPECT_EQ(f.bytes, gCamCtx.frame.bytesused);
        auto image = decode_jpeg(f.data, f.bytes);
        EXPECT_TRUE(image.ok);
        EXPECT_EQ(image.width, 928u);
        EXPECT_EQ(image.height, 400u);
        // The decoder must use up exactly the reported bytes, so the size covers the image alone
        // and not the unused rest of the buffer.
        EXPECT_EQ(image.consumed, f.bytes);
        // Copied before the release, because afterwards the driver may overwrite the mapped memory
        // with a later picture.
        std::vector<uint8_t> bytes(f.data, f.data + f.bytes);
        EXPECT_NE(bytes, previous) << "every frame shows a new picture";
        previous = bytes;
        EXPECT_EQ(call([&] { return ZelkoraReleaseOneFrame(0, f.index); }).result, 0);
    }
}

TEST_F(Capture_Test, YuyvFramesFillWidthTimesHeightTimesTwo) {
    add_camera();
    reach(Stage::Streaming, 0, CamParam{480, 640, 1});
    Frame f = get_frame();
    ASSERT_EQ(f.outcome.result, 0);
    // YUYV is uncompressed with two bytes for each pixel, so a frame always has 614400 bytes here,
    // unlike the varying size of a JPEG frame.
    EXPECT_EQ(f.bytes, 640u * 480u * 2u);
}

TEST_F(Capture_Test, ReleaseOfAnotherIndexQueuesNothing) {
    add_camera();
    reach(Stage::Streaming);
    Frame f = get_frame();
    ASSERT_EQ(f.index, 0u);
    world().log().clear();
    // Index 2 is a real buffer of this table but not the one handed out last. The comparison with
    // the shared frame record refuses it before any request is sent.
    auto wrong = call([] { return ZelkoraReleaseOneFrame(0, 2); });
    EXPECT_EQ(wrong.result, -1);
    EXPECT_TRUE(
        message_is(wrong.out, "[ZelkoraReleaseOneFrame %L]:your release index[2] not compatible index[0]\n"));
    EXPECT_TRUE(v4l2_requests().empty());
    auto right = call([] { return ZelkoraReleaseOneFrame(0, 0); });
    EXPECT_EQ(right.result, 0);
    EXPECT_EQ(v4l2_requests(), std::vector<unsigned long>{VIDIOC_QBUF});
    // The frame record still says index 0 after a successful release, so the index check passes a
    // second time and it is the driver that refuses. The different message shows which of the two
    // it was.
    auto again = call([] { return ZelkoraReleaseOneFrame(0, 0); });
    EXPECT_EQ(again.result, -1) << "the driver refuses a buffer that is queued already";
    EXPECT_EQ(again.out, "VIDIOC_QBUF failed, dropped frame\n");
}

// One frame at a time: a second call while a frame is held refuses and dequeues nothing, so the
// held frame can still be given back, and a run of four buffers never waits on a fifth call.
TEST_F(Capture_Test, SecondFrameWhileOneIsHeldIsRefusedAndTheHeldOneStillGoesBack) {
    add_camera();
    reach(Stage::Streaming);
    Frame held = get_frame();
    ASSERT_EQ(held.outcome.result, 0) << held.outcome.out;
    ASSERT_EQ(held.index, 0u);
    world().log().clear();
    for (int attempt = 0; attempt < 5; ++attempt) {
        Frame second = get_frame();
        EXPECT_EQ(second.outcome.result, -1);
        EXPECT_TRUE(
            message_is(second.outcome.out,
                       "[ZelkoraGetOneFrame %L]CamId[0]:Please release the frame index[0] of CamId[0] "
                       "firstly . \n"));
        EXPECT_EQ(second.index, 0xFFFFu) << "nothing is handed out";
    }
    EXPECT_TRUE(v4l2_requests().empty()) << "a refused call sends nothing to the driver";
    auto give_back = call([] { return ZelkoraReleaseOneFrame(0, 0); });
    EXPECT_EQ(give_back.result, 0) << give_back.out;
    EXPECT_EQ(v4l2_requests(), std::vector<unsigned long>{VIDIOC_QBUF});
    Frame next = get_frame();
    EXPECT_EQ(next.outcome.result, 0) << next.outcome.out;
    EXPECT_EQ(next.index, 1u);
}

TEST_F(Capture_Test, FrameHeldFromOneCameraRefusesTheOthersUntilGivenBack) {
    add_camera();
    add_camera();
    reach(Stage::Streaming, 0);
    reach(Stage::Streaming, 1);
    Frame held = get_frame(0);
    ASSERT_EQ(held.outcome.result, 0) << held.outcome.out;
    world().log().clear();
    Frame other = get_frame(1);
    EXPECT_EQ(other.outcome.result, -1);
    EXPECT_TRUE(message_is(other.outcome.out,
                           "[ZelkoraGetOneFrame %L]CamId[1]:Please release the frame index[0] of CamId[0] "
                           "firstly . \n"));
    EXPECT_TRUE(v4l2_requests(1).empty());
    EXPECT_EQ(call([&] { return ZelkoraReleaseOneFrame(0, held.index); }).result, 0);
    Frame now = get_frame(1);
    EXPECT_EQ(now.outcome.result, 0) << now.outcome.out;
    EXPECT_EQ(call([&] { return ZelkoraReleaseOneFrame(1, now.index); }).result, 0);
}

// Released buffers take the held frame with them: the next run hands out frames again.
TEST_F(Capture_Test, ReleasedBuffersEndTheHoldOfTheirFrame) {
    add_camera();
    reach(Stage::Streaming);
    ASSERT_EQ(get_frame().outcome.result, 0);
    EXPECT_EQ(call([] { return ZelkoraStreamStop(0); }).result, 0);
    EXPECT_EQ(call([] { return ZelkoraReleaseCamerBuffer(0); }).result, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
    EXPECT_EQ(ZelkoraStreamStart(0), 0);
    testing::internal::GetCapturedStdout();
    Frame f = get_frame();
    EXPECT_EQ(f.outcome.result, 0) << f.outcome.out;
}

TEST_F(Capture_Test, StreamStopTwiceSucceedsBothTimes) {
    add_camera();
    reach(Stage::Streaming);
    world().log().clear();
    EXPECT_EQ(call([] { return ZelkoraStreamStop(0); }).result, 0);
    auto second = call([] { return ZelkoraStreamStop(0); });
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.out, "");
    std::vector<unsigned long> expected = {VIDIOC_STREAMOFF, VIDIOC_STREAMOFF};
    EXPECT_EQ(v4l2_requests(), expected);
    // Because the flag stays 1, the second stop passes the check for a started stream and reaches
    // the driver, where STREAMOFF on a stopped stream succeeds. It also lets the next frame
    // request through, which then fails at DQBUF.
    EXPECT_EQ(gCamCtx.streaming[0], 1) << "the flag stays set after a stop";
    Frame f = get_frame();
    EXPECT_EQ(f.outcome.result, -1);
    EXPECT_EQ(f.outcome.out, "VIDIOC_DQBUF failed, dropped frame\n");
}

TEST_F(Capture_Test, FlagsOutliveDeInitCameraAndTheNewNodeKnowsNothingOfThem) {
    add_camera();
    reach(Stage::Streaming);
    // Closed without stopping or releasing, so the flags for format, buffers and stream stay set
    // while the driver drops everything tied to the old descriptor.
    ASSERT_EQ(call([] { return ZelkoraDeInitCamera(0); }).result, 0);
    ASSERT_EQ(call([] { return ZelkoraInitCamera(0); }).result, 0);
    // Another program takes the camera's buffers meanwhile.
    int other = open_node("/dev/video0");
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // Works only because closing the first descriptor freed its buffers. In V4L2 the descriptor
    // that requests buffers owns them, so the API's new descriptor is now locked out of streaming.
    ASSERT_EQ(ioctl(other, VIDIOC_REQBUFS, &request), 0);
    // The leftover flags carry the call past the order checks, so it is the driver that refuses,
    // with a message other than the usual request to set up first.
    auto start = call([] { return ZelkoraStreamStart(0); });
    EXPECT_EQ(start.result, -1);
    EXPECT_EQ(start.out, "VIDIOC_STREAMON failed\n");
    auto stop = call([] { return ZelkoraStreamStop(0); });
    EXPECT_EQ(stop.result, -1);
    // This text has no newline at its end, unlike the other failure messages.
    EXPECT_EQ(stop.out, "Fail to ioctl 'VIDIOC_STREAMOFF'");
    close(other);
}

TEST_F(Capture_Test, GetAndReleaseframeSavesExactlyOneFrame) {
    add_camera();
    reach(Stage::Streaming);
    // The process number keeps test processes that run at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("zelkora-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto cwd = std::filesystem::current_path();
    // The frame is saved under a relative name, so the working directory decides where it lands.
    // No assertion may end the test before the directory and the umask are restored, as both
    // belong to the whole process.
    std::filesystem::current_path(dir);
    {
        // A longer leftover of an earlier run must not survive behind the new frame.
        FILE* old = fopen("0.mjpg", "wb");
        // 2 MiB is more than a whole 742400 byte buffer, so if the file were not truncated, junk
        // would follow the image and its consumed size would differ from the file size.
        std::vector<char> junk(2 * 1024 * 1024, 'x');
        fwrite(junk.data(), 1, junk.size(), old);
        fclose(old);
    }
    // With an empty umask the file gets exactly the permissions the code asks for, and the check
    // for 0644 does not depend on the user's settings.
    mode_t mask = umask(0);
    world().log().clear();
    auto outcome = call([] { return ZelkoraGetAndReleaseframe(0); });
    // Taken before the second call, which would add another DQBUF and QBUF to the log.
    auto requests = v4l2_requests();
    auto second = call([] { return ZelkoraGetAndReleaseframe(0); });
    umask(mask);
    std::filesystem::current_path(cwd);

    EXPECT_EQ(outcome.result, 0);
    auto saved = zelkora_test::read_file((dir / "0.mjpg").string());
    auto image = decode_jpeg(saved);
    EXPECT_TRUE(image.ok);
    EXPECT_EQ(image.consumed, saved.size());
    EXPECT_EQ(image.width, 928u);
    char buf_value[32];
    // Rebuilds the printed value from the first four bytes, lowest byte first. A JPEG starts with
    // ff d8, so byte 0 plus byte 1 shifted by 8 gives d8ff, the last four digits of the number.
    snprintf(buf_value, sizeof(buf_value), "%#x", saved[0] | saved[1] << 8 | saved[2] << 16 | saved[3] << 24);
    EXPECT_EQ(outcome.out,
              "saving 0 images\nthe off[" + std::to_string(saved.size()) + "] buf[" + buf_value + "]\n");
    EXPECT_EQ(std::string(buf_value).substr(std::string(buf_value).size() - 4), "d8ff");
    EXPECT_EQ(std::filesystem::status(dir / "0.mjpg").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    std::vector<unsigned long> expected = {VIDIOC_DQBUF, VIDIOC_QBUF};
    EXPECT_EQ(requests, expected);
    // Success returns the index of the buffer used, so the second frame gives 1. Only a negative
    // result means failure.
    EXPECT_EQ(second.result, 1) << "the buffer index comes back";
    EXPECT_TRUE(std::filesystem::exists(dir / "1.mjpg"));
    std::filesystem::remove_all(dir);
}

// ---- two cameras ---------------------------------------------------------------------------

TEST_F(Capture_Test, TwoCamerasStreamWithTheirOwnFormatsAndBufferCounts) {
    add_camera();
    add_camera();
    // Format and buffer count differ between the cameras, so state kept for the wrong one would
    // show in an index, a size or a mapping.
    reach(Stage::Streaming, 0, CamParam{400, 928, 0}, 4);
    reach(Stage::Streaming, 1, CamParam{480, 640, 1}, 3);
    EXPECT_EQ(gCamCtx.bufferCount[0], 4u);
    EXPECT_EQ(gCamCtx.bufferCount[1], 3u);
    world().log().clear();
    // Frames strictly one at a time across both cameras: the frame descriptor is shared.
    for (int round = 0; round < 4; ++round) {
        for (int32_t id = 0; id < 2; ++id) {
            Frame f = get_frame(id);
            ASSERT_EQ(f.outcome.result, 0) << f.outcome.out;
            // The cameras wrap at different points: in round 3, camera 0 delivers index 3 and
            // camera 1, with three buffers, is back at index 0.
            EXPECT_EQ(f.index, static_cast<uint32_t>(round) % (id == 0 ? 4 : 3));
            EXPECT_EQ(f.data, usr_buf[id][f.index].start);
            if (id == 0) {
                auto image = decode_jpeg(f.data, f.bytes);
                EXPECT_TRUE(image.ok);
                EXPECT_EQ(image.width, 928u);
            } else {
                EXPECT_EQ(f.bytes, 640u * 480u * 2u);
            }
            // Must come before the other camera's frame is taken, because that call overwrites the
            // shared frame record against which the index is checked.
            EXPECT_EQ(call([&] { return ZelkoraReleaseOneFrame(id, f.index); }).result, 0);
        }
    }
    // Four rounds with one DQBUF and one QBUF each make eight requests for each camera, so no call
    // went to the other one.
    EXPECT_EQ(v4l2_requests(0).size(), 8u);
    EXPECT_EQ(v4l2_requests(1).size(), 8u);

    // Releasing camera 1's three buffers first must not disturb camera 0's four.
    std::vector<CamBuffer> zero(usr_buf[0], usr_buf[0] + 4), one(usr_buf[1], usr_buf[1] + 3);
    EXPECT_EQ(call([] { return ZelkoraReleaseCamerBuffer(1); }).result, 0);
    for (const CamBuffer& b : one) EXPECT_FALSE(is_mapped(b.start, b.length));
    for (const CamBuffer& b : zero) EXPECT_TRUE(is_mapped(b.start, b.length));
    EXPECT_EQ(call([] { return ZelkoraReleaseCamerBuffer(0); }).result, 0);
    for (const CamBuffer& b : zero) EXPECT_FALSE(is_mapped(b.start, b.length));
}

TEST_F(Capture_Test, EachCameraNumberGetsADescriptorOfItsOwnNode) {
    add_camera({{"card", "Camera Zero"}});
    add_camera({{"card", "Camera One"}});
    // Set up in reverse order, so descriptors assigned by order of opening and not by camera
    // number would show up as swapped names.
    reach(Stage::Initialised, 1);
    reach(Stage::Initialised, 0);
    ASSERT_NE(gCamCtx.fd[0], gCamCtx.fd[1]);
    for (auto [id, card] : {std::pair<int, std::string>{0, "Camera Zero"}, {1, "Camera One"}}) {
        v4l2_capability caps{};
        // Asks the descriptor directly, bypassing the capture API, so the name comes from the
        // device that is really behind it.
        ASSERT_EQ(ioctl(gCamCtx.fd[id], VIDIOC_QUERYCAP, &caps), 0);
        EXPECT_EQ(reinterpret_cast<const char*>(caps.card), card) << "camera " << id;
    }
}

}  // namespace
