// SPDX-License-Identifier: LicenseRef-zelkora
// Debian's own programs over the virtual camera's udev database and USB view, under the
// launcher: udevadm, GStreamer's device monitor, lsusb, and a /dev/v4l/by-id name in v4l2-ctl
// and in the zelkora tool.
#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Run;
using zelkora_test::Program_Test;

#if defined(__SANITIZE_ADDRESS__)
// Declared here only so that its address can be taken below. The C linkage keeps the name
// unmangled, so it matches the symbol that the sanitizer's runtime exports.
extern "C" void __asan_init();
#endif

// udevadm links libselinux, whose constructor reaches the interposer before a sanitizer's
// runtime is set up unless that runtime is loaded first: under a sanitizer build, the runtime
// this test runs with goes first in udevadm's preload list.
std::string udevadm(const std::string& arguments) {
#if defined(__SANITIZE_ADDRESS__)
    // dladdr finds the loaded object that holds a given address and puts its path into dli_fname.
    // Asking it about a function of the runtime gives the very library this process runs with,
    // with no path written into the test.
    Dl_info where{};
    // dladdr returns 0 when it finds nothing, and the plain command below is then used. The "\\$"
    // reaches the command line as "\$", so a shell reading the double quotes leaves LD_PRELOAD for
    // the inner sh to expand, where the launcher's own list is set. The arguments land inside
    // those double quotes, so they must hold none themselves.
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &where) != 0 && where.dli_fname != nullptr)
        return std::string("sh -c \"LD_PRELOAD=") + where.dli_fname + ":\\$LD_PRELOAD udevadm " + arguments +
               "\"";
#endif
    return "udevadm " + arguments;
}

// Every command of these tests runs in a fresh launcher call over the same two-camera scenario.
// The helpers compare program output as text, so the tests depend on the exact tabs and spaces
// those programs print.
class Udev_Programs_Test : public Program_Test {
protected:
    // The base fixture is set up before write_file is used. Each camera takes two video nodes in
    // the tests below, which is why the second one starts at /dev/video2. The first camera keeps
    // its defaults, which the tests expect to be port 1 and serial VCAM0001.
    void SetUp() override {
        Program_Test::SetUp();
        scenario_file = write_file("two.json", R"({"cameras": [
            {"node": "/dev/video0"},
            {"node": "/dev/video2", "usb": {"port": "2", "serial": "VCAM0002"}}]})");
    }
    Program_Run under_launcher(const std::string& command) { return run(scenario_file, command); }
    // Matches a whole line only: "E: MINOR=1" is not found in "E: MINOR=10". The newline put
    // before the text lets its first line match too, while a last line without a newline at its
    // end does not count.
    static bool has_line(const std::string& text, const std::string& line) {
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }
    // The search goes on one character after the start of a match, not after its end, so
    // overlapping matches count. This matters for patterns with a newline at both ends: in
    // "\nx\nx\n" the two "\nx\n" share the middle newline, and both are found, at 0 and at 2.
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string scenario_file;
};

