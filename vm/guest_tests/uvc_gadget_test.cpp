// SPDX-License-Identifier: LicenseRef-zelkora
// The product against the kernel's uvcvideo driver and a user-space UVC camera on dummy_hcd:
// MJPEG capture and the demo, enumeration through libudev and sysfs, chip and flash
// identification, registers, user pieces, the extended ID and a firmware update with restart.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <nlohmann/json.hpp>

#include "Capture_Fixture.h"
#include "Extension_Unit_Class/Serial_Flash.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Gadget_Camera.h"
#include "Gadget_Camera_Model.h"
#include "Gadget_Pictures.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"
#include "model/Camera_Model.h"

namespace zelkora_guest {
namespace {

constexpr uint32_t kMjpeg = 0;

class Gadget_Capture : public Capture_Test {
protected:
    // Streams `frames` frames at the size and checks each is one whole picture of the gadget.
    void capture_and_check(uint32_t width, uint32_t height, int frames) {
        CamParam wanted = {height, width, kMjpeg};
        open_with(0, wanted);
        CamParam reported = {0, 0, 9};
        ASSERT_EQ(ZelkoraGetCamParam(0, &reported), 0);
        EXPECT_EQ(reported.width, width);
        EXPECT_EQ(reported.height, height);
        EXPECT_EQ(reported.pixelFormat, kMjpeg);
        ASSERT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
        ASSERT_EQ(ZelkoraStreamStart(0), 0);
        auto pictures = gadget_pictures(width, height);
        std::set<int> seen;
        for (int n = 0; n < frames; ++n) {
            uint8_t* data = nullptr;
            uint32_t index = 0, bytes = 0;
            ASSERT_EQ(ZelkoraGetOneFrame(0, &data, &index, &bytes), 0);
            ASSERT_GT(bytes, 4u);
            ASSERT_LE(bytes, usr_buf[0][index].length);
            Decoded d = decode_jpeg(data, bytes);
            EXPECT_TRUE(d.ok) << "frame " << n << " does not decode";
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, height);
            int picture = picture_of(pictures, data, bytes);
            EXPECT_GE(picture, 0) << "frame " << n << " (" << bytes
                                  << " bytes) is no picture the gadget sent";
            seen.insert(picture);
            ASSERT_EQ(ZelkoraReleaseOneFrame(0, index), 0);
        }
        EXPECT_GE(seen.size(), 2u) << "the frames should move on";
        EXPECT_EQ(ZelkoraStreamStop(0), 0);
    }
};

TEST_F(Gadget_Capture, Mjpeg928x400FramesArriveWholeThroughUvcvideo) { capture_and_check(928, 400, 12); }

TEST_F(Gadget_Capture, ASecondRunAtAnotherSizeStartsWithWholeFrames) {
    capture_and_check(928, 400, 3);
    ASSERT_EQ(ZelkoraReleaseCamerBuffer(0), 0);
    ASSERT_EQ(ZelkoraDeInitCamera(0), 0);
    ZelkoraDeInitSdkEnv();
    ASSERT_EQ(ZelkoraInitSdkEnv(), 0);
    capture_and_check(640, 480, 4);
}

// The stream takes the way the stage's gadget offers (ZELKORA_GADGET_STREAM). Isochronous:
// uvcvideo picks the smallest alternate setting that carries the 3072 bytes a microframe the
// camera asks for (setting 5, three transactions of 1024) while it streams, and goes back to
// the zero-bandwidth setting 0, which has no endpoint, when it stops. Bulk: setting 0 with its
// bulk endpoint throughout.
TEST_F(Gadget_Capture, StreamsOverTheTransferTheGadgetOffers) {
    const std::string stream = env_or_fail("ZELKORA_GADGET_STREAM");
    ASSERT_TRUE(stream == "isochronous" || stream == "bulk") << stream;
    const bool isochronous = stream == "isochronous";
    const std::string device = usb_device_dir();
    ASSERT_FALSE(device.empty());
    const std::string interface = device + "/" + device.substr(device.rfind('/') + 1) + ":1.1";
    auto alternate = [&] { return read_text(interface + "/bAlternateSetting"); };
    auto endpoint_type = [&] {
        return access((interface + "/ep_81").c_str(), F_OK) == 0 ? read_text(interface + "/ep_81/type") : "";
    };
    EXPECT_EQ(alternate(), " 0");
    EXPECT_EQ(endpoint_type(), isochronous ? "" : "Bulk");

    open_with(0, {400, 928, kMjpeg});
    ASSERT_EQ(ZelkoraGetCamerbuffer(0, 4), 0);
    ASSERT_EQ(ZelkoraStreamStart(0), 0);
    uint8_t* data = nullptr;
    uint32_t index = 0, bytes = 0;
    ASSERT_EQ(ZelkoraGetOneFrame(0, &data, &index, &bytes), 0);
    EXPECT_TRUE(decode_jpeg(data, bytes).ok);
    EXPECT_EQ(alternate(), isochronous ? " 5" : " 0");
    EXPECT_EQ(endpoint_type(), isochronous ? "Isoc" : "Bulk");
    if (isochronous) {
        EXPECT_EQ(read_text(interface + "/ep_81/wMaxPacketSize"), "0400");
        EXPECT_EQ(read_text(interface + "/ep_81/interval"), "125us");
    }
    ASSERT_EQ(ZelkoraReleaseOneFrame(0, index), 0);
    EXPECT_EQ(ZelkoraStreamStop(0), 0);
    EXPECT_EQ(alternate(), " 0");
    EXPECT_EQ(endpoint_type(), isochronous ? "" : "Bulk");
}

TEST_F(Gadget_Capture, YuyvIsAnsweredWithTheCamerasMjpeg) {
    open_with(0, {400, 928, 1});
    CamParam reported = {0, 0, 9};
    ASSERT_EQ(ZelkoraGetCamParam(0, &reported), 0);
    EXPECT_EQ(reported.pixelFormat, kMjpeg);
    EXPECT_EQ(driver_format(0).fmt.pix.pixelformat, V4L2_PIX_FMT_MJPEG);
}

TEST_F(Gadget_Capture, CapabilitiesNameUvcvideoAndTheGadget) {
    ASSERT_EQ(ZelkoraInitCamera(0), 0);
    std::string out = printed_by([] { EXPECT_EQ(PrintCamCapabilities(0), 0); });
    EXPECT_NE(out.find("  Driver: \"uvcvideo\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Card: \"" + usb_attribute("product") + "\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pixelformat[MJPG]"), std::string::npos) << out;
}

class Gadget_Demo : public Capture_Test {
protected:
    void SetUp() override {
        Capture_Test::SetUp();
        char dir[] = "/tmp/demo.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(getcwd(previous_, sizeof(previous_)), previous_);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override {
        Capture_Test::TearDown();
        EXPECT_EQ(chdir(previous_), 0);
    }
    char previous_[256] = {};
};

TEST_F(Gadget_Demo, SavesMjpegFramesThatDecode) {
    std::string demo = env_or_fail("ZELKORA_DEMO");
    ASSERT_FALSE(demo.empty());
    int status = system(("printf '\\n\\n' | " + demo + " > demo.out 2>&1").c_str());
    std::string out = read_text("demo.out");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    size_t saving = 0, marks = 0, pos = 0;
    while ((pos = out.find("saving ", pos)) != std::string::npos) ++saving, ++pos;
    pos = 0;
    while ((pos = out.find("d8ff]", pos)) != std::string::npos) ++marks, ++pos;
    EXPECT_EQ(saving, 5u) << out;
    EXPECT_EQ(marks, 5u) << "every frame starts with FF D8\n" << out;
    auto pictures = gadget_pictures(928, 400);
    for (int index = 0; index < 4; ++index) {
        std::vector<uint8_t> file = read_file(std::to_string(index) + ".mjpg");
        ASSERT_FALSE(file.empty()) << index << "\n" << out;
        Decoded d = decode_jpeg(file.data(), file.size());
        EXPECT_TRUE(d.ok) << index;
        EXPECT_EQ(d.width, 928u);
        EXPECT_EQ(d.height, 400u);
    }
}

// ---- Maintenance side ---------------------------------------------------------------------

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kUserPiece0 = 46;  // SPCA2650: user index 0 is flash piece 0x2E
constexpr uint32_t kExidPiece = 47;   // SPCA2650: the extended ID starts piece 47

// One counted camera with its node open, as the maintenance API's callers hold it.
class Gadget_Maintenance : public testing::Test {
protected:
    void SetUp() override {
        int count = -1;
        ASSERT_EQ(Camera_Count(&count), 0);
        ASSERT_EQ(count, 1) << "one gadget camera; its metadata node is no camera";
        point_ = Camera_Device_Point_Init(0);
        ASSERT_NE(point_, nullptr);
        ASSERT_NE(point_->p_device, nullptr);
        ASSERT_EQ(Camera_Get_information_Api(point_, &info_), 0);
        node_ = open(info_.device, O_RDWR | O_NONBLOCK);
        ASSERT_GE(node_, 0) << info_.device;
    }
    void TearDown() override {
        if (node_ >= 0) close(node_);
        Camera_Device_Point_UnInit(&point_);
        Camera_UnInit();
    }
    pDevice_Point point_ = nullptr;
    info_camera_os info_{};
    int node_ = -1;
};

TEST_F(Gadget_Maintenance, EnumerationReadsTheUsbIdentityFromSysfs) {
    EXPECT_EQ(info_.vid, 0x1bcf);
    EXPECT_EQ(info_.pid, 0x2c99);
    EXPECT_EQ(info_.bcdDevice, 100);
    EXPECT_STREQ(info_.device, "/dev/video0");
    EXPECT_EQ(std::to_string(info_.busnum), usb_attribute("busnum"));
    EXPECT_EQ(std::to_string(info_.devnum), usb_attribute("devnum"));
    v4l2_capability cap{};
    ASSERT_EQ(ioctl(node_, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(info_.location, reinterpret_cast<const char*>(cap.bus_info));
    info_camera_String strings{};
    ASSERT_EQ(Camera_Get_Info_String_Api(point_, &strings), 0);
    EXPECT_EQ(std::string(strings.iManufacturer), usb_attribute("manufacturer"));
    EXPECT_EQ(std::string(strings.iProduct), usb_attribute("product"));
    EXPECT_EQ(std::string(strings.iSerialNumber), usb_attribute("serial"));
    EXPECT_STREQ(strings.iSerialNumber, "GADGET0001");
}

TEST_F(Gadget_Maintenance, TheStandaloneListingAlsoShowsTheMetadataNode) {
    // uvcvideo gives every camera a second node for metadata; it answers the capability
    // query, so the listing (which makes no chip test) shows it too, with the same USB parent.
    v4l2_device_list_t* list = Usb_Video_Dev_Enum();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->num_devices, 2u);
    std::set<std::string> nodes;
    for (uint32_t i = 0; i < list->num_devices; ++i) {
        nodes.insert(list->list_devices[i].device);
        EXPECT_EQ(list->list_devices[i].Vid, 0x1bcf) << list->list_devices[i].device;
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"/dev/video0", "/dev/video1"}));
    Usb_Video_Dev_Enum_Free(list);
}

