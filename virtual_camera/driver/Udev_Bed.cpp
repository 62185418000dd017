// umockdev testbed of the virtual camera.
#include "driver/Udev_Bed.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <umockdev.h>

#include "driver/Media_Device.h"
#include "model/Camera_Model.h"

namespace vcam {

namespace {
// Gives the part after the last slash, or the whole string if there is none. It serves device
// nodes and syspaths alike: "/dev/video0" gives "video0", and a USB device's syspath ending in
// "/1-2" gives "1-2".
std::string node_name(const std::string& node) {
    auto slash = node.rfind('/');
    return slash == std::string::npos ? node : node.substr(slash + 1);
}
// Takes ownership of a string that umockdev allocated: copies it, then frees it with g_free. Null
// becomes an empty string, which is how a failed device creation reaches the callers that test for
// an empty syspath.
std::string take(gchar* path) {
    std::string s = path ? path : "";
    g_free(path);
    return s;
}
// "81:N" for /dev/videoN: the video4linux major, so that stat shows a character device.
std::string dev_number(const std::string& node) {
    // Digits come from the last path component only, so a number in a directory name does not
    // count: "/dev/video12" gives "81:12". A name without digits gets minor 0.
    std::string digits;
    for (char c : node_name(node))
        if (c >= '0' && c <= '9') digits += c;
    return "81:" + (digits.empty() ? std::string("0") : digits);
}
// The node itself in the testbed's /dev, so that programs that stat it first (v4l2-ctl) find it.
void add_node_file(UMockdevTestbed* testbed, const std::string& node) {
    // Joined as strings because `node` is absolute: the path operator / would drop the testbed
    // root and name the real /dev.
    std::filesystem::path file = take(umockdev_testbed_get_root_dir(testbed)) + node;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Append mode creates the file when it is missing and leaves an existing one as it is.
    FILE* f = fopen(file.c_str(), "a");
    if (f) fclose(f);
}
// The `device` link of a class device to its parent, which umockdev does not make: programs
// find a video node's media device through /sys/dev/char/81:N/device (v4l2-compliance does).
void link_parent(UMockdevTestbed* testbed, const std::string& syspath) {
    std::error_code ec;
    // A relative target is resolved from the directory that holds the link, so ".." is the parent
    // device's directory. An error, such as a link that already exists, is ignored.
    std::filesystem::create_directory_symlink("..", take(umockdev_testbed_get_root_dir(testbed)) + syspath + "/device", ec);
}
// Removes the node file of a testbed device (its uevent's DEVNAME).
void remove_node_file(const std::string& root, const std::string& syspath) {
    // The node's name is known only from this file, so this has to run before umockdev deletes the
    // device's directory.
    FILE* f = fopen((root + syspath + "/uevent").c_str(), "r");
    if (f == nullptr) return;
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        std::string text(line);
        // With a start position of 0, rfind is a prefix test; the 8 characters of "DEVNAME=" are
        // then cut off.
        if (text.rfind("DEVNAME=", 0) != 0) continue;
        text = text.substr(8);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty() && text[0] == '/') std::filesystem::remove(root + text);
    }
    fclose(f);
}
}  // namespace

Udev_Bed::Udev_Bed() : testbed_(umockdev_testbed_new()) {}

void Udev_Bed::clear() { umockdev_testbed_clear(testbed_); }

std::string Udev_Bed::root_dir() const { return take(umockdev_testbed_get_root_dir(testbed_)); }

Udev_Bed::~Udev_Bed() {
    if (testbed_) g_object_unref(testbed_);
}

