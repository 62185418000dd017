// SPDX-License-Identifier: LicenseRef-zelkora
// Enumeration of the video4linux nodes through libudev: their USB identity and, for the
// enumerator, one protocol object per recognised camera.
#include "Linux_V4L2_Enum/usb_video_enum.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libudev.h>
#include <linux/videodev2.h>

#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "base/C_Boundary.h"
#include "base/C_Handle.h"
#include "base/Unique_Fd.h"

namespace {

using zelkora::Unique_Fd;

// Copies at most `limit` characters of `src` (which need not be terminated within them) and
// terminates; record texts keep at most 255 characters.
void copy_text(char (&dst)[256], const char* src, size_t limit = sizeof(dst) - 1) {
    size_t n = src ? strnlen(src, limit < sizeof(dst) - 1 ? limit : sizeof(dst) - 1) : 0;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

template <size_t N>
void copy_cap_text(char (&dst)[256], const __u8 (&src)[N]) {
    copy_text(dst, reinterpret_cast<const char*>(src), N);
}

unsigned long long attribute_number(udev_device* dev, const char* name, int base) {
    const char* value = udev_device_get_sysattr_value(dev, name);
    return value ? strtoull(value, nullptr, base) : 0;
}

void copy_attribute(char (&dst)[256], udev_device* dev, const char* name) {
    if (const char* value = udev_device_get_sysattr_value(dev, name)) copy_text(dst, value);
}

// A zero-filled record of one node: the capability texts and, when the node has a USB
// parent, its USB identity and strings.
v4l2_dev_sys_data_t make_record(const char* node, const v4l2_capability& cap, udev_device* dev) {
    v4l2_dev_sys_data_t record;
    memset(&record, 0, sizeof(record));
    copy_text(record.device, node);
    copy_cap_text(record.name, cap.card);
    copy_cap_text(record.driver, cap.driver);
    copy_cap_text(record.location, cap.bus_info);
    record.valid = 1;
    record.current = 0;
    // Borrowed from the child: released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    if (usb == nullptr) return record;
    record.vendor = static_cast<uint32_t>(attribute_number(usb, "idVendor", 16));
    record.product = static_cast<uint32_t>(attribute_number(usb, "idProduct", 16));
    record.busnum = attribute_number(usb, "busnum", 10);
    record.devnum = attribute_number(usb, "devnum", 10);
    copy_text(record.Device_Path, node);
    copy_attribute(record.iManufacturer, usb, "manufacturer");
    copy_attribute(record.iProduct, usb, "product");
    copy_attribute(record.iSerialNumber, usb, "serial");
    record.Vid = static_cast<uint16_t>(record.vendor);
    record.Pid = static_cast<uint16_t>(record.product);
    // The BCD digits read in base ten, as the record has always carried them.
    record.Bcd = static_cast<uint16_t>(attribute_number(usb, "bcdDevice", 10));
    return record;
}

// Calls `visit(syspath)` for each video4linux device, in udev's order. `visit` returns false to
// stop the walk.
template <typename Visit>
void walk_video_entries(udev* context, Visit&& visit) {
    zelkora::Udev_Enumerate enumeration(udev_enumerate_new(context));
    if (enumeration == nullptr) return;
    udev_enumerate_add_match_subsystem(enumeration.get(), "video4linux");
    udev_enumerate_scan_devices(enumeration.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration.get()); entry;
         entry = udev_list_entry_get_next(entry))
        if (!visit(udev_list_entry_get_name(entry))) return;
}

// Calls `visit(device, node)` for each video4linux device with a node, in udev's order.
// `visit` returns false to stop the walk.
template <typename Visit>
void walk_video_devices(udev* context, Visit&& visit) {
    walk_video_entries(context, [&](const char* syspath) {
        zelkora::Udev_Device dev(udev_device_new_from_syspath(context, syspath));
        if (dev == nullptr) return true;
        const char* node = udev_device_get_devnode(dev.get());
        return node == nullptr || visit(dev.get(), node);
    });
}

// Opens a node read-write and non-blocking; the descriptor when it answers the capability query.
Unique_Fd open_answering(const char* node, v4l2_capability& cap) {
    // Close-on-exec: a camera's descriptor outlives the walk and must not pass to the commands
    // the program runs.
    Unique_Fd fd(open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    memset(&cap, 0, sizeof(cap));
    if (fd.valid() && ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) == 0) return fd;
    return Unique_Fd();
}

// Walks the video4linux devices and calls `accept(record, descriptor)` for every node that
// opens read-write and non-blocking and answers the capability query. Nodes that fail either
// are skipped (their descriptor closed). `accept` returns false to stop the walk.
template <typename Accept>
void walk_video_nodes(udev* context, Accept&& accept) {
    walk_video_devices(context, [&](udev_device* dev, const char* node) {
        v4l2_capability cap;
        Unique_Fd fd = open_answering(node, cap);
        return !fd.valid() || accept(make_record(node, cap, dev), std::move(fd));
    });
}

// The device's identity as the instance table keys it: its sysfs directory and one stat of it,
// so that a count of known cameras and of nodes known to be none asks udev nothing about them
// (no device object, no uevent file, no attribute file).
zelkora::Node_Identity node_identity(const char* syspath) {
    zelkora::Node_Identity identity;
    identity.syspath = syspath;
    struct stat status;
    if (stat(syspath, &status) == 0) {
        identity.sysfs_inode = status.st_ino;
        identity.sysfs_change_ns =
            static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    }
    return identity;
}

}  // namespace

