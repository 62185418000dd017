// SPDX-License-Identifier: LicenseRef-zelkora
// umockdev testbed of the virtual camera.
#include "driver/Udev_Bed.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include <umockdev.h>

#include "driver/Media_Device.h"
#include "driver/Udev_Database.h"
#include "driver/Udev_Properties.h"
#include "model/Camera_Model.h"

namespace vcam {

namespace {
std::string node_name(const std::string& node) {
    auto slash = node.rfind('/');
    return slash == std::string::npos ? node : node.substr(slash + 1);
}
std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}
// ID_SERIAL as the by-id name uses it.
std::string usb_id_value(const Usb_Identity& usb) {
    for (const auto& [name, value] : usb_id_properties(usb, "", -1))
        if (name == "ID_SERIAL") return value;
    return std::string();
}
std::string take(gchar* path) {
    std::string s = path ? path : "";
    g_free(path);
    return s;
}
// "81:N" for /dev/videoN: the video4linux major, so that stat shows a character device.
std::string dev_number(const std::string& node) {
    std::string digits;
    for (char c : node_name(node))
        if (c >= '0' && c <= '9') digits += c;
    return "81:" + (digits.empty() ? std::string("0") : digits);
}
// The node itself in the testbed's /dev, so that programs that stat it first (v4l2-ctl) find it.
void add_node_file(UMockdevTestbed* testbed, const std::string& node) {
    std::filesystem::path file = take(umockdev_testbed_get_root_dir(testbed)) + node;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    FILE* f = fopen(file.c_str(), "a");
    if (f) fclose(f);
}
// The `device` link of a class device to its parent, which umockdev does not make: programs
// find a video node's media device through /sys/dev/char/81:N/device (v4l2-compliance does).
void link_parent(UMockdevTestbed* testbed, const std::string& syspath) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(
        "..", take(umockdev_testbed_get_root_dir(testbed)) + syspath + "/device", ec);
}
// Removes the node file of a testbed device (its uevent's DEVNAME).
void remove_node_file(const std::string& root, const std::string& syspath) {
    FILE* f = fopen((root + syspath + "/uevent").c_str(), "r");
    if (f == nullptr) return;
    char line[512];
    bool usb_device = false;
    std::string minor;
    while (fgets(line, sizeof(line), f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("DEVLINKS=", 0) == 0) {  // the /dev/v4l links go with their node
            std::istringstream links(text.substr(9));
            std::string link;
            std::error_code ec;
            while (links >> link)
                if (link.rfind("/dev/", 0) == 0) std::filesystem::remove(root + link, ec);
            continue;
        }
        if (text.rfind("MAJOR=189", 0) == 0) usb_device = true;
        if (text.rfind("MINOR=", 0) == 0) minor = text.substr(6);
        if (text.rfind("DEVNAME=", 0) != 0) continue;
        text = text.substr(8);
        if (!text.empty() && text[0] != '/') text = "/dev/" + text;  // as the kernel writes it
        if (text.rfind("/dev/", 0) == 0 && text.find("..") == std::string::npos)
            std::filesystem::remove(root + text);
    }
    fclose(f);
    std::error_code ec;
    if (usb_device && !minor.empty()) std::filesystem::remove(root + "/sys/dev/char/189:" + minor, ec);
}
}  // namespace

Udev_Bed::Udev_Bed() : testbed_(umockdev_testbed_new()) {}