// Builds the chain USB device, interface, video node, each made with the syspath of the one before
// as its parent.
std::string Udev_Bed::add_usb_video(const Usb_Identity& usb, const std::string& node, const std::string& card,
                                    std::string& video_syspath, const std::string& metadata_node,
                                    std::string* metadata_syspath) {
    // Bus 1 and port "2" give "1-2", and its interface "1-2:1.0". describe_usb and add_usb_media
    // rebuild the interface's path from this pattern, so the three must change together.
    std::string name = std::to_string(usb.busnum) + "-" + usb.port;
    std::string busnum = std::to_string(usb.busnum), devnum = std::to_string(usb.devnum);
    // The variable arguments are two lists of name and value pairs, sysfs attributes and then udev
    // properties. Each list needs its own nullptr at the end, even when it is empty.
    std::string usb_path = take(umockdev_testbed_add_device(
        testbed_, "usb", name.c_str(), nullptr,
        "idVendor", usb.vid.c_str(), "idProduct", usb.pid.c_str(), "bcdDevice", usb.bcd.c_str(),
        "busnum", busnum.c_str(), "devnum", devnum.c_str(), "manufacturer", usb.manufacturer.c_str(),
        "product", usb.product.c_str(), "serial", usb.serial.c_str(), nullptr,
        "DEVTYPE", "usb_device", "BUSNUM", busnum.c_str(), "DEVNUM", devnum.c_str(), nullptr));
    std::string iface = name + ":1.0";
    std::string iface_path = take(umockdev_testbed_add_device(testbed_, "usb", iface.c_str(), usb_path.c_str(),
                                                              "bInterfaceClass", "0e", nullptr,
                                                              "DEVTYPE", "usb_interface", nullptr));
    // Both nodes hang off the same interface and differ in path and index. The device comes first,
    // because link_parent needs its directory to exist.
    auto add_video = [&](const std::string& path, const char* index) {
        std::string syspath = take(umockdev_testbed_add_device(
            testbed_, "video4linux", node_name(path).c_str(), iface_path.c_str(), "name", card.c_str(), "dev",
            dev_number(path).c_str(), "index", index, nullptr, "DEVNAME", path.c_str(), nullptr));
        add_node_file(testbed_, path);
        link_parent(testbed_, syspath);
        return syspath;
    };
    video_syspath = add_video(node, "0");
    // Without both a node name and a place for the result, no second device is made and the
    // caller's string keeps its value.
    if (!metadata_node.empty() && metadata_syspath) *metadata_syspath = add_video(metadata_node, "1");
    return usb_path;
}

namespace {
std::string hex_byte(uint8_t v) {
    char text[3];
    snprintf(text, sizeof(text), "%02x", v);
    return text;
}
}  // namespace

// Call it after add_usb_video: attributes are set only on interfaces that already exist in the
// testbed.
void Udev_Bed::describe_usb(const std::string& usb_syspath, const std::vector<uint8_t>& d) {
    constexpr size_t kDeviceLength = 18;
    // 18 bytes of device descriptor and 9 of configuration header are the least that keeps the
    // fixed indexes below, up to d[17] and config[8], in range.
    if (usb_syspath.empty() || d.size() < kDeviceLength + 9) return;
    std::vector<uint8_t> bytes(d);  // umockdev takes a mutable buffer, and copies it
    umockdev_testbed_set_attribute_binary(testbed_, usb_syspath.c_str(), "descriptors", bytes.data(),
                                          static_cast<gint>(bytes.size()));
    auto set = [&](const std::string& syspath, const char* name, const std::string& value) {
        umockdev_testbed_set_attribute(testbed_, syspath.c_str(), name, value.c_str());
    };
    // Device descriptor fields, then the configuration's (at offset 18), as usbcore prints them.
    char version[8];
    // The version is binary-coded decimal, low byte first: the bytes 00 02 print as " 2.00",
    // padded to two places before the point.
    snprintf(version, sizeof(version), "%2x.%02x", d[3], d[2]);
    set(usb_syspath, "version", version);
    set(usb_syspath, "bDeviceClass", hex_byte(d[4]));
    set(usb_syspath, "bDeviceSubClass", hex_byte(d[5]));
    set(usb_syspath, "bDeviceProtocol", hex_byte(d[6]));
    set(usb_syspath, "bMaxPacketSize0", std::to_string(d[7]));
    set(usb_syspath, "bNumConfigurations", std::to_string(d[17]));
    const uint8_t* config = d.data() + kDeviceLength;
    set(usb_syspath, "bNumInterfaces", std::to_string(config[4]).insert(0, config[4] < 10 ? " " : ""));
    set(usb_syspath, "bConfigurationValue", std::to_string(config[5]));
    set(usb_syspath, "bmAttributes", hex_byte(config[7]));
    set(usb_syspath, "bMaxPower", std::to_string(config[8] * 2) + "mA");
    set(usb_syspath, "speed", "480");
    // Interface descriptors of alternate setting 0, on the interfaces that are in the database.
    const std::string name = node_name(usb_syspath) + ":1.";
    // The configuration's total length is little-endian, 41 02 being 0x0241 or 577 bytes. It is
    // capped by what was passed in, so the walk stays inside the vector.
    const size_t total = std::min<size_t>(d.size() - kDeviceLength, static_cast<size_t>(config[2] | config[3] << 8));
    // Each descriptor starts with its own length, which leads to the next. A length below 2 ends
    // the walk; 0 would otherwise repeat forever.
    for (size_t at = 0; at + 2 <= total && config[at] >= 2; at += config[at]) {
        const uint8_t* i = config + at;
        // Type 0x04 is an interface descriptor, 9 bytes long. Other alternate settings share the
        // interface's directory and would overwrite the values of setting 0.
        if (i[1] != 0x04 || at + 9 > total || i[3] != 0) continue;
        const std::string iface = usb_syspath + "/" + name + std::to_string(i[2]);
        if (!std::filesystem::exists(take(umockdev_testbed_get_root_dir(testbed_)) + iface)) continue;
        set(iface, "bInterfaceNumber", hex_byte(i[2]));
        set(iface, "bAlternateSetting", std::to_string(i[3]).insert(0, " "));
        set(iface, "bNumEndpoints", hex_byte(i[4]));
        set(iface, "bInterfaceClass", hex_byte(i[5]));
        set(iface, "bInterfaceSubClass", hex_byte(i[6]));
        set(iface, "bInterfaceProtocol", hex_byte(i[7]));
    }
}

