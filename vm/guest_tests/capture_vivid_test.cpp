// SPDX-License-Identifier: LicenseRef-zelkora
// The capture face against Debian's vivid driver: formats the driver adjusts, buffers it maps,
// streaming, dequeue and requeue, two cameras at once, its refusals, and the demo program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Capture_Fixture.h"

namespace zelkora_guest {
namespace {

// Runs the capture face on vivid's two nodes and compares its return values, its printed messages
// and its shared state (gCamCtx, usr_buf) with what the driver says on a second descriptor. A run
// goes in a fixed order: open, format, buffers, stream on, then take and release frames one by
// one. The fixtures do the first steps and close whatever a test leaves open, so tests may end in
// the middle of a stream. The two constants are the pixelFormat codes of CamParam.
constexpr uint32_t kMjpeg = 0;
constexpr uint32_t kYuyv = 1;

// One frame as the capture face hands it out.
struct Frame {
    uint8_t* data = nullptr;
    uint32_t index = 0;
    uint32_t bytes = 0;
};

// A failed call is recorded but does not end the test, so a test that reads the pixels must check
// `data` itself.
Frame take_frame(int camera) {
    Frame f;
    EXPECT_EQ(ZelkoraGetOneFrame(camera, &f.data, &f.index, &f.bytes), 0);
    return f;
}

// A run up to streaming: open, format, buffers, stream on.
class Streaming_Test : public Capture_Test {
protected:
    // The order matters: the format settles how large the buffers are, and streaming needs
    // buffers. A failed ASSERT leaves only this helper; the calling test goes on with the failure
    // recorded.
    void stream(int camera, CamParam param, uint32_t buffers) {
        open_with(camera, param);
        ASSERT_EQ(ZelkoraGetCamerbuffer(camera, buffers), 0);
        ASSERT_EQ(ZelkoraStreamStart(camera), 0);
    }
};

// ---- Formats: what the capture face reports is what the driver chose ----------------------

struct Format_Case {
    const char* name;
    CamParam wanted;
    bool size_kept;  // the driver offers exactly this size (vivid's webcam input sizes)
};

class Format_Test : public Capture_Test, public testing::WithParamInterface<Format_Case> {};

TEST_P(Format_Test, GetCamParamReportsTheDriversFormat) {
    const Format_Case& c = GetParam();
    open_with(0, c.wanted);
    // The starting values are ones no case expects, so a field the call leaves untouched cannot
    // pass for a reported one: 99 is neither pixel format code.
    CamParam reported = {0, 0, 99};
    ASSERT_EQ(ZelkoraGetCamParam(0, &reported), 0);

    v4l2_format driver = driver_format(0);
    EXPECT_EQ(reported.width, driver.fmt.pix.width);
    EXPECT_EQ(reported.height, driver.fmt.pix.height);
    // vivid has no MJPEG: it answers every request with YUYV, and the code says so.
    EXPECT_EQ(driver.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(reported.pixelFormat, kYuyv);
    if (c.size_kept) {
        EXPECT_EQ(driver.fmt.pix.width, c.wanted.width);
        EXPECT_EQ(driver.fmt.pix.height, c.wanted.height);
    } else {
        // For an adjusted size only the width is compared, so a case with size_kept false must ask
        // for a width vivid does not offer.
        EXPECT_NE(driver.fmt.pix.width, c.wanted.width) << "vivid was expected to adjust this size";
    }
}

// CamParam takes the height before the width: {480, 640, kYuyv} asks for 640x480. The names become
// part of the test names, where googletest wants letters, digits and underscores.
const Format_Case kFormats[] = {
    {"yuyv_640x480", {480, 640, kYuyv}, true},
    {"yuyv_320x180", {180, 320, kYuyv}, true},
    {"yuyv_1280x720", {720, 1280, kYuyv}, true},
    {"mjpeg_928x400_adjusted", {400, 928, kMjpeg}, false},
};
INSTANTIATE_TEST_SUITE_P(Vivid, Format_Test, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format_Case>& info) { return info.param.name; });

TEST_F(Capture_Test, SetFormatWhileBuffersExistIsRefusedByTheDriver) {
    open_with(0, {480, 640, kYuyv});
    ASSERT_EQ(ZelkoraGetCamerbuffer(0, 2), 0);
    CamParam other = {180, 320, kYuyv};
    std::string out = printed_by([&] { EXPECT_EQ(ZelkoraSetCamParam(0, &other), -1); });
    // The text is matched exactly as the capture face prints it, spelling included, and it names
    // MJPEG even for this YUYV request. The width of 640 read next shows that the refused call
    // changed nothing in the driver.
    EXPECT_NE(out.find("set foramt:V4L2_PIX_FMT_MJPEG failed"), std::string::npos) << out;
    EXPECT_EQ(driver_format(0).fmt.pix.width, 640u);
}

TEST_F(Capture_Test, CapabilitiesAreTheDriversOwn) {
    ASSERT_EQ(ZelkoraInitCamera(0), 0);
    // The expected card name and capability bits come from the driver on a descriptor of the
    // test's own, so the test holds no copy of them that could differ between kernels.
    v4l2_capability cap;
    memset(&cap, 0, sizeof(cap));
    int fd = open(node_of(0), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    close(fd);

    std::string out = printed_by([] { EXPECT_EQ(PrintCamCapabilities(0), 0); });
    EXPECT_NE(out.find("  Driver: \"vivid\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("  Card: \"") + reinterpret_cast<const char*>(cap.card) + "\"\n"),
              std::string::npos)
        << out;
    char caps[32];
    snprintf(caps, sizeof(caps), "  Capabilities: %08x\n", cap.capabilities);
    EXPECT_NE(out.find(caps), std::string::npos) << out;
    EXPECT_NE(out.find("\tThis Camel Support:\n\t1: description["), std::string::npos) << out;
    EXPECT_NE(out.find("pixelformat[YUYV]"), std::string::npos) << out;
}

// ---- Buffers and streaming ----------------------------------------------------------------

TEST_F(Streaming_Test, BuffersAreMappedAtTheDriversLength) {
    open_with(0, {480, 640, kYuyv});
    ASSERT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
    uint32_t sizeimage = driver_format(0).fmt.pix.sizeimage;
    // A set drops duplicates, so it ends with four entries only if the four mappings start at
    // different addresses.
    std::set<void*> starts;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(usr_buf[0][i].start, nullptr) << i;
        // A buffer may be longer than the image, as drivers can round it up to whole pages; the
        // write below goes to its very last byte, which would fault if the mapping were shorter
        // than its stated length.
        EXPECT_GE(usr_buf[0][i].length, sizeimage) << i;
        starts.insert(usr_buf[0][i].start);
        // The mapping is the driver's memory: writable, whole.
        static_cast<volatile uint8_t*>(usr_buf[0][i].start)[usr_buf[0][i].length - 1] = 0;
    }
    EXPECT_EQ(starts.size(), 4u);
}

TEST_F(Streaming_Test, FramesComeInQueueOrderAndAreWholeImages) {
    stream(0, {480, 640, kYuyv}, 4);
    uint32_t sizeimage = driver_format(0).fmt.pix.sizeimage;
    // YUYV takes two bytes a pixel, so a 640x480 image has 614400 bytes.
    ASSERT_EQ(sizeimage, 640u * 480u * 2u);
    std::vector<uint32_t> order;
    uint32_t last_sequence = 0;
    std::vector<uint8_t> first_frame;
    bool frames_differ = false;
    for (int n = 0; n < 8; ++n) {
        Frame f = take_frame(0);
        ASSERT_NE(f.data, nullptr);
        ASSERT_LT(f.index, 4u);
        // The pointer handed out must be the mapping itself, not a copy, so its contents are only
        // the program's until the buffer is released.
        EXPECT_EQ(f.data, usr_buf[0][f.index].start);
        EXPECT_EQ(f.bytes, sizeimage);
        EXPECT_EQ(gCamCtx.frame.index, f.index);
        if (n == 0) {
            // The first picture is copied because its buffer goes back to the driver below and is
            // filled again later in the loop.
            first_frame.assign(f.data, f.data + f.bytes);
        } else {
            // The sequence only has to grow, not grow by one: the driver counts frames it had to
            // drop as well.
            EXPECT_GT(gCamCtx.frame.sequence, last_sequence);
            if (memcmp(first_frame.data(), f.data, f.bytes) != 0) frames_differ = true;
        }
        last_sequence = gCamCtx.frame.sequence;
        order.push_back(f.index);
        ASSERT_EQ(ZelkoraReleaseOneFrame(0, f.index), 0);
    }
    // Released at once, every buffer goes back to the end of the driver's queue.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_TRUE(frames_differ) << "vivid's frame counter overlay should change the picture";
}

// With two buffers, 0 is held while the release of 1 is refused. Then 0 goes back behind 1 in the
// queue, so the next frames come in 1 and then 0; a wrongly queued buffer would disturb that
// order.
TEST_F(Streaming_Test, AHeldFrameIsNotHandedOutAgain) {
    stream(0, {180, 320, kYuyv}, 2);
    Frame first = take_frame(0);
    ASSERT_EQ(first.index, 0u);
    // Giving back a buffer we do not hold is refused and queues nothing.
    std::string out = printed_by([] { EXPECT_EQ(ZelkoraReleaseOneFrame(0, 1), -1); });
    EXPECT_NE(out.find("your release index[1] not compatible index[0]"), std::string::npos) << out;
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, first.index), 0);
    Frame second = take_frame(0);
    EXPECT_EQ(second.index, 1u);
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, second.index), 0);
    EXPECT_EQ(take_frame(0).index, 0u);
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, 0), 0);
}

