// SPDX-License-Identifier: LicenseRef-zelkora
// Process-wide table of the camera instances the enumerations have found, each with the
// descriptor its protocol object talks through.
#ifndef ZELKORA_CAMERA_INSTANCE_TABLE_H
#define ZELKORA_CAMERA_INSTANCE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Linux_V4L2_Enum/usb_video_enum.h"
#include "base/Unique_Fd.h"

class Extension_Unit_Base_Protocol;

namespace zelkora {

// What tells one camera instance from another. A camera that restarts comes back with a new
// devnum at the same location, so it is a new instance.
struct Camera_Identity {
    uint64_t busnum = 0;
    uint64_t devnum = 0;
    std::string node;
    std::string bus_info;
    bool operator==(const Camera_Identity& other) const {
        return busnum == other.busnum && devnum == other.devnum && node == other.node &&
               bus_info == other.bus_info;
    }
};

// What a walk learns of a device before asking udev about it or opening its node: its sysfs
// directory's path, inode and change time (a device that goes and comes back, as a restarting
// camera does, gets a new directory). Zero stamps where the directory cannot be seen. The node
// path, once udev has given it, belongs to the directory for the device's life, so it is no
// part of the comparison.
struct Node_Identity {
    std::string syspath;
    uint64_t sysfs_inode = 0;
    int64_t sysfs_change_ns = 0;
    std::string node;
    bool operator==(const Node_Identity& other) const {
        return sysfs_inode == other.sysfs_inode && sysfs_change_ns == other.sysfs_change_ns &&
               syspath == other.syspath;
    }
};

// While it lives, the counts of this thread look for the camera at one USB location (the V4L2
// bus text) only: a new node elsewhere is not identified (no request reaches it, nor waits for
// it); it keeps its place as a busy stand-in, and the next count without a scope identifies it.
class Search_Scope {
public:
    explicit Search_Scope(const std::string& location);
    ~Search_Scope();
    Search_Scope(const Search_Scope&) = delete;
    Search_Scope& operator=(const Search_Scope&) = delete;
    // The location the counts of this thread look for; null without scope.
    static const std::string* current();

private:
    std::string location_;
    const std::string* outer_;
};

// Safe from any thread: one mutex guards the table, and a whole walk holds it.
class Camera_Instance_Table {
public:
    static Camera_Instance_Table& instance();

    // One enumeration's walk holds the table for its whole length: instances not attached
    // during it are gone and are retired when it ends.
    class Walk {
    public:
        explicit Walk(Camera_Instance_Table& table);
        ~Walk();
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        // The protocol object of the instance behind `probe`, an open descriptor on a node that
        // answered the capability query. A known instance whose own descriptor still answers
        // keeps its object and `probe` is closed; otherwise the factory identifies the chip on
        // `probe`, which then stays open as the new object's descriptor. Null when the node is
        // no camera of this system (and `probe` is closed). Identifying a chip sends requests, so
        // it takes the node's flock in turn with other readers: a camera another process holds
        // as a writer is not waited for and not identified now (`held_elsewhere`, null); the
        // walk may keep its place with `keep_place`, and it is probed again at the next count.
        Extension_Unit_Base_Protocol* attach(const Camera_Identity& identity, const Node_Identity& walked,
                                             Unique_Fd probe, const v4l2_dev_sys_data_t& record,
                                             bool& held_elsewhere);

        // The busy stand-in of a camera held elsewhere: its place in this count, its record as
        // udev and the capability query gave it; every operation on it answers busy.
        Extension_Unit_Base_Protocol* keep_place(const Camera_Identity& identity, const Node_Identity& walked,
                                                 const v4l2_dev_sys_data_t& record);

        // A known instance of this device (directory) whose own descriptor still answers with
        // the same bus text: its object, and in `record` what the count that found it learnt.
        // Null when the node must be looked up, opened and probed.
        Extension_Unit_Base_Protocol* known(const Node_Identity& node, v4l2_dev_sys_data_t& record);
        // The device with this identity failed detection at an earlier count: it is not looked
        // up nor probed again until its identity changes.
        bool failed_before(const Node_Identity& node);
        void note_failed(const Node_Identity& node);

    private:
        Camera_Instance_Table& table_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // What keeps a protocol object alive once its camera has gone: a registry listing it or a
    // device point made on it. `holder` names the one holding (one entry per object).
    void hold(const void* holder, Extension_Unit_Base_Protocol* object);
    void release(const void* holder);

    // The caller deletes `object`: it leaves the table, its descriptor is closed, and the next
    // count makes a new object for its camera. False when the table did not know it.
    bool forget(const Extension_Unit_Base_Protocol* object);

    // Frees the retired objects nothing can reach any more (no holder, no lock on them).
    void collect();

    size_t live_instances() const;
    size_t retired_instances() const;

private:
    struct Instance {
        Camera_Identity identity;
        Unique_Fd fd;
        Extension_Unit_Base_Protocol* object = nullptr;
        bool seen = false;
        v4l2_dev_sys_data_t record{};  // as the count that found it made it
        bool held = false;             // `object` is the busy stand-in of a camera held elsewhere
        Node_Identity walked;          // the node as the walk that attached it saw it
    };
    struct Failed_Node {
        Node_Identity identity;
        bool seen = false;
    };

    Camera_Instance_Table() = default;
    void end_walk();
    void retire(std::vector<Instance>::iterator instance);
    void let_go(Instance& instance);
    bool held(const Extension_Unit_Base_Protocol* object) const;
    bool known(const Extension_Unit_Base_Protocol* object) const;

    mutable std::recursive_mutex mutex_;
    std::vector<Instance> live_;
    // Instances that are gone, kept until nothing can reach their object.
    std::vector<Instance> retired_;
    std::multimap<const void*, Extension_Unit_Base_Protocol*> holders_;
    // Nodes that answered the capability query but are no camera of this system.
    std::vector<Failed_Node> failed_;
};

}  // namespace zelkora

#endif
