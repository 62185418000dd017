// SPDX-License-Identifier: LicenseRef-zelkora
// The udev database of the virtual camera as udevd's rules and builtins would make it, read
// through the real libudev, and the USB view of a real bus: root hub, both interfaces, usbfs
// nodes, and a new address after a restart.
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words of a property (DEVLINKS), in no order: libudev keeps the links as a set, as udevd does.
std::multiset<std::string> words(const std::string& text) {
    std::multiset<std::string> found;
    std::istringstream in(text);
    for (std::string word; in >> word;) found.insert(word);
    return found;
}

// Every property of the device with this device number, as libudev gives them.
std::map<std::string, std::string> properties_of(char type, dev_t number) {
    std::map<std::string, std::string> found;
    struct udev* udev = udev_new();
    struct udev_device* device = udev_device_new_from_devnum(udev, type, number);
    if (device != nullptr) {
        for (auto* entry = udev_device_get_properties_list_entry(device); entry;
             entry = udev_list_entry_get_next(entry))
            found[udev_list_entry_get_name(entry)] = udev_list_entry_get_value(entry);
        udev_device_unref(device);
    }
    udev_unref(udev);
    return found;
}

class Udev_Database_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"node", "/dev/video0"},
                    {"usb",
                     {{"vid", "1BCF"},
                      {"pid", "2c99"},
                      {"bcd", "0105"},
                      {"port", "1"},
                      {"devnum", 4},
                      {"manufacturer", "Acme  Vision "},
                      {"product", "Cam 2000 (HD)"},
                      {"serial", "SN-01"}}}});
        add_camera({{"node", "/dev/video2"}, {"usb", {{"port", "2"}, {"devnum", 7}}}});
    }
};

TEST_F(Udev_Database_Test, VideoNodeHasWhatV4lIdUsbIdAndPathIdGiveIt) {
    auto p = properties_of('c', makedev(81, 0));
    const std::map<std::string, std::string> expected = {
        {"MAJOR", "81"},
        {"MINOR", "0"},
        {"DEVNAME", "/dev/video0"},
        {"SUBSYSTEM", "video4linux"},
        {"ID_V4L_VERSION", "2"},
        {"ID_V4L_PRODUCT", "Cam 2000 (HD)"},
        {"ID_V4L_CAPABILITIES", ":capture:"},
        {"ID_VENDOR", "Acme_Vision"},
        {"ID_VENDOR_ENC", "Acme\\x20\\x20Vision\\x20"},
        {"ID_VENDOR_ID", "1bcf"},
        {"ID_MODEL", "Cam_2000__HD_"},
        {"ID_MODEL_ENC", "Cam\\x202000\\x20\\x28HD\\x29"},
        {"ID_MODEL_ID", "2c99"},
        {"ID_REVISION", "0105"},
        {"ID_SERIAL", "Acme_Vision_Cam_2000__HD__SN-01"},
        {"ID_SERIAL_SHORT", "SN-01"},
        {"ID_TYPE", "video"},
        {"ID_BUS", "usb"},
        {"ID_USB_INTERFACES", ":0e0100:0e0200:"},
        {"ID_USB_INTERFACE_NUM", "00"},
        {"ID_USB_DRIVER", "uvcvideo"},
        {"ID_USB_SERIAL", "Acme_Vision_Cam_2000__HD__SN-01"},
        {"ID_USB_VENDOR_ID", "1bcf"},
        {"ID_PATH", "pci-0000:00:14.0-usb-0:1:1.0"},
        {"ID_PATH_TAG", "pci-0000_00_14_0-usb-0_1_1_0"},
        {"DEVLINKS",
         "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0 "
         "/dev/v4l/by-id/usb-Acme_Vision_Cam_2000__HD__SN-01-video-index0"},
    };
    for (const auto& [name, value] : expected) {
        if (name == "DEVLINKS")
            EXPECT_EQ(words(p[name]), words(value)) << p[name];
        else
            EXPECT_EQ(p[name], value) << name;
    }
    EXPECT_EQ(p.count("ID_INTERFACES"), 0u) << "usb_id sets only the ID_USB_ form";
}

TEST_F(Udev_Database_Test, MetadataNodeCapturesNoVideoAndIsIndexOne) {
    auto p = properties_of('c', makedev(81, 1));
    EXPECT_EQ(p["DEVNAME"], "/dev/video1");
    EXPECT_EQ(p["ID_V4L_CAPABILITIES"], ":");
    EXPECT_EQ(words(p["DEVLINKS"]), words("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index1 "
                                          "/dev/v4l/by-id/usb-Acme_Vision_Cam_2000__HD__SN-01-video-index1"))
        << p["DEVLINKS"];
    auto second = properties_of('c', makedev(81, 2));
    EXPECT_EQ(second["ID_SERIAL"], "Zelkora_Virtual_Virtual_Camera_VCAM0001");
    EXPECT_EQ(second["ID_PATH"], "pci-0000:00:14.0-usb-0:2:1.0");
}