TEST_F(Gadget_Maintenance, ChipAndFlashAreIdentifiedOverTheExtensionUnits) {
    EXPECT_STREQ(This_is(point_->p_device), "KROV_56_2");
    int32_t type = Read_Flash_type(point_->p_device);
    EXPECT_EQ(type, static_cast<int32_t>(SF_GD25Q40C)) << "the flash behind the gadget is a GD25Q40C";
}

TEST_F(Gadget_Maintenance, RegistersRoundTrip) {
    ASSERT_EQ(Camera_Set_ISP_Reg_Api(point_, 0x1234, 0xA5), 0);
    BYTE value = 0;
    ASSERT_EQ(Camera_Get_ISP_Reg_Api(point_, 0x1234, &value), 0);
    EXPECT_EQ(value, 0xA5);
    ASSERT_EQ(Camera_Set_Sensor_Reg_Api(point_, 0x20, 0x3012, 0xBEEF), 0);
    WORD word = 0;
    ASSERT_EQ(Camera_Get_Sensor_Reg_Api(point_, 0x20, 0x3012, &word), 0);
    EXPECT_EQ(word, 0xBEEF);
}

std::vector<uint8_t> pattern(uint32_t variant, size_t n) {
    std::mt19937 random(variant);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST_F(Gadget_Maintenance, UserPieceIsWrittenIntoTheFlashAndReadBack) {
    std::vector<uint8_t> piece = pattern(46, kPiece);
    ASSERT_EQ(Camera_Flash_W_Api(point_, 0, piece.data()), 0);
    std::vector<uint8_t> back(kPiece, 0);
    ASSERT_EQ(Camera_Flash_R_Api(point_, 0, back.data()), 0);
    EXPECT_EQ(back, piece);
    std::vector<uint8_t> flash = gadget_flash();
    ASSERT_GE(flash.size(), (kUserPiece0 + 1) * kPiece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), flash.begin() + kUserPiece0 * kPiece))
        << "the camera's flash holds the piece";
}

