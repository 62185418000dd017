// SPDX-License-Identifier: LicenseRef-zelkora
// Which node camera N of the capture face and of the special operations is: /dev/videoN where
// that is a video capture node, otherwise the (N+1)-th video capture node by node number.
#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "Capture_Fixture.h"
#include "Zelkora_Special_Operations.h"

namespace {

using zelkora_test::call;
using zelkora_test::Capture_Test;

nlohmann::json camera(const char* serial, const char* port, const char* node = nullptr) {
    nlohmann::json c = {{"usb", {{"serial", serial}, {"port", port}}}};
    if (node) c["node"] = node;
    return c;
}

struct Numbering_Case {
    const char* name;
    bool metadata_nodes;
    std::vector<nlohmann::json> cameras;
    std::vector<std::pair<const char*, vcam::Node_Kind>> foreign;  // added after the cameras
    int32_t cam_id;
    const char* bus_info;  // of the node ZelkoraInitCamera opens; null: it fails
    const char* identity;  // what operation 4 leaves in the path ("unchanged": no camera matched)
};

void PrintTo(const Numbering_Case& c, std::ostream* os) { *os << c.name; }

// The identity of operation 4: bcdDevice twice, the vendor id in decimal (0x1bcf), the serial.
const Numbering_Case kCases[] = {
    {"MetadataLayoutCamera0",
     true,
     {camera("CAM-A", "1"), camera("CAM-B", "2")},
     {},
     0,
     "usb-0000:00:14.0-1",
     "100-100-7119-CAM-A"},
    // /dev/video1 is camera 0's metadata node; camera 1 is /dev/video2.
    {"MetadataLayoutCamera1",
     true,
     {camera("CAM-A", "1"), camera("CAM-B", "2")},
     {},
     1,
     "usb-0000:00:14.0-2",
     "100-100-7119-CAM-B"},
    {"OneNodeLayoutCamera1",
     false,
     {camera("CAM-A", "1"), camera("CAM-B", "2")},
     {},
     1,
     "usb-0000:00:14.0-2",
     "100-100-7119-CAM-B"},
    // Camera 1 came back from a restart on other numbers.
    {"CameraBackOnOtherNumbers",
     true,
     {camera("CAM-A", "1", "/dev/video0"), camera("CAM-B", "2", "/dev/video4")},
     {},
     1,
     "usb-0000:00:14.0-2",
     "100-100-7119-CAM-B"},
    {"NoVideo0CaptureNode",
     false,
     {camera("CAM-B", "2", "/dev/video3")},
     {{"/dev/video0", vcam::Node_Kind::No_Querycap}},
     0,
     "usb-0000:00:14.0-2",
     "100-100-7119-CAM-B"},
    // A video capture node at the number is camera N, exactly as specified, camera or not.
    {"OtherCaptureDeviceAtTheNumber",
     false,
     {camera("CAM-A", "1", "/dev/video0"), camera("CAM-B", "2", "/dev/video2")},
     {{"/dev/video1", vcam::Node_Kind::Querycap_Only}},
     1,
     "platform:video1",
     "unchanged"},
    // A metadata node is never a camera: one camera has no camera 1.
    {"OneCameraHasNoCamera1", true, {camera("CAM-A", "1")}, {}, 1, nullptr, "unchanged"},
};

class Numbering_Test : public Capture_Test, public testing::WithParamInterface<Numbering_Case> {
protected:
    void SetUp() override {
        Capture_Test::SetUp();
        const Numbering_Case& c = GetParam();
        world().metadata_nodes = c.metadata_nodes;
        for (const auto& config : c.cameras) add_camera(config);
        for (const auto& [path, kind] : c.foreign) world().add_foreign_node(path, kind);
    }
};

INSTANTIATE_TEST_SUITE_P(Layouts, Numbering_Test, testing::ValuesIn(kCases));

TEST_P(Numbering_Test, InitCameraOpensTheCameraOfThatNumber) {
    const Numbering_Case& c = GetParam();
    auto outcome = call([&] { return ZelkoraInitCamera(c.cam_id); });
    if (c.bus_info == nullptr) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.out, "open /dev/" + std::to_string(c.cam_id) + " error\n");
        EXPECT_EQ(gCamCtx.enable[c.cam_id], 0xFF);
        return;
    }
    ASSERT_EQ(outcome.result, 0) << outcome.out;
    v4l2_capability cap{};
    ASSERT_EQ(ioctl(gCamCtx.fd[c.cam_id], VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), c.bus_info);
    EXPECT_NE(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE, 0u) << "never a metadata node";
    int flags = fcntl(gCamCtx.fd[c.cam_id], F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
}

TEST_P(Numbering_Test, SpecialOperationsTakeTheSameCamera) {
    const Numbering_Case& c = GetParam();
    std::string path = "unchanged";
    testing::internal::CaptureStdout();
    bool result = cameraSpecailOprations(c.cam_id, path, 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << out;
    EXPECT_EQ(path, c.identity);
}

}  // namespace