TEST_F(Streaming_Test, StreamStopTwiceIsAcceptedAndDequeueThenFails) {
    stream(0, {180, 320, kYuyv}, 2);
    Frame f = take_frame(0);
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, f.index), 0);
    // V4L2 accepts STREAMOFF on a queue that is already stopped, so the second stop succeeds too.
    EXPECT_EQ(ZelkoraStreamStop(0), 0);
    EXPECT_EQ(ZelkoraStreamStop(0), 0);
    // The driver has no stream: the dequeue fails at once instead of waiting for ever.
    uint8_t* data = nullptr;
    uint32_t index = 0, bytes = 0;
    std::string out = printed_by([&] { EXPECT_EQ(ZelkoraGetOneFrame(0, &data, &index, &bytes), -1); });
    EXPECT_NE(out.find("VIDIOC_DQBUF failed, dropped frame"), std::string::npos) << out;
}

TEST_F(Streaming_Test, WithEveryBufferHeldTheDequeueWaitsForEver) {
    // The real driver has no answer for a dequeue while the program holds every buffer: it
    // waits (the virtual camera answers EIO instead, so that such a test cannot hang).
    stream(0, {180, 320, kYuyv}, 2);
    // Output still buffered at the fork would belong to both processes and could be printed twice.
    // The child is a separate process so that its endless wait can be ended from outside.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Frame a = take_frame(0);
        v4l2_buffer second;
        memset(&second, 0, sizeof(second));
        second.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        second.memory = V4L2_MEMORY_MMAP;
        // The raw ioctl takes the second buffer without the capture face, and the next one asks
        // for a third that does not exist. The exit status tells how far the child came: 2 or 3
        // for a failed dequeue, 4 or 5 if the last one returned, with or without data in the first
        // frame.
        if (ioctl(gCamCtx.fd[0], VIDIOC_DQBUF, &second) != 0) _exit(2);
        // Both buffers are ours now; this one never comes back.
        if (ioctl(gCamCtx.fd[0], VIDIOC_DQBUF, &second) != 0) _exit(3);
        _exit(a.data != nullptr ? 4 : 5);
    }
    usleep(1500000);
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child is still running, which is the outcome
    // wanted here.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the dequeue returned (status " << status << ")";
    // The child shares the camera's open file, so the node would stay in use after the fixture
    // closes it. It must be killed and waited for before the test ends.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