// Runs udevadm once for each node and looks for the listed lines in any order. Lines that are
// printed but not listed do not fail the test.
TEST_F(Udev_Programs_Test, UdevadmShowsEachNodeAsUdevdWouldHaveMadeIt) {
    struct Node {
        const char* node;
        std::vector<std::string> lines;
    };
    // The port of a camera shows in its path: port 2 gives "usb-0:2:1.0", and ID_PATH_TAG is the
    // same text with ":" and "." turned into "_". On the bus the cameras are devices 002 and 003,
    // after the root hub, which is 001.
    const Node nodes[] = {
        {"/dev/video0",
         {"N: video0", "D: c 81:0", "E: ID_V4L_VERSION=2",
          "E: ID_V4L_CAPABILITIES=:capture:", "E: ID_V4L_PRODUCT=Virtual Camera", "E: ID_VENDOR_ID=1bcf",
          "E: ID_MODEL_ID=2c99", "E: ID_SERIAL=Zelkora_Virtual_Virtual_Camera_VCAM0001",
          "E: ID_PATH=pci-0000:00:14.0-usb-0:1:1.0", "E: ID_USB_DRIVER=uvcvideo", "E: MAJOR=81", "E: MINOR=0",
          // the links come from udevd's database, in the order of libudev's set of them
          "S: v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0",
          "S: v4l/by-id/usb-Zelkora_Virtual_Virtual_Camera_VCAM0001-video-index0"}},
        {"/dev/video1", {"N: video1", "D: c 81:1", "E: ID_V4L_CAPABILITIES=:", "E: MINOR=1"}},
        {"/dev/media0",
         {"N: media0", "U: media", "D: c 237:0", "E: MAJOR=237", "E: MINOR=0", "E: DEVNAME=/dev/media0"}},
        {"/dev/video2",
         {"N: video2", "E: ID_SERIAL=Zelkora_Virtual_Virtual_Camera_VCAM0002", "E: ID_SERIAL_SHORT=VCAM0002",
          "E: ID_PATH=pci-0000:00:14.0-usb-0:2:1.0"}},
        {"/dev/video3",
         {"N: video3", "E: ID_V4L_CAPABILITIES=:", "E: ID_PATH_TAG=pci-0000_00_14_0-usb-0_2_1_0"}},
        {"/sys/bus/usb/devices/1-1",
         {"N: bus/usb/001/002", "T: usb_device", "E: DEVTYPE=usb_device", "E: PRODUCT=1bcf/2c99/100",
          "E: TYPE=239/2/1", "E: BUSNUM=001", "E: DEVNUM=002",
          "E: ID_USB_INTERFACES=:0e0100:0e0200:", "E: ID_SERIAL=Zelkora_Virtual_Virtual_Camera_VCAM0001"}},
        {"/sys/bus/usb/devices/1-2", {"N: bus/usb/001/003", "E: DEVNUM=003"}},
    };
    // The checks in the loop are EXPECTs, so one wrong node does not hide the results of the nodes
    // after it.
    for (const Node& n : nodes) {
        auto r = under_launcher(udevadm(std::string("info ") + n.node));
        EXPECT_EQ(r.status, 0) << n.node << r.err;
        for (const std::string& line : n.lines)
            EXPECT_TRUE(has_line(r.out, line)) << n.node << ": " << line << "\n" << r.out;
        // udevd has seen every device: libudev's enumerations of initialised devices list it
        EXPECT_NE(r.out.find("\nE: USEC_INITIALIZED="), std::string::npos) << n.node << "\n" << r.out;
    }
    auto r = under_launcher(udevadm("info /dev/video0"));
    // The match begins at the newline before the property. A missing property must stop the test
    // here, since npos + 1 wraps round to 0 and the code below would cut out the wrong text.
    const size_t links = r.out.find("\nE: DEVLINKS=");
    ASSERT_NE(links, std::string::npos) << r.out;
    // Cuts out the property without its newlines. With links = 10 and the next newline at 50, this
    // takes 39 characters from 11, so the last one is at 49.
    const std::string line = r.out.substr(links + 1, r.out.find('\n', links + 1) - links - 1);
    // Both links stand on this one line, so each is searched for by itself and their order is left
    // open.
    for (const char* link : {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0",
                             "/dev/v4l/by-id/usb-Zelkora_Virtual_Virtual_Camera_VCAM0001-video-index0"})
        EXPECT_NE(line.find(link), std::string::npos) << link << "\n" << line;
}

TEST_F(Udev_Programs_Test, GstreamerDeviceMonitorListsEachCameraWithItsCaps) {
    auto r = under_launcher("gst-device-monitor-1.0 Video/Source");
    EXPECT_EQ(r.status, 0) << r.err;
    // Four video nodes but two devices: /dev/video1 and /dev/video3, which have no capture
    // capability in the udev data, must not be listed as sources.
    EXPECT_EQ(count(r.out, "Device found:"), 2) << r.out;
    for (const char* line :
         {"\t\tdevice.path = /dev/video0", "\t\tdevice.path = /dev/video2",
          "\t\tdevice.serial = Zelkora_Virtual_Virtual_Camera_VCAM0001",
          "\t\tdevice.serial = Zelkora_Virtual_Virtual_Camera_VCAM0002",
          "\t\tdevice.bus_path = pci-0000:00:14.0-usb-0:1:1.0", "\t\tv4l2.device.driver = uvcvideo"})
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    // uvcvideo answers the crop bounds (CROPCAP): GStreamer gives the pixel aspect ratio.
    EXPECT_EQ(
        count(r.out, "\t        image/jpeg, width=640, height=480, pixel-aspect-ratio=1/1, framerate=30/1\n"),
        2)
        << r.out;
    // The "caps  :" label is part of the pattern, so the YUY2 1920x1080 entry must be the first in
    // each camera's list. Later entries have spaces in place of the label, as in the JPEG pattern
    // above.
    EXPECT_EQ(count(r.out,
                    "\tcaps  : video/x-raw, format=YUY2, width=1920, height=1080, pixel-aspect-ratio=1/1, "
                    "framerate=30/1\n"),
              2)
        << r.out;
}

TEST_F(Udev_Programs_Test, LsusbListsTheRootHubAndBothCameras) {
    auto r = under_launcher("lsusb");
    EXPECT_EQ(r.status, 0) << r.err;
    // The exit status alone would not show a complaint printed along the way, so standard error
    // has to be empty as well.
    EXPECT_EQ(r.err, "");
    // The vendor's name comes from the host's hardware database: only the rest is checked.
    for (const char* start : {"Bus 001 Device 003: ID 1bcf:2c99 ", "Bus 001 Device 002: ID 1bcf:2c99 ",
                              "Bus 001 Device 001: ID 1d6b:0002 "})
        EXPECT_EQ(count("\n" + r.out, std::string("\n") + start), 1) << start << "\n" << r.out;
    EXPECT_EQ(count(r.out, " Virtual Camera\n"), 2) << r.out;
    // One root hub and two cameras make three lines. Since each expected start was found once, a
    // further device, such as one of the host's own, would show up here as a fourth line.
    EXPECT_EQ(count(r.out, "\n"), 3) << r.out;
}

