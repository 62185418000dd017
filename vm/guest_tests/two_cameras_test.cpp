// SPDX-License-Identifier: LicenseRef-zelkora
// Two gadget cameras of different chips through the real uvcvideo: the maintenance API's two
// device points each reaching its own camera, and an update of camera 1 (it restarts twice and
// the update searches for it among both cameras) while camera 0 streams, after which the
// restarted camera is found again at its USB location and the other has not moved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "Extension_Unit_Integrate/Extunit.h"
#include "Gadget_Camera.h"
#include "Gadget_Pictures.h"
#include "Zelkora_Capture.h"
#include "Zelkora_Special_Operations.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"

namespace zelkora_guest {
namespace {

constexpr uint32_t kPiece = 4096;

// One gadget of the stage: what the stage script tells about it, and what it must be.
struct Gadget {
    const char* serial;
    const char* model_name;  // This_is of the chip's protocol class
    const char* node;        // uvcvideo's capture node, the gadgets being attached in order
    uint32_t user_piece0;    // flash piece of user index 0
    const char* flash_env;
    const char* pid_env;
    std::vector<uint8_t> flash() const {
        return gadget_flash_of(env_or_fail(flash_env), env_or_fail(pid_env));
    }
};

// Camera 0, the SPCA2281, streams; camera 1, the SPCA2650, is updated.
const Gadget kA = {
    "GADGET0002", "KRV_3M_1", "/dev/video0", 13, "ZELKORA_GADGET_B_FLASH", "ZELKORA_GADGET_B_PID_FILE"};
const Gadget kB = {
    "GADGET0001", "KROV_56_2", "/dev/video2", 46, "ZELKORA_GADGET_FLASH", "ZELKORA_GADGET_PID_FILE"};

std::vector<uint8_t> pattern(uint32_t variant, size_t n) {
    std::mt19937 random(variant);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

struct Counted {
    info_camera_os info{};
    info_camera_String strings{};
    std::string model;
};

// Counts and reads every camera's records through its own device point.
std::vector<Counted> count_cameras() {
    int count = -1;
    if (Camera_Count(&count) != 0 || count < 0) return {};
    std::vector<Counted> cameras;
    for (int j = 0; j < count; ++j) {
        Counted c;
        pDevice_Point point = Camera_Device_Point_Init(j);
        if (point == nullptr) continue;
        Camera_Get_information_Api(point, &c.info);
        Camera_Get_Info_String_Api(point, &c.strings);
        c.model = This_is(point->p_device);
        Camera_Device_Point_UnInit(&point);
        cameras.push_back(c);
    }
    return cameras;
}

const Counted* at_location(const std::vector<Counted>& cameras, const std::string& location) {
    for (const Counted& c : cameras)
        if (location == c.info.location) return &c;
    return nullptr;
}

class Two_Cameras : public testing::Test {
protected:
    void TearDown() override { Camera_UnInit(); }
};

TEST_F(Two_Cameras, BothAreCountedWithTheirOwnIdentityAndChip) {
    std::vector<Counted> cameras = count_cameras();
    ASSERT_EQ(cameras.size(), 2u) << "two gadget cameras; their metadata nodes are no cameras";
    const Gadget* gadgets[] = {&kA, &kB};
    for (size_t j = 0; j < 2; ++j) {
        const Gadget& g = *gadgets[j];
        SCOPED_TRACE(g.serial);
        EXPECT_STREQ(cameras[j].info.device, g.node);
        EXPECT_STREQ(cameras[j].strings.iSerialNumber, g.serial);
        EXPECT_EQ(cameras[j].model, g.model_name);
        EXPECT_EQ(std::to_string(cameras[j].info.devnum), usb_attribute_of(g.serial, "devnum"));
        EXPECT_EQ(std::to_string(cameras[j].info.busnum), usb_attribute_of(g.serial, "busnum"));
        EXPECT_EQ(std::string(cameras[j].strings.iProduct), usb_attribute_of(g.serial, "product"));
    }
    EXPECT_EQ(cameras[0].info.pid, 0x2c98);
    EXPECT_EQ(cameras[1].info.pid, 0x2c99);
    EXPECT_STRNE(cameras[0].info.location, cameras[1].info.location);
}

TEST_F(Two_Cameras, EachDevicePointReachesOnlyItsOwnCamera) {
    int count = -1;
    ASSERT_EQ(Camera_Count(&count), 0);
    ASSERT_EQ(count, 2);
    pDevice_Point a = Camera_Device_Point_Init(0);
    pDevice_Point b = Camera_Device_Point_Init(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a->p_device, b->p_device);

    // The same register, a different value in each camera.
    ASSERT_EQ(Camera_Set_ISP_Reg_Api(a, 0x1234, 0xA5), 0);
    ASSERT_EQ(Camera_Set_ISP_Reg_Api(b, 0x1234, 0x5A), 0);
    BYTE va = 0, vb = 0;
    ASSERT_EQ(Camera_Get_ISP_Reg_Api(a, 0x1234, &va), 0);
    ASSERT_EQ(Camera_Get_ISP_Reg_Api(b, 0x1234, &vb), 0);
    EXPECT_EQ(va, 0xA5);
    EXPECT_EQ(vb, 0x5A);

    // User piece 0 of each: SPCA2281 flash piece 13, SPCA2650 flash piece 46.
    std::vector<uint8_t> piece_a = pattern(1, kPiece), piece_b = pattern(2, kPiece);
    ASSERT_EQ(Camera_Flash_W_Api(a, 0, piece_a.data()), 0);
    ASSERT_EQ(Camera_Flash_W_Api(b, 0, piece_b.data()), 0);
    std::vector<uint8_t> back(kPiece, 0);
    ASSERT_EQ(Camera_Flash_R_Api(a, 0, back.data()), 0);
    EXPECT_EQ(back, piece_a);
    ASSERT_EQ(Camera_Flash_R_Api(b, 0, back.data()), 0);
    EXPECT_EQ(back, piece_b);
    Camera_Device_Point_UnInit(&a);
    Camera_Device_Point_UnInit(&b);

    std::vector<uint8_t> flash_a = kA.flash(), flash_b = kB.flash();
    ASSERT_GE(flash_a.size(), (kA.user_piece0 + 1) * kPiece);
    ASSERT_GE(flash_b.size(), (kB.user_piece0 + 1) * kPiece);
    EXPECT_TRUE(std::equal(piece_a.begin(), piece_a.end(), flash_a.begin() + kA.user_piece0 * kPiece));
    EXPECT_TRUE(std::equal(piece_b.begin(), piece_b.end(), flash_b.begin() + kB.user_piece0 * kPiece));
    EXPECT_FALSE(std::search(flash_a.begin(), flash_a.end(), piece_b.begin(), piece_b.end()) != flash_a.end())
        << "camera B's piece reached camera A";
    EXPECT_FALSE(std::search(flash_b.begin(), flash_b.end(), piece_a.begin(), piece_a.end()) != flash_b.end())
        << "camera A's piece reached camera B";
}

// ---- The capture face's camera 1 ------------------------------------------------------------

// /dev/video1 is camera A's metadata node, so camera 1 is the second capture node: camera B.
TEST(Two_Cameras_Capture, CameraOneIsTheSecondCamerasCaptureNode) {
    ZelkoraDeInitSdkEnv();
    ASSERT_EQ(ZelkoraInitSdkEnv(), 0);
    ASSERT_EQ(ZelkoraInitCamera(1), 0);
    std::string out;
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_EQ(PrintCamCapabilities(1), 0);
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(out.find("  Card: \"" + usb_attribute_of(kB.serial, "product") + "\"\n"), std::string::npos)
        << out;
    CamParam param = {480, 640, 0};
    ASSERT_EQ(ZelkoraSetCamParam(1, &param), 0);
    ASSERT_EQ(ZelkoraGetCamerbuffer(1, 4), 0);
    ASSERT_EQ(ZelkoraStreamStart(1), 0);
    auto pictures = gadget_pictures(640, 480);
    for (int n = 0; n < 4; ++n) {
        uint8_t* data = nullptr;
        uint32_t index = 0, bytes = 0;
        ASSERT_EQ(ZelkoraGetOneFrame(1, &data, &index, &bytes), 0);
        EXPECT_GE(picture_of(pictures, data, bytes), 0) << "frame " << n;
        ASSERT_EQ(ZelkoraReleaseOneFrame(1, index), 0);
    }
    EXPECT_EQ(ZelkoraStreamStop(1), 0);
    EXPECT_EQ(ZelkoraReleaseCamerBuffer(1), 0);
    EXPECT_EQ(ZelkoraDeInitCamera(1), 0);
    ZelkoraDeInitSdkEnv();
}

// The special operations number cameras the same way: camera 1's identity string and its saved
// calibration piece (user piece 0: flash piece 46 of the SPCA2650) are the second camera's.
TEST(Two_Cameras_Capture, SpecialOperationsOfCameraOneReachTheSecondCamera) {
    std::string identity = "old content";
    ASSERT_TRUE(cameraSpecailOprations(1, identity, 4));
    const std::string tail = "-7119-" + std::string(kB.serial);  // vendor 0x1bcf in decimal, serial
    ASSERT_GE(identity.size(), tail.size()) << identity;
    EXPECT_EQ(identity.substr(identity.size() - tail.size()), tail) << identity;

    char dir[] = "/tmp/special.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/calib.bin";
    ASSERT_TRUE(cameraSpecailOprations(1, path, 0));
    std::vector<uint8_t> saved = read_file(path);
    ASSERT_EQ(saved.size(), kPiece);
    std::vector<uint8_t> flash_b = kB.flash(), flash_a = kA.flash();
    ASSERT_GE(flash_b.size(), (kB.user_piece0 + 1) * kPiece);
    ASSERT_GE(flash_a.size(), (kA.user_piece0 + 1) * kPiece);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), flash_b.begin() + kB.user_piece0 * kPiece))
        << "camera 1's user piece 0";
    EXPECT_FALSE(std::equal(saved.begin(), saved.end(), flash_a.begin() + kA.user_piece0 * kPiece))
        << "the piece is camera 0's";
    Camera_UnInit();
}