Dev_Message::Dev_Message() { memset(&S_V4L2_Device_List_Index, 0, sizeof(S_V4L2_Device_List_Index)); }

Dev_Message::~Dev_Message() { V4l2_dev_message.clear(); }

USB_Video_Enum::USB_Video_Enum(List_Container<Extension_Unit_Base_Protocol*>* exunit_list) {
    v4l2_device_list_t& state = C_Dev_Mes.S_V4L2_Device_List_Index;
    // Released on every way out, also when a failure unwinds the walk.
    zelkora::Udev context(udev_new());
    state.udev = context.get();
    if (state.udev == nullptr) return;
    uint32_t count = 0;
    zelkora::Camera_Instance_Table::Walk table(zelkora::Camera_Instance_Table::instance());
    auto take = [&](Extension_Unit_Base_Protocol* object, const v4l2_dev_sys_data_t& record) {
        ++count;
        if (exunit_list) {
            // The list keeps the object alive, also once its camera has gone, until the
            // registry that owns the list lets go of it.
            zelkora::Camera_Instance_Table::instance().hold(exunit_list, object);
            exunit_list->push_back(object);
        }
        C_Dev_Mes.V4l2_dev_message.push_back(record);
    };
    auto counted_usb_device = [&](const v4l2_dev_sys_data_t& record) {
        if (record.busnum == 0 && record.devnum == 0) return false;
        for (const v4l2_dev_sys_data_t& other : C_Dev_Mes.V4l2_dev_message)
            if (other.busnum == record.busnum && other.devnum == record.devnum) return true;
        return false;
    };
    // What an earlier count learnt is kept: a known camera is neither opened nor read again,
    // a node that is no camera is not probed again, until its identity changes.
    walk_video_entries(state.udev, [&](const char* syspath) {
        zelkora::Node_Identity identity = node_identity(syspath);
        v4l2_dev_sys_data_t record;
        if (Extension_Unit_Base_Protocol* object = table.known(identity, record)) {
            take(object, record);
            return true;
        }
        if (table.failed_before(identity)) return true;
        zelkora::Udev_Device device(udev_device_new_from_syspath(state.udev, syspath));
        if (device == nullptr) return true;
        udev_device* dev = device.get();
        const char* node = udev_device_get_devnode(dev);
        if (node == nullptr) return true;
        identity.node = node;
        v4l2_capability cap;
        Unique_Fd fd = open_answering(node, cap);
        if (!fd.valid()) return true;
        record = make_record(node, cap, dev);
        zelkora::Camera_Identity camera{record.busnum, record.devnum, record.device, record.location};
        // A search for one camera leaves the others alone: their identification would wait on
        // them and put requests between their own updaters' ones.
        const std::string* scope = zelkora::Search_Scope::current();
        if (scope != nullptr && *scope != record.location) {
            if (!counted_usb_device(record)) take(table.keep_place(camera, identity, record), record);
            return true;
        }
        bool held_elsewhere = false;
        Extension_Unit_Base_Protocol* object =
            table.attach(camera, identity, std::move(fd), record, held_elsewhere);
        if (object == nullptr && held_elsewhere && !counted_usb_device(record)) {
            // Held by a writer elsewhere: a camera all the same, which keeps its place. A second
            // node of a USB device counted already (its metadata node) is no second camera.
            object = table.keep_place(camera, identity, record);
        } else if (object == nullptr) {
            if (!held_elsewhere) table.note_failed(identity);  // not a camera of this system
            return true;
        }
        take(object, record);
        return true;
    });
    // A camera another process restarts is off the bus for a while: its place is kept, so that
    // the cameras after it keep their indexes.
    for (uint32_t n : zelkora::restarting_nodes()) {
        const std::string node = "/dev/video" + std::to_string(n);
        auto& records = C_Dev_Mes.V4l2_dev_message;
        bool present = false;
        size_t position = 0;
        for (const v4l2_dev_sys_data_t& r : records) {
            if (node == r.device) present = true;
            if (zelkora::node_number(r.device) >= 0 && zelkora::node_number(r.device) < n) ++position;
        }
        if (present) continue;
        v4l2_dev_sys_data_t record;
        memset(&record, 0, sizeof(record));
        copy_text(record.device, node.c_str());
        copy_text(record.Device_Path, node.c_str());
        record.valid = 1;
        zelkora::Camera_Identity camera{0, 0, node, std::string()};
        zelkora::Node_Identity walked;
        walked.node = node;
        Extension_Unit_Base_Protocol* object = table.keep_place(camera, walked, record);
        ++count;
        if (exunit_list) {
            zelkora::Camera_Instance_Table::instance().hold(exunit_list, object);
            auto at = exunit_list->end();
            std::advance(at, -static_cast<long>(records.size() - position));
            exunit_list->insert(at, object);
        }
        auto at = records.begin();
        std::advance(at, static_cast<long>(position));
        records.insert(at, record);
    }
    state.num_devices = count;
    context.reset();
    state.udev = nullptr;
}

