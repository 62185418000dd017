// SPDX-License-Identifier: LicenseRef-zelkora
// The faked sysfs/udev database (umockdev testbed) that the real libudev reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vcam {

struct Usb_Identity;

class Udev_Bed {
public:
    Udev_Bed();
    ~Udev_Bed();
    Udev_Bed(const Udev_Bed&) = delete;
    Udev_Bed& operator=(const Udev_Bed&) = delete;

    // A USB device with a video4linux child whose node is `node` (/dev/videoN) and, when
    // `metadata_node` is not empty, a second one for the metadata node (sysfs "index" 0 and 1).
    // Returns the USB device's syspath; the children's land in `video_syspath` and `metadata_syspath`.
    // The USB device hangs from its bus's root hub (made with the first device on the bus), has
    // both interfaces of the video function, a usbfs node /dev/bus/usb/BBB/DDD that reads as its
    // `descriptors`, and udev's properties and /dev/v4l links on its nodes.
    std::string add_usb_video(const Usb_Identity& usb, const std::string& node, const std::string& card,
                              std::string& video_syspath, const std::string& metadata_node = std::string(),
                              std::string* metadata_syspath = nullptr,
                              const std::vector<uint8_t>& descriptors = std::vector<uint8_t>());
    // The USB device's descriptors as Linux shows them: the binary `descriptors` attribute
    // (device descriptor, then the configuration) and the attributes the kernel derives from
    // them, on the device and on its interfaces.
    void describe_usb(const std::string& usb_syspath, const std::vector<uint8_t>& descriptors);
    // The media controller device (/dev/mediaN, subsystem "media") of the USB device at
    // `usb_syspath`, a child of its video interface as uvcvideo registers it.
    std::string add_usb_media(const std::string& usb_syspath, const std::string& node);
    // A video4linux device without USB parent.
    std::string add_plain_video(const std::string& node, const std::string& card);
    void remove(const std::string& syspath);
    // Removes every device; the testbed itself stays (destroying one costs about 100 ms).
    void clear();
    // The testbed's directory (UMOCKDEV_DIR of the programs that read this database).
    std::string root_dir() const;

private:
    using Properties = std::vector<std::pair<std::string, std::string>>;
    char* add(const char* subsystem, const std::string& name, const std::string& parent,
              const Properties& attributes, const Properties& properties);
    std::string root_hub(int busnum);
    void link_driver(const std::string& syspath, const std::string& bus, const std::string& driver);
    void add_usbfs_node(const std::string& syspath, int busnum, int devnum,
                        const std::vector<uint8_t>& descriptors);
    void add_node_link(const std::string& link, const std::string& target);
    void add_firmware_node(const std::string& syspath, const std::string& acpi_path);
    static Properties usb_device_uevent(int busnum, int devnum, const std::string& product_text,
                                        const std::string& type_text);

    UMockdevTestbed* testbed_ = nullptr;
    std::map<int, std::string> root_hubs_;  // syspath of each bus's root hub
    std::string host_controller_;
    std::map<std::string, std::string> databases_;  // udevd's database entry of each syspath
    int firmware_nodes_ = 0;
};

}  // namespace vcam