// ---- Update of one camera while the other streams ----------------------------------------

struct Stream_Report {
    int total = 0;
    int during = 0;  // frames between the parent's start and stop
    int bad = 0;     // frames that are no whole picture of the gadget
    int error = 0;   // the capture call that failed, 0 for none
};

// The child: streams camera 0 of the capture face at 640x480 until the parent closes `control`;
// a byte on it marks the start of the update. Reports through `report`.
[[noreturn]] void stream_until_told(int control, int report, int ready) {
    Stream_Report r;
    auto pictures = gadget_pictures(640, 480);
    CamParam param = {480, 640, 0};
    if (ZelkoraInitSdkEnv() != 0)
        r.error = 1;
    else if (ZelkoraInitCamera(0) != 0)
        r.error = 2;
    else if (ZelkoraSetCamParam(0, &param) != 0)
        r.error = 3;
    else if (ZelkoraGetCamerbuffer(0, 4) != 0)
        r.error = 4;
    else if (ZelkoraStreamStart(0) != 0)
        r.error = 5;
    bool updating = false, told = false;
    while (r.error == 0) {
        uint8_t* data = nullptr;
        uint32_t index = 0, bytes = 0;
        if (ZelkoraGetOneFrame(0, &data, &index, &bytes) != 0) {
            r.error = 6;
            break;
        }
        if (picture_of(pictures, data, bytes) < 0) ++r.bad;
        ++r.total;
        if (updating) ++r.during;
        if (ZelkoraReleaseOneFrame(0, index) != 0) {
            r.error = 7;
            break;
        }
        if (r.total == 3 && !told) {
            told = true;
            (void)!write(ready, "s", 1);
        }
        pollfd p = {control, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            char c;
            if (read(control, &c, 1) == 1)
                updating = true;
            else
                break;  // closed: the update is over
        }
    }
    if (r.error != 0 && !told) (void)!write(ready, "e", 1);
    ZelkoraStreamStop(0);
    ZelkoraReleaseCamerBuffer(0);
    ZelkoraDeInitCamera(0);
    ZelkoraDeInitSdkEnv();
    (void)!write(report, &r, sizeof(r));
    _exit(0);
}