void Udev_Bed::clear() {
    umockdev_testbed_clear(testbed_);
    root_hubs_.clear();
    host_controller_.clear();
    // umockdev leaves what it did not make itself: the usbfs nodes, links and driver folders.
    const std::string root = root_dir();
    std::error_code ec;
    databases_.clear();
    firmware_nodes_ = 0;
    for (const char* made : {"/dev/bus", "/dev/v4l", "/sys/bus/usb/drivers", "/sys/bus/pci/drivers", "/run",
                             "/sys/devices/LNXSYSTM:00", "/sys/devices/pci0000:00"})
        std::filesystem::remove_all(root + made, ec);
    for (auto it = std::filesystem::directory_iterator(root + "/sys/dev/char", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("189:", 0) == 0) std::filesystem::remove(it->path(), ec);
}

std::string Udev_Bed::root_dir() const { return take(umockdev_testbed_get_root_dir(testbed_)); }

Udev_Bed::~Udev_Bed() {
    if (testbed_) g_object_unref(testbed_);
}

namespace {

constexpr int kUsbDeviceMajor = 189;
// The host controller every bus of the virtual camera hangs from (the default V4L2 bus text's).
constexpr const char* kHostController = "0000:00:14.0";
constexpr const char* kPciRootBus = "/sys/devices/pci0000:00";

// A NULL-terminated name, value, name, value... list as umockdev takes it.
class Pairs {
public:
    explicit Pairs(const Properties& pairs) {
        for (const auto& [name, value] : pairs) {
            texts_.push_back(name);
            texts_.push_back(value);
        }
        for (std::string& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    gchar** get() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<gchar*> pointers_;
};

std::string three_digits(int number) {
    char text[8];
    snprintf(text, sizeof(text), "%03d", number);
    return text;
}

// usbcore's device number of a USB device: major 189, 128 minors a bus.
std::string usb_device_number(int busnum, int devnum) {
    return std::to_string(kUsbDeviceMajor) + ":" + std::to_string((busnum - 1) * 128 + devnum - 1);
}

// ID_USB_INTERFACES: class, subclass and protocol of each interface, each once.
std::string packed_interfaces(const std::vector<uint8_t>& d) {
    std::string packed;
    for (size_t at = 18; at + 9 <= d.size() && d[at] >= 2; at += d[at]) {
        if (d[at + 1] != 0x04) continue;
        char entry[8];
        snprintf(entry, sizeof(entry), ":%02x%02x%02x", d[at + 5], d[at + 6], d[at + 7]);
        if (packed.find(entry) == std::string::npos) packed += entry;
    }
    return packed.empty() ? ":0e0100:" : packed + ":";
}

}  // namespace

gchar* Udev_Bed::add(const char* subsystem, const std::string& name, const std::string& parent,
                     const Properties& attributes, const Properties& properties) {
    // sysfs ends every text attribute with a newline (lsusb drops the last character read);
    // `dev` stays bare: umockdev reads it back to find the /sys/dev link it made.
    Properties lines;
    for (const auto& [attribute, value] : attributes)
        lines.emplace_back(attribute, attribute == "dev" ? value : value + "\n");
    Pairs a(lines), p(properties);
    gchar* syspath = umockdev_testbed_add_devicev(
        testbed_, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(), a.get(), p.get());
    if (syspath != nullptr) {
        const std::string entry = write_udev_database(root_dir(), syspath, subsystem, properties);
        if (!entry.empty()) databases_[syspath] = entry;
    }
    return syspath;
}

// The ACPI companion (`firmware_node`) of a device, as the firmware of a PC describes its
// host controller, root hub and ports: programs name a camera after the first device above it
// that the firmware describes (libcamera does).
void Udev_Bed::add_firmware_node(const std::string& syspath, const std::string& acpi_path) {
    const std::string root = root_dir();
    const std::filesystem::path node =
        root + "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:" + std::to_string(firmware_nodes_++);
    std::error_code ec;
    std::filesystem::create_directories(node, ec);
    FILE* f = fopen((node / "path").c_str(), "w");
    if (f == nullptr) return;
    fprintf(f, "%s\n", acpi_path.c_str());
    fclose(f);
    const std::filesystem::path link = root + syspath + "/firmware_node";
    std::filesystem::remove(link, ec);
    std::filesystem::create_directory_symlink(std::filesystem::relative(node, link.parent_path(), ec), link,
                                              ec);
}

// The `driver` link of a device to its driver's directory, as the driver core makes it.
void Udev_Bed::link_driver(const std::string& syspath, const std::string& bus, const std::string& driver) {
    const std::string root = root_dir();
    const std::filesystem::path dir = root + "/sys/bus/" + bus + "/drivers/" + driver;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path link = root + syspath + "/driver";
    std::filesystem::create_directory_symlink(std::filesystem::relative(dir, link.parent_path(), ec), link,
                                              ec);
}

// The usbfs node /dev/bus/usb/BBB/DDD: what reading it gives is what usbfs gives, the
// descriptors.
void Udev_Bed::add_usbfs_node(const std::string& syspath, int busnum, int devnum,
                              const std::vector<uint8_t>& descriptors) {
    // The device number is in the uevent and in /sys/dev/char, made by hand: a `dev` attribute
    // would make umockdev take the node for a device of its own whose reads need an ioctl handler.
    const std::string root = root_dir(), number = usb_device_number(busnum, devnum);
    std::error_code ec;
    std::filesystem::create_directories(root + "/sys/dev/char", ec);
    std::filesystem::create_directory_symlink(
        std::filesystem::relative(root + syspath, root + "/sys/dev/char", ec),
        root + "/sys/dev/char/" + number, ec);
    std::filesystem::path file = root + "/dev/bus/usb/" + three_digits(busnum) + "/" + three_digits(devnum);
    std::filesystem::create_directories(file.parent_path(), ec);
    FILE* f = fopen(file.c_str(), "wb");
    if (f == nullptr) return;
    if (!descriptors.empty()) fwrite(descriptors.data(), 1, descriptors.size(), f);
    fclose(f);
}

Properties Udev_Bed::usb_device_uevent(int busnum, int devnum, const std::string& product_text,
                                       const std::string& type_text) {
    const std::string bus = three_digits(busnum), dev = three_digits(devnum);
    return {{"MAJOR", std::to_string(kUsbDeviceMajor)},
            {"MINOR", std::to_string((busnum - 1) * 128 + devnum - 1)},
            {"DEVNAME", "/dev/bus/usb/" + bus + "/" + dev},
            {"DEVTYPE", "usb_device"},
            {"DRIVER", "usb"},
            {"PRODUCT", product_text},
            {"TYPE", type_text},
            {"BUSNUM", bus},
            {"DEVNUM", dev}};
}

std::string Udev_Bed::root_hub(int busnum) {
    auto found = root_hubs_.find(busnum);
    if (found != root_hubs_.end()) return found->second;
    if (host_controller_.empty()) {
        // The PCI root bus the controller sits on, described by the firmware as on a PC.
        std::error_code ec;
        std::filesystem::create_directories(root_dir() + kPciRootBus, ec);
        add_firmware_node(kPciRootBus, "\\_SB_.PCI0");
        host_controller_ = take(add("pci", kHostController, kPciRootBus,
                                    {{"vendor", "0x8086"}, {"device", "0xa36d"}, {"class", "0x0c0330"}},
                                    {{"DRIVER", "xhci_hcd"},
                                     {"PCI_CLASS", "C0330"},
                                     {"PCI_ID", "8086:A36D"},
                                     {"PCI_SLOT_NAME", kHostController}}));
        link_driver(host_controller_, "pci", "xhci_hcd");
        if (!host_controller_.empty()) add_firmware_node(host_controller_, "\\_SB_.PCI0.XHC_");
    }
    // Linux's root hub: device descriptor, then a configuration with the hub interface and
    // its status endpoint; bcdDevice is the kernel's version (6.1).
    const std::vector<uint8_t> descriptors = {
        0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0x6b, 0x1d, 0x02, 0x00, 0x01, 0x06, 0x03,
        0x02, 0x01, 0x01, 0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xe0, 0x00, 0x09, 0x04, 0x00,
        0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c};
    const std::string name = "usb" + std::to_string(busnum), bus = std::to_string(busnum);
    std::string path = take(add("usb", name, host_controller_,
                                {{"idVendor", "1d6b"},
                                 {"idProduct", "0002"},
                                 {"bcdDevice", "0601"},
                                 {"busnum", bus},
                                 {"devnum", "1"},
                                 {"devpath", "0"},
                                 {"manufacturer", "Linux 6.1.0 xhci-hcd"},
                                 {"product", "xHCI Host Controller"},
                                 {"serial", kHostController},
                                 {"maxchild", "4"},
                                 {"speed", "480"},
                                 {"rx_lanes", "1"},
                                 {"tx_lanes", "1"},
                                 {"authorized", "1"},
                                 {"removable", "unknown"}},
                                usb_device_uevent(busnum, 1, "1d6b/2/601", "9/0/1")));
    root_hubs_[busnum] = path;
    if (path.empty()) return path;
    if (busnum == 1) add_firmware_node(path, "\\_SB_.PCI0.XHC_.RHUB");
    describe_usb(path, descriptors);
    add_usbfs_node(path, busnum, 1, descriptors);
    link_driver(path, "usb", "usb");
    const std::string hub = take(add("usb", bus + "-0:1.0", path, {},
                                     {{"DEVTYPE", "usb_interface"},
                                      {"DRIVER", "hub"},
                                      {"PRODUCT", "1d6b/2/601"},
                                      {"TYPE", "9/0/1"},
                                      {"INTERFACE", "9/0/0"},
                                      {"MODALIAS", "usb:v1D6Bp0002d0601dc09dsc00dp01ic09isc00ip00in00"}}));
    describe_usb(path, descriptors);  // now with its interface
    link_driver(hub, "usb", "hub");
    return path;
}

std::string Udev_Bed::add_usb_video(const Usb_Identity& usb, const std::string& node, const std::string& card,
                                    std::string& video_syspath, const std::string& metadata_node,
                                    std::string* metadata_syspath, const std::vector<uint8_t>& descriptors) {
    const std::string name = std::to_string(usb.busnum) + "-" + usb.port;
    const std::string busnum = std::to_string(usb.busnum), devnum = std::to_string(usb.devnum);
    const std::string hub = root_hub(usb.busnum);
    const unsigned bcd = static_cast<unsigned>(strtoul(usb.bcd.c_str(), nullptr, 16));
    char product_text[32], modalias[96];
    snprintf(product_text, sizeof(product_text), "%x/%x/%x",
             static_cast<unsigned>(strtoul(usb.vid.c_str(), nullptr, 16)),
             static_cast<unsigned>(strtoul(usb.pid.c_str(), nullptr, 16)), bcd);
    const std::string type_text = "239/2/1";  // miscellaneous class with interface association
    const std::string interfaces = packed_interfaces(descriptors);
    Properties uevent = usb_device_uevent(usb.busnum, usb.devnum, product_text, type_text);
    for (auto& property : usb_id_properties(usb, interfaces, -1)) uevent.push_back(property);
    std::string usb_path = take(add("usb", name, hub,
                                    {{"idVendor", usb.vid},
                                     {"idProduct", usb.pid},
                                     {"bcdDevice", usb.bcd},
                                     {"busnum", busnum},
                                     {"devnum", devnum},
                                     {"devpath", usb.port},
                                     {"manufacturer", usb.manufacturer},
                                     {"product", usb.product},
                                     {"serial", usb.serial},
                                     {"authorized", "1"},
                                     {"removable", "removable"},
                                     {"maxchild", "0"},
                                     {"rx_lanes", "1"},
                                     {"tx_lanes", "1"},
                                     {"configuration", ""}},
                                    uevent));
    if (usb_path.empty()) return usb_path;
    // The firmware describes the root hub's own ports (HS01...), not those of hubs behind them.
    if (usb.busnum == 1 && !usb.port.empty() && usb.port.find('.') == std::string::npos &&
        usb.port.size() <= 2) {
        char port[8];
        snprintf(port, sizeof(port), "HS%02d", atoi(usb.port.c_str()));
        add_firmware_node(usb_path, std::string("\\_SB_.PCI0.XHC_.RHUB.") + port);
    }
    link_driver(usb_path, "usb", "usb");
    add_usbfs_node(usb_path, usb.busnum, usb.devnum, descriptors);
    // Both interfaces of the video function, uvcvideo bound to each.
    std::string control_path;
    for (int number : {0, 1}) {
        snprintf(modalias, sizeof(modalias), "usb:v%sp%sd%04Xdc%02Xdsc%02Xdp%02Xic0Eisc%02Xip00in%02X",
                 upper(usb.vid).c_str(), upper(usb.pid).c_str(), bcd, 0xEF, 0x02, 0x01, number + 1, number);
        const std::string iface = take(add("usb", name + ":1." + std::to_string(number), usb_path,
                                           {{"bInterfaceClass", "0e"}, {"authorized", "1"}},
                                           {{"DEVTYPE", "usb_interface"},
                                            {"DRIVER", "uvcvideo"},
                                            {"PRODUCT", product_text},
                                            {"TYPE", type_text},
                                            {"INTERFACE", "14/" + std::to_string(number + 1) + "/0"},
                                            {"MODALIAS", modalias}}));
        link_driver(iface, "usb", "uvcvideo");
        if (number == 0) control_path = iface;
    }
    const std::string id_path = usb_id_path(kHostController, usb.port, 0);
    auto add_video = [&](const std::string& path, const char* index, bool capture) {
        const std::string minor = dev_number(path).substr(3);
        Properties properties = {{"MAJOR", "81"},
                                 {"MINOR", minor},
                                 {"DEVNAME", path},
                                 // v4l_id, then usb_id and path_id as 60-persistent-v4l imports them
                                 {"ID_V4L_VERSION", "2"},
                                 {"ID_V4L_PRODUCT", card},
                                 {"ID_V4L_CAPABILITIES", capture ? ":capture:" : ":"}};
        for (auto& property : usb_id_properties(usb, interfaces, 0)) properties.push_back(property);
        const std::string by_id = "v4l/by-id/usb-" + usb_id_value(usb) + "-video-index" + index;
        const std::string by_path = "v4l/by-path/" + id_path + "-video-index" + index;
        properties.push_back({"ID_PATH", id_path});
        properties.push_back({"ID_PATH_TAG", id_path_tag(id_path)});
        properties.push_back({"DEVLINKS", "/dev/" + by_path + " /dev/" + by_id});
        properties.push_back({"TAGS", ":uaccess:seat:"});
        std::string syspath =
            take(add("video4linux", node_name(path), control_path,
                     {{"name", card}, {"dev", dev_number(path)}, {"index", index}}, properties));
        add_node_file(testbed_, path);
        link_parent(testbed_, syspath);
        for (const std::string& link : {by_id, by_path}) add_node_link(link, node_name(path));
        return syspath;
    };
    video_syspath = add_video(node, "0", true);
    if (!metadata_node.empty() && metadata_syspath) *metadata_syspath = add_video(metadata_node, "1", false);
    if (!descriptors.empty()) describe_usb(usb_path, descriptors);
    return usb_path;
}

// A symbolic link in the testbed's /dev (v4l/by-id/...) to the node `target` of /dev.
void Udev_Bed::add_node_link(const std::string& link, const std::string& target) {
    const std::filesystem::path file = root_dir() + "/dev/" + link;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::remove(file, ec);
    std::string up;
    for (char c : link)
        if (c == '/') up += "../";
    std::filesystem::create_symlink(up + target, file, ec);
}

namespace {
std::string hex_byte(uint8_t v) {
    char text[3];
    snprintf(text, sizeof(text), "%02x", v);
    return text;
}
}  // namespace

void Udev_Bed::describe_usb(const std::string& usb_syspath, const std::vector<uint8_t>& d) {
    constexpr size_t kDeviceLength = 18;
    if (usb_syspath.empty() || d.size() < kDeviceLength + 9) return;
    std::vector<uint8_t> bytes(d);  // umockdev takes a mutable buffer, and copies it
    umockdev_testbed_set_attribute_binary(testbed_, usb_syspath.c_str(), "descriptors", bytes.data(),
                                          static_cast<gint>(bytes.size()));
    auto set = [&](const std::string& syspath, const char* name, const std::string& value) {
        umockdev_testbed_set_attribute(testbed_, syspath.c_str(), name, (value + "\n").c_str());
    };
    // Device descriptor fields, then the configuration's (at offset 18), as usbcore prints them.
    char version[8];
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
    // Interfaces are named after the device's port path ("1-1:1.0"), a root hub's "1-0:1.0".
    const std::string device = node_name(usb_syspath);
    const std::string name = (device.rfind("usb", 0) == 0 ? device.substr(3) + "-0" : device) + ":1.";
    const size_t total =
        std::min<size_t>(d.size() - kDeviceLength, static_cast<size_t>(config[2] | config[3] << 8));
    for (size_t at = 0; at + 2 <= total && config[at] >= 2; at += config[at]) {
        const uint8_t* i = config + at;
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
    const std::string dev = std::to_string(kMediaMajor) + ":" + dev_number(node).substr(3);
    std::string syspath = take(add(
        "media", node_name(node), iface_path, {{"dev", dev}},
        {{"MAJOR", std::to_string(kMediaMajor)}, {"MINOR", dev_number(node).substr(3)}, {"DEVNAME", node}}));
    add_node_file(testbed_, node);
    link_parent(testbed_, syspath);
    return syspath;
}

std::string Udev_Bed::add_plain_video(const std::string& node, const std::string& card) {
    std::string syspath = take(umockdev_testbed_add_device(
        testbed_, "video4linux", node_name(node).c_str(), nullptr, "name", card.c_str(), "dev",
        dev_number(node).c_str(), nullptr, "DEVNAME", node.c_str(), nullptr));
    add_node_file(testbed_, node);
    return syspath;
}

void Udev_Bed::remove(const std::string& syspath) {
    if (syspath.empty()) return;
    // umockdev drops a device's own links but not its children's, whose names would clash
    // when the device comes back: remove the children first, deepest first.
    const std::string root = take(umockdev_testbed_get_root_dir(testbed_));
    std::vector<std::string> children;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root + syspath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory() && !it->is_symlink() && std::filesystem::exists(it->path() / "uevent"))
            children.push_back(it->path().string().substr(root.size()));
    }
    std::sort(children.begin(), children.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (auto it = databases_.begin(); it != databases_.end();) {
        if (it->first == syspath || it->first.rfind(syspath + "/", 0) == 0) {
            std::filesystem::remove(it->second, ec);
            it = databases_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& child : children) {
        remove_node_file(root, child);
        umockdev_testbed_remove_device(testbed_, child.c_str());
    }
    remove_node_file(root, syspath);
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

}  // namespace vcam