TEST_F(Gadget_Maintenance, ExtendedIdRoundTripKeepsTheRestOfItsPiece) {
    std::vector<uint8_t> before = gadget_flash();
    ASSERT_GE(before.size(), (kExidPiece + 1) * kPiece);
    std::vector<uint8_t> exid = pattern(16, 16);
    ASSERT_EQ(Camera_Set_ExID_Api(point_, exid.data()), 0);
    std::vector<uint8_t> back(16, 0);
    ASSERT_EQ(Camera_Get_ExID_Api(point_, back.data()), 0);
    EXPECT_EQ(back, exid);
    std::vector<uint8_t> after = gadget_flash();
    ASSERT_EQ(after.size(), before.size());
    auto at = [](std::vector<uint8_t>& f) { return f.begin() + kExidPiece * kPiece; };
    EXPECT_TRUE(std::equal(exid.begin(), exid.end(), at(after)));
    EXPECT_TRUE(std::equal(at(before) + 16, at(before) + kPiece, at(after) + 16));
}

// ---- The driver's rules for extension-unit queries, as the virtual camera emulates them ----

// The camera model behind the gadget, built from the same scenario: the controls it has.
std::unique_ptr<vcam::Camera_Model> scenario_model() {
    std::ifstream in(env_or_fail("ZELKORA_GADGET_SCENARIO"));
    nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
    if (scenario.is_discarded()) return nullptr;
    return zelkora_gadget::make_camera_model(scenario["cameras"][0]);
}