extern "C" v4l2_device_list_t* Usb_Video_Dev_Enum(void) {
    return zelkora::c_boundary<v4l2_device_list_t*>(nullptr, [&]() -> v4l2_device_list_t* {
        auto* list = static_cast<v4l2_device_list_t*>(calloc(1, sizeof(v4l2_device_list_t)));
        if (list == nullptr) return nullptr;
        list->list_devices = static_cast<v4l2_dev_sys_data_t*>(calloc(1, sizeof(v4l2_dev_sys_data_t)));
        list->udev = list->list_devices ? udev_new() : nullptr;
        if (list->udev == nullptr) {
            free(list->list_devices);
            free(list);
            return nullptr;
        }
        uint32_t count = 0;
        bool grown = true;
        walk_video_nodes(list->udev, [&](const v4l2_dev_sys_data_t& record, Unique_Fd) {
            if (count > 0) {
                void* bigger = realloc(list->list_devices, (count + 1) * sizeof(v4l2_dev_sys_data_t));
                if (bigger == nullptr) return grown = false;
                list->list_devices = static_cast<v4l2_dev_sys_data_t*>(bigger);
            }
            list->list_devices[count++] = record;
            return true;
        });
        if (!grown) {
            // Nothing half-built is handed out, and nothing of it is left behind.
            Usb_Video_Dev_Enum_Free(list);
            return nullptr;
        }
        list->num_devices = count;
        return list;
    });
}

extern "C" void Usb_Video_Dev_Enum_Free(v4l2_device_list_t* list) {
    zelkora::c_boundary_void([&] {
        if (list == nullptr) return;
        if (list->udev) udev_unref(list->udev);
        free(list->list_devices);
        free(list);
    });
}
