// SPDX-License-Identifier: LicenseRef-zelkora
// Which video node is camera N of the capture face.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <libudev.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Capture_Internal.h"
#include "base/C_Handle.h"

namespace zelkora_capture {

namespace {

const char kNodePrefix[] = "/dev/video";

// The number N of a "/dev/videoN" path, or -1 for any other path.
long node_number(const char* path) {
    const size_t prefix = sizeof(kNodePrefix) - 1;
    if (path == nullptr || strncmp(path, kNodePrefix, prefix) != 0 || path[prefix] == '\0') return -1;
    char* end = nullptr;
    long number = strtol(path + prefix, &end, 10);
    return *end == '\0' && number >= 0 ? number : -1;
}

// The video4linux nodes udev knows, in node-number order.
std::vector<long> node_numbers() {
    std::vector<long> numbers;
    zelkora::Udev context(udev_new());
    if (context == nullptr) return numbers;
    zelkora::Udev_Enumerate walk(udev_enumerate_new(context.get()));
    if (walk != nullptr) {
        udev_enumerate_add_match_subsystem(walk.get(), "video4linux");
        udev_enumerate_scan_devices(walk.get());
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(walk.get()); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            zelkora::Udev_Device device(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            if (device == nullptr) continue;
            long number = node_number(udev_device_get_devnode(device.get()));
            if (number >= 0) numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::string node_path(long number) { return kNodePrefix + std::to_string(number); }

}  // namespace

bool is_video_capture_node(const std::string& path) {
    Unique_Fd fd(open(path.c_str(), O_RDWR | O_NONBLOCK));
    if (!fd.valid()) return false;
    v4l2_capability cap{};
    if (ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) return false;
    // `capabilities` describes the whole device (a uvcvideo camera's metadata node carries the
    // camera's video capture there); the node's own are in `device_caps`.
    const uint32_t node_caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (node_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::string camera_node(int32_t CamId) {
    const std::string own = node_path(CamId);
    try {
        if (CamId < 0 || is_video_capture_node(own)) return own;
        int32_t seen = 0;
        for (long number : node_numbers()) {
            const std::string path = node_path(number);
            if (!is_video_capture_node(path)) continue;
            if (seen++ == CamId) return path;
        }
    } catch (...) {
        // Out of memory while listing: no camera can be named.
    }
    return std::string();
}

}  // namespace zelkora_capture