int xu_errno(int fd, uint8_t unit, uint8_t selector, uint8_t query, uint16_t size, uint8_t* data) {
    uvc_xu_control_query q{unit, selector, query, size, data};
    return ioctl(fd, UVCIOC_CTRL_QUERY, &q) == 0 ? 0 : errno;
}

class Uvcvideo_Rules : public Gadget_Maintenance {};

TEST_F(Uvcvideo_Rules, EveryControlAnswersItsLengthAndCapabilitiesAndNoOtherExists) {
    auto model = scenario_model();
    ASSERT_NE(model, nullptr);
    int controls = 0;
    for (uint8_t unit : {3, 4}) {
        for (int selector = 1; selector <= 40; ++selector) {
            vcam::Xu_Control* c = model->control(unit, static_cast<uint8_t>(selector));
            uint8_t len[2] = {0, 0};
            int error = xu_errno(node_, unit, static_cast<uint8_t>(selector), UVC_GET_LEN, 2, len);
            if (c == nullptr) {
                EXPECT_EQ(error, ENOENT) << "unit " << int(unit) << " selector " << selector;
                continue;
            }
            ++controls;
            ASSERT_EQ(error, 0) << "unit " << int(unit) << " selector " << selector;
            EXPECT_EQ(len[0] | len[1] << 8, c->length) << "unit " << int(unit) << " selector " << selector;
            uint8_t info = 0;
            ASSERT_EQ(xu_errno(node_, unit, static_cast<uint8_t>(selector), UVC_GET_INFO, 1, &info), 0);
            EXPECT_EQ(info & 3, (c->get ? 1 : 0) | (c->set ? 2 : 0))
                << "unit " << int(unit) << " selector " << selector;
        }
    }
    EXPECT_GT(controls, 5);
}

TEST_F(Uvcvideo_Rules, RefusalsAreTheErrnosTheVirtualCameraGives) {
    auto model = scenario_model();
    ASSERT_NE(model, nullptr);
    // A control the model only writes and one it only reads, wherever the chip has them.
    int set_only = 0, get_only = 0, both = 0;
    for (int selector = 1; selector <= 40; ++selector) {
        vcam::Xu_Control* c = model->control(4, static_cast<uint8_t>(selector));
        if (c == nullptr) continue;
        if (c->set && !c->get && !set_only) set_only = selector;
        if (c->get && !c->set && !get_only) get_only = selector;
        if (c->get && c->set && !both) both = selector;
    }
    ASSERT_NE(both, 0);
    uint16_t length = model->control(4, static_cast<uint8_t>(both))->length;
    std::vector<uint8_t> buffer(length + 1, 0);
    EXPECT_EQ(xu_errno(node_, 9, 1, UVC_GET_CUR, 1, buffer.data()), ENOENT) << "unknown unit";
    EXPECT_EQ(xu_errno(node_, 4, both, UVC_GET_CUR, length + 1, buffer.data()), ENOBUFS)
        << "size not the length";
    EXPECT_EQ(xu_errno(node_, 4, both, UVC_GET_CUR, length, nullptr), EFAULT) << "no buffer";
    EXPECT_EQ(xu_errno(node_, 4, both, 0x99, length, buffer.data()), EINVAL) << "no such request";
    if (set_only) {
        uint16_t n = model->control(4, static_cast<uint8_t>(set_only))->length;
        std::vector<uint8_t> b(n, 0);
        EXPECT_EQ(xu_errno(node_, 4, set_only, UVC_GET_CUR, n, b.data()), EBADRQC) << "selector " << set_only;
    }
    if (get_only) {
        uint16_t n = model->control(4, static_cast<uint8_t>(get_only))->length;
        std::vector<uint8_t> b(n, 0);
        EXPECT_EQ(xu_errno(node_, 4, get_only, UVC_SET_CUR, n, b.data()), EBADRQC) << "selector " << get_only;
    }
    EXPECT_TRUE(set_only || get_only) << "the SPCA2650 model has one-way controls";
}