std::string Udev_Bed::add_usb_media(const std::string& usb_syspath, const std::string& node) {
    if (usb_syspath.empty()) return std::string();  // the USB device could not be made
    const std::string iface_path = usb_syspath + "/" + node_name(usb_syspath) + ":1.0";
    // The minor is what follows "81:" in dev_number's result: "/dev/media1" gives "81:1", and from
    // that "1".
    const std::string dev = std::to_string(kMediaMajor) + ":" + dev_number(node).substr(3);
    std::string syspath = take(umockdev_testbed_add_device(testbed_, "media", node_name(node).c_str(),
                                                           iface_path.c_str(), "dev", dev.c_str(), nullptr,
                                                           "DEVNAME", node.c_str(), nullptr));
    add_node_file(testbed_, node);
    link_parent(testbed_, syspath);
    return syspath;
}

// With no parent device there is no `device` link to make, unlike for the USB nodes.
std::string Udev_Bed::add_plain_video(const std::string& node, const std::string& card) {
    std::string syspath = take(umockdev_testbed_add_device(testbed_, "video4linux", node_name(node).c_str(),
                                                           nullptr, "name", card.c_str(), "dev",
                                                           dev_number(node).c_str(), nullptr, "DEVNAME",
                                                           node.c_str(), nullptr));
    add_node_file(testbed_, node);
    return syspath;
}

void Udev_Bed::remove(const std::string& syspath) {
    // An empty path would make the walk below start at the testbed's root and collect every device
    // in it.
    if (syspath.empty()) return;
    // umockdev drops a device's own links but not its children's, whose names would clash
    // when the device comes back: remove the children first, deepest first.
    const std::string root = take(umockdev_testbed_get_root_dir(testbed_));
    // Collected first and removed afterwards, so that the directory tree does not change under the
    // iterator.
    std::vector<std::string> children;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root + syspath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A directory with a uevent file is a device. Symlinks are left out because `device` leads
        // back up to the parent.
        if (it->is_directory() && !it->is_symlink() && std::filesystem::exists(it->path() / "uevent"))
            children.push_back(it->path().string().substr(root.size()));
    }
    // A child's path extends its parent's and is therefore longer, so descending length puts
    // ".../1-2:1.0/video0" ahead of ".../1-2:1.0".
    std::sort(children.begin(), children.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& child : children) {
        remove_node_file(root, child);
        umockdev_testbed_remove_device(testbed_, child.c_str());
    }
    remove_node_file(root, syspath);
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

}  // namespace vcam