TEST_F(Udev_Database_Test, UsbDeviceHasItsUeventAndUsbId) {
    auto p = properties_of('c', makedev(189, 3));  // bus 1, address 4
    EXPECT_EQ(p["DEVNAME"], "/dev/bus/usb/001/004");
    EXPECT_EQ(p["DEVTYPE"], "usb_device");
    EXPECT_EQ(p["PRODUCT"], "1bcf/2c99/105");
    EXPECT_EQ(p["TYPE"], "239/2/1");
    EXPECT_EQ(p["BUSNUM"], "001");
    EXPECT_EQ(p["DEVNUM"], "004");
    EXPECT_EQ(p["ID_SERIAL"], "Acme_Vision_Cam_2000__HD__SN-01");
    EXPECT_EQ(p["ID_USB_INTERFACES"], ":0e0100:0e0200:");
    EXPECT_EQ(p.count("ID_USB_INTERFACE_NUM"), 0u);
}

TEST_F(Udev_Database_Test, DriverLinksNameTheDriversOfARealBus) {
    const std::string camera = "/sys/bus/usb/devices/1-1/";
    EXPECT_EQ(std::filesystem::canonical(camera + "1-1:1.0/driver").filename(), "uvcvideo");
    EXPECT_EQ(std::filesystem::canonical(camera + "1-1:1.1/driver").filename(), "uvcvideo");
    EXPECT_EQ(std::filesystem::canonical(camera + "driver").filename(), "usb");
    EXPECT_EQ(std::filesystem::canonical("/sys/bus/usb/devices/1-0:1.0/driver").filename(), "hub");
}

TEST_F(Udev_Database_Test, ByIdAndByPathLinksOpenTheCamera) {
    const char* links[] = {"/dev/v4l/by-id/usb-Acme_Vision_Cam_2000__HD__SN-01-video-index0",
                           "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"};
    for (const char* link : links) {
        const int fd = open(link, O_RDWR);
        ASSERT_GE(fd, 0) << link;
        v4l2_capability cap{};
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0) << link;
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), "Cam 2000 (HD)") << link;
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), "usb-0000:00:14.0-1") << link;
        close(fd);
        struct stat st {};
        ASSERT_EQ(stat(link, &st), 0) << link;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << link;
        EXPECT_EQ(st.st_rdev, makedev(81, 0)) << link;
        char* real = realpath(link, nullptr);
        ASSERT_NE(real, nullptr) << link;
        EXPECT_STREQ(real, "/dev/video0");
        free(real);
    }
    const int second =
        open("/dev/v4l/by-id/usb-Zelkora_Virtual_Virtual_Camera_VCAM0001-video-index0", O_RDWR);
    ASSERT_GE(second, 0);
    v4l2_capability cap{};
    EXPECT_EQ(ioctl(second, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), "usb-0000:00:14.0-2");
    close(second);
}

TEST_F(Udev_Database_Test, RootHubAndBothInterfacesAreThere) {
    auto attribute = [](const std::string& path) { return file_text(path); };
    const std::string hub = "/sys/bus/usb/devices/usb1/";
    EXPECT_EQ(attribute(hub + "idVendor"), "1d6b\n");
    EXPECT_EQ(attribute(hub + "idProduct"), "0002\n");
    EXPECT_EQ(attribute(hub + "devnum"), "1\n");
    EXPECT_EQ(attribute(hub + "bDeviceClass"), "09\n");
    EXPECT_EQ(attribute("/sys/bus/usb/devices/1-0:1.0/bInterfaceClass"), "09\n");
    const std::string camera = "/sys/bus/usb/devices/1-1/";
    EXPECT_EQ(attribute(camera + "busnum"), "1\n");
    EXPECT_EQ(attribute(camera + "devnum"), "4\n");
    EXPECT_EQ(attribute(camera + "configuration"), "\n");
    EXPECT_EQ(attribute(camera + "product"), "Cam 2000 (HD)\n");
    EXPECT_EQ(attribute(camera + "1-1:1.1/bInterfaceNumber"), "01\n");
    EXPECT_EQ(attribute(camera + "1-1:1.1/bInterfaceSubClass"), "02\n") << "video streaming";
    EXPECT_EQ(attribute(camera + "1-1:1.1/bNumEndpoints"), "01\n");
    // The camera's device hangs from the root hub: its parent folder is the hub's.
    EXPECT_EQ(std::filesystem::canonical(camera).parent_path(), std::filesystem::canonical(hub));
}

// The node's file itself (opened in the program, it goes through umockdev's usbfs emulation;
// the launcher's tests read it so).
std::string usbfs_path(const std::string& node) { return vcam::World::instance().udev_root() + node; }
std::vector<uint8_t> usbfs_file(const std::string& node) { return read_bytes(usbfs_path(node)); }