TEST_F(Streaming_Test, BufferRequestWhileStreamingIsRefusedByTheDriver) {
    stream(0, {180, 320, kYuyv}, 2);
    std::string out = printed_by([] { EXPECT_EQ(ZelkoraGetCamerbuffer(0, 2), -1); });
    EXPECT_NE(out.find("VIDIOC_REQBUFS fail"), std::string::npos) << out;
}

TEST_F(Streaming_Test, BuffersCanBeRequestedAgainAfterRelease) {
    open_with(0, {180, 320, kYuyv});
    ASSERT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
    ASSERT_EQ(ZelkoraReleaseCamerBuffer(0), 0);
    ASSERT_EQ(ZelkoraGetCamerbuffer(0, 3), 0);
    ASSERT_EQ(ZelkoraStreamStart(0), 0);
    std::vector<uint32_t> order;
    for (int n = 0; n < 4; ++n) {
        Frame f = take_frame(0);
        order.push_back(f.index);
        ASSERT_EQ(ZelkoraReleaseOneFrame(0, f.index), 0);
    }
    // The fourth frame shows that the new count holds: with three buffers it comes in buffer 0
    // again, while the earlier four would have given index 3.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 0}));
}

TEST_F(Streaming_Test, ReleasingBuffersWhileStreamingStopsTheFrameOperations) {
    stream(0, {180, 320, kYuyv}, 2);
    ASSERT_EQ(ZelkoraReleaseCamerBuffer(0), 0);
    uint8_t* data = nullptr;
    uint32_t index = 0, bytes = 0;
    std::string out = printed_by([&] { EXPECT_EQ(ZelkoraGetOneFrame(0, &data, &index, &bytes), -1); });
    EXPECT_NE(out.find("Please set ZelkoraCamerbuffer firstly"), std::string::npos) << out;
    // The refusal must come before any output is written, so the null pointer set above is still
    // there.
    EXPECT_EQ(data, nullptr);
}