// ---- Firmware update: restart into the loader, search, download, restart ------------------

std::vector<uint8_t> signature_image() {
    // A signature image the SPCA2650 takes: 0x43 0x59 at 0x100, marker 0xCC33AA55 at 0x30000,
    // longer than 0x34000 bytes and within the 0x40000 window.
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

TEST(Gadget_Update, RestartsIntoTheLoaderDownloadsAndTheCameraComesBack) {
    std::vector<uint8_t> image = signature_image();
    ASSERT_EQ(FirmwareType(image.data(), static_cast<uint32_t>(image.size())), SPCA_2650);
    int count = -1;
    ASSERT_EQ(Camera_Count(&count), 0);
    ASSERT_EQ(count, 1);
    pDevice_Point point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    std::string devnum_before = usb_attribute("devnum");
    float progress = 0;
    int32_t result = Camera_Updata(point, image.data(), static_cast<uint32_t>(image.size()), &progress);
    Camera_Device_Point_UnInit(&point);
    EXPECT_EQ(result, 0);
    EXPECT_FLOAT_EQ(progress, 100.0f);

    // The download ends with a restart: the camera comes back as a new USB device at the same
    // place, running the new firmware. Until the old device has left, the enumeration can still
    // show it: the camera is back once one is counted with another device number. Looked for
    // every quarter second for up to three minutes (an emulated machine on two loaded host cores).
    count = 0;
    info_camera_os info{};
    for (int i = 0; i < 720; ++i) {
        usleep(250000);
        if (Camera_Count(&count) != 0 || count != 1) continue;
        pDevice_Point back = Camera_Device_Point_Init(0);
        if (back == nullptr) continue;
        info = info_camera_os{};
        const bool known = Camera_Get_information_Api(back, &info) == 0 && info.devnum != 0;
        Camera_Device_Point_UnInit(&back);
        if (known && std::to_string(info.devnum) != devnum_before) break;
    }
    EXPECT_EQ(count, 1);
    ASSERT_NE(std::to_string(info.devnum), devnum_before) << "the camera did not come back as a new device";
    // The node numbers are whatever the kernel has free when the camera comes back (the old
    // device's nodes are released asynchronously): the enumeration's path must name the new
    // capture node, not rely on the old number.
    int fd = open(info.device, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << info.device;
    v4l2_capability cap{};
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    close(fd);
    EXPECT_TRUE(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE) << info.device << " is no capture node";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.card)), usb_attribute("product"));
    EXPECT_EQ(usb_attribute("devnum"), std::to_string(info.devnum));
    EXPECT_EQ(usb_attribute("product"), "Zelkora Gadget Camera");
    std::vector<uint8_t> flash = gadget_flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the image";
    Camera_UnInit();
}

// ---- The same camera on gadgetfs and dummy_hcd ------------------------------------------

// gadgetfs carries what needs no control write in quick succession: enumeration, the
// descriptors (within its 256 bytes) and the format list uvcvideo builds from them.
TEST(Gadgetfs_Camera, UvcvideoBindsItAndListsItsFormats) {
    v4l2_capability cap{};
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.bus_info)).rfind("usb-dummy_hcd", 0), 0u)
        << cap.bus_info;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.card)), usb_attribute("product"));
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = V4L2_PIX_FMT_MJPEG;
    for (size.index = 0; ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
        sizes.push_back({size.discrete.width, size.discrete.height});
    close(fd);
    EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{928, 400}, {640, 480}}));
}

}  // namespace
}  // namespace zelkora_guest