TEST_F(Udev_Database_Test, UsbfsNodeReadsAsTheDescriptors) {
    const std::vector<uint8_t> descriptors = read_bytes("/sys/bus/usb/devices/1-1/descriptors");
    ASSERT_GE(descriptors.size(), 18u);
    EXPECT_EQ(usbfs_file("/dev/bus/usb/001/004"), descriptors);
    const std::vector<uint8_t> hub = usbfs_file("/dev/bus/usb/001/001");
    ASSERT_EQ(hub.size(), 18u + 25u);
    EXPECT_EQ(std::vector<uint8_t>(hub.begin(), hub.begin() + 4),
              (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02}));
    EXPECT_EQ(usbfs_file("/dev/bus/usb/001/007"), read_bytes("/sys/bus/usb/devices/1-2/descriptors"));
}

TEST_F(Udev_Database_Test, ARestartedCameraComesBackAtTheNextAddress) {
    world().unplug(0);
    EXPECT_FALSE(std::filesystem::exists("/dev/bus/usb/001/004"));
    EXPECT_FALSE(std::filesystem::exists("/dev/v4l/by-id/usb-Acme_Vision_Cam_2000__HD__SN-01-video-index0"));
    EXPECT_TRUE(std::filesystem::exists("/dev/bus/usb/001/001")) << "the root hub stays";
    world().replug(0);
    EXPECT_EQ(file_text("/sys/bus/usb/devices/1-1/devnum"), "5\n");
    EXPECT_TRUE(std::filesystem::exists("/dev/bus/usb/001/005"));
    EXPECT_FALSE(std::filesystem::exists("/dev/bus/usb/001/004"));
    EXPECT_EQ(properties_of('c', makedev(189, 4))["DEVNAME"], "/dev/bus/usb/001/005");
    // The port path stays; the by-id name follows what the camera now says it is.
    const int fd = open("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", O_RDWR);
    EXPECT_GE(fd, 0) << "the same path after the restart";
    if (fd >= 0) close(fd);
}

TEST_F(Udev_Database_Test, TheAddressAfter127IsTwo) {
    add_camera({{"node", "/dev/video4"}, {"usb", {{"port", "3"}, {"devnum", 127}}}});
    world().unplug(2);
    world().replug(2);
    EXPECT_EQ(file_text("/sys/bus/usb/devices/1-3/devnum"), "2\n");
    EXPECT_TRUE(std::filesystem::exists(usbfs_path("/dev/bus/usb/001/002")));
}

TEST_F(Udev_Database_Test, AnAddressInUseOnTheBusIsSkipped) {
    // Cameras at 4 and 7 on bus 1: the one at 6 comes back at 8, then the one at 3 at 5, then 6.
    add_camera({{"node", "/dev/video4"}, {"usb", {{"port", "3"}, {"devnum", 6}}}});
    add_camera({{"node", "/dev/video6"}, {"usb", {{"port", "4"}, {"devnum", 3}}}});
    const std::pair<int, const char*> restarts[] = {{2, "1-3"}, {3, "1-4"}, {3, "1-4"}};
    const char* expected[] = {"8\n", "5\n", "6\n"};
    for (size_t i = 0; i < 3; ++i) {
        world().unplug(restarts[i].first);
        world().replug(restarts[i].first);
        EXPECT_EQ(file_text(std::string("/sys/bus/usb/devices/") + restarts[i].second + "/devnum"),
                  expected[i])
            << i;
    }
    // A camera on another bus does not hold an address of this one.
    add_camera({{"node", "/dev/video8"}, {"usb", {{"busnum", 2}, {"port", "1"}, {"devnum", 7}}}});
    world().unplug(4);
    world().replug(4);
    EXPECT_EQ(file_text("/sys/bus/usb/devices/2-1/devnum"), "8\n");
}

}  // namespace

namespace {

// A camera named at the number another camera's metadata node had moves that node on: the
// database follows, with no entry or link of the old place left behind.
TEST_F(Vcam_Test, ANodeNamedAtAMetadataNumberMovesItInTheDatabase) {
    add_camera({{"node", "/dev/video0"}, {"usb", {{"busnum", 1}, {"port", "1"}, {"serial", "A1"}}}});
    add_camera({{"node", "/dev/video1"}, {"usb", {{"busnum", 2}, {"port", "3"}, {"serial", "B2"}}}});
    EXPECT_EQ(properties_of('c', makedev(81, 1))["ID_SERIAL_SHORT"], "B2");
    EXPECT_EQ(properties_of('c', makedev(81, 1))["ID_V4L_CAPABILITIES"], ":capture:");
    EXPECT_EQ(properties_of('c', makedev(81, 2))["ID_SERIAL_SHORT"], "A1");
    EXPECT_EQ(properties_of('c', makedev(81, 2))["ID_V4L_CAPABILITIES"], ":");
    EXPECT_EQ(std::filesystem::read_symlink(
                  world().udev_root() + "/dev/v4l/by-id/usb-Zelkora_Virtual_Virtual_Camera_A1-video-index1"),
              "../../video2");
}

}  // namespace
