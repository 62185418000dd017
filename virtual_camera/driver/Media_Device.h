// SPDX-License-Identifier: LicenseRef-zelkora
// The media controller device uvcvideo registers for a camera (/dev/mediaN): the device
// information and the graph of the camera's UVC entities ending in its video nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/Caller_Context.h"

namespace vcam {

// The character device major of media nodes (dynamic in the kernel; one fixed number here).
constexpr unsigned kMediaMajor = 237;

struct Media_Description {
    std::string model;         // the camera's card name
    std::string serial;        // the USB serial number
    std::string bus_info;      // as VIDIOC_QUERYCAP gives it: v4l2-compliance matches the two
    uint32_t hw_revision = 0;  // the USB bcdDevice
    unsigned video_minor = 0;  // the capture node's video4linux minor
    bool has_metadata = false;
    unsigned metadata_minor = 0;
    // The UVC entities from the camera terminal to the last unit before the streaming output,
    // in chain order: "Input 1", "Processing 2", "Extension 3", ... as uvcvideo names them.
    struct Unit {
        std::string name;
        uint32_t function;  // MEDIA_ENT_F_*
    };
    std::vector<Unit> chain;
};

class Media_Device {
public:
    explicit Media_Device(const Media_Description& description);
    // A media controller ioctl: 0, or -1 with errno set (ENOTTY for unknown ones).
    int ioctl(unsigned long request, void* arg, const Caller_Context& caller) const;

private:
    struct Entity {
        uint32_t id;
        std::string name;
        uint32_t function;
        uint32_t flags;
        bool devnode;
        unsigned minor;
        std::vector<uint32_t> pads;  // pad ids, by index
    };
    struct Interface {
        uint32_t id;
        unsigned minor;
    };
    struct Pad {
        uint32_t id, entity, flags, index;
    };
    struct Link {
        uint32_t id, source, sink, flags;  // pad ids, or interface and entity ids for interface links
    };

    uint32_t next_id(uint32_t type) { return type << 24 | ++last_id_; }
    uint32_t add_entity(const std::string& name, uint32_t function, uint32_t flags, bool devnode,
                        unsigned minor);
    uint32_t add_pad(uint32_t entity, uint32_t flags);
    const Entity* entity(uint32_t id) const;
    const Pad* pad(uint32_t id) const;

    int device_info(void* arg, const Caller_Context& caller) const;
    int topology(void* arg, const Caller_Context& caller) const;
    int enum_entities(void* arg, const Caller_Context& caller) const;
    int enum_links(void* arg, const Caller_Context& caller) const;
    int setup_link(void* arg, const Caller_Context& caller) const;

    Media_Description description_;
    uint32_t last_id_ = 0;
    std::vector<Entity> entities_;
    std::vector<Interface> interfaces_;
    std::vector<Pad> pads_;
    std::vector<Link> links_;
};

}  // namespace vcam
