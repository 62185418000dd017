// SPDX-License-Identifier: LicenseRef-zelkora
// The camera's USB device in sysfs as usbcore shows it: the binary `descriptors` attribute
// (what libusb reads) and the attributes derived from it, on the device and its interface;
// and a processing unit that announces exactly the controls the capture node offers.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string attribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class Usb_Sysfs_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"usb", {{"vid", "1bcf"}, {"pid", "2c99"}, {"bcd", "0105"}, {"port", "1"}}}});
        descriptors = read_bytes("/sys/bus/usb/devices/1-1/descriptors");
    }
    // The class-specific descriptor of the video control interface with this subtype.
    std::vector<uint8_t> control_descriptor(uint8_t subtype) const {
        for (size_t at = 18; at + 3 <= descriptors.size() && descriptors[at] >= 2; at += descriptors[at])
            if (descriptors[at + 1] == 0x24 && descriptors[at + 2] == subtype)
                return std::vector<uint8_t>(descriptors.begin() + at,
                                            descriptors.begin() + at + descriptors[at]);
        return {};
    }
    std::vector<uint8_t> descriptors;
};

TEST_F(Usb_Sysfs_Test, DescriptorsAreTheDeviceDescriptorThenTheWholeConfiguration) {
    ASSERT_GE(descriptors.size(), 18u + 9u);
    // USB 2.0, miscellaneous class with interface association, 64-byte endpoint 0, one configuration.
    const std::vector<uint8_t> device = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xCF,
                                         0x1B, 0x99, 0x2C, 0x05, 0x01, 1,    2,    3,    1};
    EXPECT_EQ(std::vector<uint8_t>(descriptors.begin(), descriptors.begin() + 18), device);
    EXPECT_EQ(descriptors[18], 9);
    EXPECT_EQ(descriptors[19], 0x02) << "a configuration descriptor";
    EXPECT_EQ(static_cast<size_t>(descriptors[20] | descriptors[21] << 8), descriptors.size() - 18)
        << "wTotalLength covers the rest of the attribute";
    EXPECT_EQ(descriptors[22], 2) << "video control and video streaming";
    size_t walked = 18;
    while (walked < descriptors.size() && descriptors[walked] >= 2) walked += descriptors[walked];
    EXPECT_EQ(walked, descriptors.size()) << "whole descriptors to the end";
}

TEST_F(Usb_Sysfs_Test, DeviceAndInterfaceAttributesFollowTheDescriptors) {
    const std::string device = "/sys/bus/usb/devices/1-1/";
    EXPECT_EQ(attribute(device + "bDeviceClass"), "ef");
    EXPECT_EQ(attribute(device + "bDeviceSubClass"), "02");
    EXPECT_EQ(attribute(device + "bDeviceProtocol"), "01");
    EXPECT_EQ(attribute(device + "bMaxPacketSize0"), "64");
    EXPECT_EQ(attribute(device + "bNumConfigurations"), "1");
    EXPECT_EQ(attribute(device + "bNumInterfaces"), " 2");
    EXPECT_EQ(attribute(device + "bConfigurationValue"), "1");
    EXPECT_EQ(attribute(device + "version"), " 2.00");
    const std::string iface = device + "1-1:1.0/";
    EXPECT_EQ(attribute(iface + "bInterfaceNumber"), "00");
    EXPECT_EQ(attribute(iface + "bAlternateSetting"), " 0");
    EXPECT_EQ(attribute(iface + "bInterfaceClass"), "0e");
    EXPECT_EQ(attribute(iface + "bInterfaceSubClass"), "01") << "video control";
    EXPECT_EQ(attribute(iface + "bInterfaceProtocol"), "00");
    EXPECT_EQ(attribute(iface + "bNumEndpoints"), "00");
}

// A bmControls bit and the control uvcvideo maps it to.
struct Mapped_Bit {
    uint8_t bit;
    uint32_t id;
};

// Each mapped bit is set exactly when the capture node offers its control; the bits set.
int announced_as_offered(uint32_t bits, const std::vector<Mapped_Bit>& mapped) {
    const int fd = ::open("/dev/video0", O_RDWR);
    EXPECT_GE(fd, 0);
    int announced = 0;
    for (const auto& m : mapped) {
        v4l2_queryctrl q{};
        q.id = m.id;
        const bool offered = ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0;
        const bool bit = (bits >> m.bit) & 1;
        EXPECT_EQ(bit, offered) << "bmControls bit " << int(m.bit);
        announced += bit;
    }
    if (fd >= 0) ::close(fd);
    return announced;
}

TEST_F(Usb_Sysfs_Test, ProcessingUnitAnnouncesExactlyTheControlsTheNodeOffers) {
    const std::vector<uint8_t> pu = control_descriptor(0x05);
    ASSERT_GE(pu.size(), 10u);
    const uint8_t size = pu[7];
    ASSERT_EQ(pu.size(), 8u + size + 2u);
    uint32_t bits = 0;
    for (uint8_t i = 0; i < size; ++i) bits |= static_cast<uint32_t>(pu[8 + i]) << (8 * i);
    // UVC 1.1 bmControls bits of the processing unit and the controls uvcvideo maps them to.
    const std::vector<Mapped_Bit> kMapped = {
        {0, V4L2_CID_BRIGHTNESS},
        {1, V4L2_CID_CONTRAST},
        {2, V4L2_CID_HUE},
        {3, V4L2_CID_SATURATION},
        {4, V4L2_CID_SHARPNESS},
        {5, V4L2_CID_GAMMA},
        {6, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
        {8, V4L2_CID_BACKLIGHT_COMPENSATION},
        {9, V4L2_CID_GAIN},
        {10, V4L2_CID_POWER_LINE_FREQUENCY},
        {11, V4L2_CID_HUE_AUTO},
        {12, V4L2_CID_AUTO_WHITE_BALANCE},
    };
    const int announced = announced_as_offered(bits, kMapped);
    EXPECT_GE(announced, 2) << "brightness and contrast at least";
}

TEST_F(Usb_Sysfs_Test, CameraTerminalAnnouncesExactlyTheControlsTheNodeOffers) {
    const std::vector<uint8_t> ct = control_descriptor(0x02);
    ASSERT_GE(ct.size(), 15u);
    ASSERT_EQ(ct[4] | ct[5] << 8, 0x0201) << "a camera terminal";
    const uint8_t size = ct[14];
    ASSERT_EQ(ct.size(), 15u + size);
    uint32_t bits = 0;
    for (uint8_t i = 0; i < size; ++i) bits |= static_cast<uint32_t>(ct[15 + i]) << (8 * i);
    // UVC 1.1 bmControls bits of the camera terminal and the controls uvcvideo maps them to.
    const std::vector<Mapped_Bit> kMapped = {
        {1, V4L2_CID_EXPOSURE_AUTO},  {2, V4L2_CID_EXPOSURE_AUTO_PRIORITY}, {3, V4L2_CID_EXPOSURE_ABSOLUTE},
        {5, V4L2_CID_FOCUS_ABSOLUTE}, {9, V4L2_CID_ZOOM_ABSOLUTE},          {17, V4L2_CID_FOCUS_AUTO},
    };
    const int announced = announced_as_offered(bits, kMapped);
    EXPECT_EQ(announced, 3) << "the exposure controls";
}

}  // namespace