// A signature image the SPCA2650 takes: 0x43 0x59 at 0x100, marker 0xCC33AA55 at 0x30000,
// longer than 0x34000 bytes and within the 0x40000 window.
std::vector<uint8_t> spca2650_image() {
    std::vector<uint8_t> image = pattern(2650, 0x38000);
    image[0] = 0x12;
    image[1] = 0x34;  // a firmware start the boot code runs (neither 00 00 nor FF FF)
    image[0x100] = 0x43;
    image[0x101] = 0x59;
    image[0x30000] = 0x55;
    image[0x30001] = 0xAA;
    image[0x30002] = 0x33;
    image[0x30003] = 0xCC;
    return image;
}

TEST_F(Two_Cameras, UpdateOfOneWhileTheOtherStreamsFindsItAgainAtItsLocation) {
    std::vector<uint8_t> image = spca2650_image();
    ASSERT_EQ(FirmwareType(image.data(), static_cast<uint32_t>(image.size())), 110);

    std::vector<Counted> before = count_cameras();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[1].model, kB.model_name);
    std::vector<uint8_t> flash_a_before = kA.flash();
    ASSERT_FALSE(flash_a_before.empty());
    Camera_UnInit();

    int control[2], report[2], ready[2];
    ASSERT_EQ(pipe(control), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(control[1]);
        close(report[0]);
        close(ready[0]);
        stream_until_told(control[0], report[1], ready[1]);
    }
    close(control[0]);
    close(report[1]);
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    ASSERT_EQ(started, 's') << "camera A does not stream";
    ASSERT_EQ(write(control[1], "u", 1), 1);

    int count = -1;
    ASSERT_EQ(Camera_Count(&count), 0);
    ASSERT_EQ(count, 2);
    pDevice_Point b = Camera_Device_Point_Init(1);
    ASSERT_NE(b, nullptr);
    float progress = 0;
    int32_t result = Camera_Updata(b, image.data(), static_cast<uint32_t>(image.size()), &progress);
    Camera_Device_Point_UnInit(&b);
    EXPECT_EQ(result, 0);
    EXPECT_FLOAT_EQ(progress, 100.0f);

    // Camera B restarts into the loader, is searched for by its location among both cameras,
    // downloaded and restarted again: a new USB device at the same location.
    const std::string location_b = before[1].info.location;
    // Looked for every quarter second for up to three minutes (an emulated machine on two loaded
    // host cores); the loop ends as soon as the camera is back.
    std::vector<Counted> after;
    for (int i = 0; i < 720; ++i) {
        Camera_UnInit();
        after = count_cameras();
        const Counted* found = at_location(after, location_b);
        if (after.size() == 2 && found != nullptr && found->info.devnum != before[1].info.devnum) break;
        usleep(250000);
    }
    close(control[1]);
    Stream_Report r;
    ASSERT_EQ(read(report[0], &r, sizeof(r)), static_cast<ssize_t>(sizeof(r)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    close(ready[0]);

    EXPECT_EQ(r.error, 0) << "camera A's stream broke off";
    EXPECT_EQ(r.bad, 0) << "of " << r.total << " frames";
    EXPECT_GT(r.during, 0) << "camera A delivered no frame while camera B was updated";

    ASSERT_EQ(after.size(), 2u);
    const Counted* b_again = at_location(after, location_b);
    ASSERT_NE(b_again, nullptr) << "no camera at " << location_b;
    EXPECT_NE(b_again->info.devnum, before[1].info.devnum) << "the restart makes a new USB device";
    EXPECT_EQ(std::to_string(b_again->info.devnum), usb_attribute_of(kB.serial, "devnum"));
    EXPECT_STREQ(b_again->strings.iSerialNumber, kB.serial);
    EXPECT_EQ(b_again->model, kB.model_name);
    int fd = open(b_again->info.device, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << b_again->info.device;
    v4l2_capability cap{};
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    close(fd);
    EXPECT_TRUE(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE) << b_again->info.device << " is no capture node";

    const Counted* a_again = at_location(after, before[0].info.location);
    ASSERT_NE(a_again, nullptr);
    EXPECT_EQ(a_again->info.devnum, before[0].info.devnum) << "camera A did not restart";
    EXPECT_STREQ(a_again->info.device, before[0].info.device);
    EXPECT_EQ(a_again->model, kA.model_name);

    std::vector<uint8_t> flash_b = kB.flash();
    ASSERT_GE(flash_b.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash_b.begin()))
        << "camera B's flash holds the image";
    EXPECT_EQ(kA.flash(), flash_a_before) << "camera A's flash is untouched";

    // Both answer requests through their new device points.
    for (int j = 0; j < 2; ++j) {
        pDevice_Point p = Camera_Device_Point_Init(j);
        ASSERT_NE(p, nullptr);
        BYTE value = 0;
        EXPECT_EQ(Camera_Set_ISP_Reg_Api(p, 0x1235, static_cast<BYTE>(0x30 + j)), 0) << j;
        EXPECT_EQ(Camera_Get_ISP_Reg_Api(p, 0x1235, &value), 0) << j;
        EXPECT_EQ(value, 0x30 + j) << j;
        Camera_Device_Point_UnInit(&p);
    }
}

}  // namespace
}  // namespace zelkora_guest