TEST_F(Streaming_Test, CloseWhileStreamingThenTheCameraStreamsAgain) {
    stream(0, {180, 320, kYuyv}, 2);
    Frame f = take_frame(0);
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, f.index), 0);
    // Closing the node releases the driver's queue; a new run starts from nothing.
    ASSERT_EQ(ZelkoraReleaseCamerBuffer(0), 0);
    // The buffers are released before the node is closed, because a mapping left in place keeps
    // the open file alive, and the driver's queue with it. The second run uses another size, so
    // 614400 bytes cannot be mistaken for a leftover of the first run's 115200.
    ASSERT_EQ(ZelkoraDeInitCamera(0), 0);
    ZelkoraDeInitSdkEnv();
    ASSERT_EQ(ZelkoraInitSdkEnv(), 0);
    stream(0, {480, 640, kYuyv}, 2);
    Frame again = take_frame(0);
    EXPECT_EQ(again.index, 0u);
    EXPECT_EQ(again.bytes, 640u * 480u * 2u);
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, again.index), 0);
}

// The sizes differ so that a frame delivered for the wrong camera shows in its byte count: 614400
// for camera 0, 115200 for camera 1. Each camera has its own queue of three buffers, so in every
// round both give the index n % 3. gCamCtx.frame is one record for both cameras, and each frame
// goes back before the other camera is asked.
TEST_F(Streaming_Test, TwoCamerasStreamAtTheSameTime) {
    stream(0, {480, 640, kYuyv}, 3);
    stream(1, {180, 320, kYuyv}, 3);
    for (int n = 0; n < 6; ++n) {
        for (int camera = 0; camera < 2; ++camera) {
            Frame f = take_frame(camera);
            ASSERT_LT(f.index, 3u);
            EXPECT_EQ(f.data, usr_buf[camera][f.index].start) << camera;
            EXPECT_EQ(f.bytes, camera == 0 ? 640u * 480u * 2u : 320u * 180u * 2u) << camera;
            EXPECT_EQ(f.index, static_cast<uint32_t>(n % 3)) << camera;
            ASSERT_EQ(ZelkoraReleaseOneFrame(camera, f.index), 0);
        }
    }
    EXPECT_EQ(ZelkoraStreamStop(1), 0);
    EXPECT_EQ(ZelkoraStreamStop(0), 0);
}

// Frames are saved under relative names, so each test works in a new temporary directory and finds
// no files there from an earlier run.
class Saved_Frames_Test : public Streaming_Test {
protected:
    void SetUp() override {
        Streaming_Test::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/frames.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // getcwd returns its buffer on success and null when the path does not fit, so the
        // comparison checks for both.
        ASSERT_EQ(getcwd(previous_, sizeof(previous_)), previous_);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override {
        // The cameras are closed first, then the old directory is restored for the tests that
        // follow in this process.
        Streaming_Test::TearDown();
        EXPECT_EQ(chdir(previous_), 0);
    }
    char previous_[256] = {};
};

// A file that is missing gives an empty vector, so a check of the size also checks that the file
// exists.
std::vector<uint8_t> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Saved_Frames_Test, GetAndReleaseSavesEachFrameUnderItsBufferIndex) {
    stream(0, {180, 320, kYuyv}, 2);
    // Three frames pass through two buffers as 0, 1, 0, so the third is written to the first one's
    // file name. Each file must hold 320 * 180 * 2 = 115200 bytes: the name ends in .mjpg, but the
    // contents are vivid's YUYV.
    for (int expected = 0; expected < 3; ++expected) {
        int32_t index = -1;
        std::string out = printed_by([&] { index = ZelkoraGetAndReleaseframe(0); });
        ASSERT_EQ(index, expected % 2);
        EXPECT_NE(out.find("saving " + std::to_string(index) + " images\n"), std::string::npos) << out;
        EXPECT_NE(out.find("the off[" + std::to_string(320 * 180 * 2) + "]"), std::string::npos) << out;
        EXPECT_EQ(file_bytes("./" + std::to_string(index) + ".mjpg").size(), 320u * 180u * 2u);
    }
}