TEST_F(Udev_Programs_Test, LsusbTreeShowsBothInterfacesBoundToUvcvideo) {
    auto r = under_launcher("lsusb -t");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line : {"/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M",
                             "    |__ Port 1: Dev 2, If 0, Class=Video, Driver=uvcvideo, 480M",
                             "    |__ Port 1: Dev 2, If 1, Class=Video, Driver=uvcvideo, 480M",
                             "    |__ Port 2: Dev 3, If 0, Class=Video, Driver=uvcvideo, 480M",
                             "    |__ Port 2: Dev 3, If 1, Class=Video, Driver=uvcvideo, 480M"})
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    // The root hub's line and two interfaces for each of the two cameras: 1 + 2 * 2 = 5.
    EXPECT_EQ(count(r.out, "\n"), 5) << r.out;
}

// Checks selected lines of the long listing by how often they occur. What both cameras share
// counts 2, a serial number counts 1, and the extension units count 4 because each camera has two,
// one for each GUID in the table.
TEST_F(Udev_Programs_Test, LsusbVerboseShowsTheUvcDescriptors) {
    auto r = under_launcher("lsusb -v -d 1bcf:2c99");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line once per camera (the vendor's name after idVendor is the host's hardware database's).
    const std::pair<const char*, int> lines[] = {
        {"  iProduct                2 Virtual Camera", 2},
        {"  iSerial                 3 VCAM0001", 1},
        {"  iSerial                 3 VCAM0002", 1},
        {"      bFunctionClass         14 Video", 2},
        {"      bInterfaceSubClass      1 Video Control", 2},
        {"      bInterfaceSubClass      2 Video Streaming", 2},
        {"        guidExtensionCode         {4b4c455a-524f-0341-8f31-4a6c9d110303}", 2},
        {"        guidExtensionCode         {4b4c455a-524f-0441-8f31-4a6c9d110404}", 2},
        {"        bDescriptorSubtype      6 (EXTENSION_UNIT)", 4},
        {"        bDescriptorSubtype                  6 (FORMAT_MJPEG)", 2},
        {"        wWidth                            928", 2},
        {"        wHeight                           400", 2},
        {"        bEndpointAddress     0x81  EP 1 IN", 2},
        {"          Transfer Type            Bulk", 2},
    };
    for (const auto& [line, times] : lines)
        EXPECT_EQ(count("\n" + r.out, std::string("\n") + line + "\n"), times) << line << "\n" << r.out;
    // No newline ends this pattern, because the vendor's name follows on the same line.
    EXPECT_EQ(count(r.out, "\n  idVendor           0x1bcf"), 2) << r.out;
}

// cmp exits with 0 only when both files have the same bytes and the same length. Device 1-2 is
// number 003 on bus 001, as the udevadm test above expects, so both paths lead to the second
// camera.
TEST_F(Udev_Programs_Test, UsbfsNodeReadsAsTheSysfsDescriptors) {
    auto r = under_launcher("cmp /dev/bus/usb/001/003 /sys/bus/usb/devices/1-2/descriptors");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The link names have to lead to the right camera, not just to one that opens. Each check
// therefore looks at something that differs between the two: the port at the end of the bus info,
// the node or the serial number.
TEST_F(Udev_Programs_Test, AByIdNameWorksInV4l2CtlAndTheTool) {
    const std::string by_id = "/dev/v4l/by-id/usb-Zelkora_Virtual_Virtual_Camera_VCAM0002-video-index0";
    auto ctl = under_launcher("v4l2-ctl -d " + by_id + " --info");
    EXPECT_EQ(ctl.status, 0) << ctl.err;
    EXPECT_TRUE(has_line(ctl.out, "\tBus info         : usb-0000:00:14.0-2")) << ctl.out;
    // The build directory is quoted because its path may hold spaces. The tool is given the link
    // but has to report the node behind it.
    auto tool =
        under_launcher(quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora") + " -d " + by_id + " info");
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_TRUE(has_line(tool.out, "node:         /dev/video2")) << tool.out;
    EXPECT_TRUE(has_line(tool.out, "serial:       VCAM0002")) << tool.out;
    // The by-path name is tried on the other camera, so the expected bus info ends in port 1
    // instead of 2.
    auto by_path =
        under_launcher("v4l2-ctl -d /dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0 --info");
    EXPECT_EQ(by_path.status, 0) << by_path.err;
    EXPECT_TRUE(has_line(by_path.out, "\tBus info         : usb-0000:00:14.0-1")) << by_path.out;
}

}  // namespace