// ---- Refusals that stop a run before it reaches the driver --------------------------------

TEST_F(Capture_Test, RefusalsNameWhatIsMissing) {
    struct Case {
        const char* message;
        int32_t (*call)();
    };
    // These calls run on a freshly cleared context with no camera open. The lambdas capture
    // nothing, which lets them convert to plain function pointers, so each one builds its own
    // arguments.
    const Case cases[] = {
        {"Please enter the correct camera ID value. \n", [] { return ZelkoraInitCamera(2); }},
        {"Please enable the CamId[0] firstly .\n",
         [] {
             CamParam p = {480, 640, 1};
             return ZelkoraSetCamParam(0, &p);
         }},
        {"CamId[0]:Please InitCamera firstly \n", [] { return ZelkoraGetCamerbuffer(0, 4); }},
        {"CamId[0]:Please ZelkoraStreamStart firstly . \n", [] { return ZelkoraStreamStop(0); }},
    };
    for (const Case& c : cases) {
        std::string out = printed_by([&] { EXPECT_EQ(c.call(), -1) << c.message; });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The second group needs camera 0 open but without a format. No call in it sets one, so the
    // "set the Param firstly" cases hold wherever they stand in the list.
    ASSERT_EQ(ZelkoraInitCamera(0), 0);
    const Case opened[] = {
        {"CamId[0] init already. \n", [] { return ZelkoraInitCamera(0); }},
        {"Please create [buf_num] >= 2  \n", [] { return ZelkoraGetCamerbuffer(0, 1); }},
        {"Please set the Cam[0] Param firstly . \n",
         [] {
             CamParam p{};
             return ZelkoraGetCamParam(0, &p);
         }},
        {"CamId[0]:Please set the Param firstly . \n", [] { return ZelkoraStreamStart(0); }},
        {"Please input width[928]xhigh[0]correct papram . \n",
         [] {
             // Height comes first, so this is 928 wide and 0 high, as the expected message says.
             CamParam p = {0, 928, 0};
             return ZelkoraSetCamParam(0, &p);
         }},
    };
    for (const Case& c : opened) {
        std::string out = printed_by([&] { EXPECT_EQ(c.call(), -1) << c.message; });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// ---- The demonstration program against the real driver -----------------------------------

TEST_F(Saved_Frames_Test, DemoSavesFiveFramesInFourFiles) {
    const char* demo = getenv("ZELKORA_DEMO");
    ASSERT_NE(demo, nullptr) << "ZELKORA_DEMO names the demo program";
    // The demo gets two empty lines and then the end of input, so it cannot wait on a terminal. A
    // pipeline's status is that of its last command, so system() reports on the demo and not on
    // printf.
    std::string command = std::string("printf '\\n\\n' | ") + demo + " > demo.out 2>&1";
    int status = system(command.c_str());
    std::string out;
    {
        std::ifstream in("demo.out");
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;

    // The demo asked for 928x400 MJPEG; vivid gave YUYV of a size of its own, and every saved
    // frame is one whole image of that format.
    v4l2_format driver = driver_format(0);
    // V4L2 keeps a device's format after the node is closed, so the driver still reports what the
    // demo's run left, though the demo has ended.
    EXPECT_EQ(driver.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
    // Stepping one past each match keeps find from returning the same one again.
    size_t saving = 0, pos = 0;
    while ((pos = out.find("saving ", pos)) != std::string::npos) ++saving, ++pos;
    EXPECT_EQ(saving, 5u) << out;
    EXPECT_NE(out.find("the off[" + std::to_string(driver.fmt.pix.sizeimage) + "]"), std::string::npos)
        << out;
    // Five frames over four buffers use the indexes 0, 1, 2, 3, 0: four files, the first written
    // twice. A file named 4.mjpg would mean that frames were being counted instead.
    for (int index = 0; index < 4; ++index) {
        struct stat st;
        std::string name = std::to_string(index) + ".mjpg";
        ASSERT_EQ(stat(name.c_str(), &st), 0) << name << "\n" << out;
        EXPECT_EQ(static_cast<uint32_t>(st.st_size), driver.fmt.pix.sizeimage) << name;
    }
    struct stat st;
    EXPECT_NE(stat("4.mjpg", &st), 0) << "only buffer indexes name files";
}

}  // namespace
}  // namespace zelkora_guest
