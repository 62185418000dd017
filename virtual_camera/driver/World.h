// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera system: the cameras of a scenario, their video nodes, the faked udev
// database, the request log, faults and the clock, put together; the front-ends call in here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/Caller_Context.h"
#include "driver/Descriptor_Table.h"
#include "driver/Node_Locks.h"
#include "driver/Node_Table.h"
#include "driver/Replug_Schedule.h"
#include "driver/Udev_Bed.h"
#include "driver/Unlocked_Waits.h"
#include "driver/Video_Node.h"
#include "model/Camera_Model.h"
#include "model/Faults.h"
#include "model/Request_Log.h"
#include "model/Virtual_Clock.h"

struct uvc_xu_control_query;
struct stat;

namespace vcam {

class World {
public:
    static World& instance();

    // Drops every camera and node and clears log and faults; the clock keeps its mode.
    void reset();
    // Scenario loading is defined in the scenario layer (scenario/World_Scenario.cpp), which sits
    // above the driver: the driver includes nothing of it.
    void load_scenario(const nlohmann::json& scenario);
    // False when the file cannot be built; `error` then says file, key and reason.
    bool load_scenario_file(const std::string& path, std::string* error = nullptr);

    Camera_Model& add_camera(nlohmann::json config = nlohmann::json::object());
    Video_Node& add_foreign_node(const std::string& path, Node_Kind kind, bool usb_parent = true);
    size_t camera_count() const { return cameras_.size(); }
    Camera_Model& camera(size_t index) { return *cameras_.at(index); }
    Video_Node* node(const std::string& path) { return nodes_.find(path); }
    // The capture node.
    Video_Node* node_of_camera(int camera) { return nodes_.of_camera(camera, Node_Kind::Camera); }
    // Null in the one-node layout.
    Video_Node* metadata_node_of_camera(int camera) { return nodes_.of_camera(camera, Node_Kind::Metadata); }
    // Null for a camera without USB parent.
    Video_Node* media_node_of_camera(int camera) { return nodes_.of_camera(camera, Node_Kind::Media); }

    Request_Log& log() { return log_; }
    Fault_Injector& faults() { return faults_; }
    Virtual_Clock& clock() { return Virtual_Clock::instance(); }

    // Frame rate and formats given to capture devices created from now on.
    nlohmann::json capture_defaults = nlohmann::json::object();
    // uvcvideo since Linux 4.16 gives every camera a metadata node beside its capture node;
    // false gives the older one-node layout. Applies to cameras added from now on.
    bool metadata_nodes = true;
    // For capture devices created from now on: a front-end serving other processes cannot
    // write frames into their memory, so USERPTR frames wait in staging memory for the client.
    bool stage_userptr = false;
    // Node paths a scenario names explicitly: default paths of cameras added before them skip these.
    std::vector<std::string> reserved_paths;

    // Front-end entry points. Each returns like the libc call it stands for (errno set).
    bool owns_path(const char* path);
    bool owns_fd(int fd);
    int open_node(const char* path, int flags);
    int close_fd(int fd);
    // A descriptor the program made from one of ours (dup family, F_DUPFD): same open file.
    void duplicate_fd(int fd, int copy);
    // The descriptor went away without close() (dup2 onto it, fclose): forget it only.
    void forget_fd(int fd);
    // read()/write() on an open file: uvcvideo has no read or write I/O (-1, errno set).
    ssize_t transfer_fd(int fd, bool write);
    // stat of a node or of an open file: a character device with video4linux's numbers.
    bool stat_path(const char* path, struct stat* st);
    bool stat_fd(int fd, struct stat* st);
    // `caller`: what a front-end serving another process knows of it that the driver cannot see.
    int ioctl_fd(int fd, unsigned long request, void* arg, const Caller_Context& caller = kOwnProcess);
    void* mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset);
    void note_munmap(void* addr, size_t length);
    int flock_fd(int fd, int operation);  // advisory locks per node, as the kernel keeps them
    // lockf's record locks on a node, held per open file and apart from flock's.
    int lockf_fd(int fd, int command, int64_t length);
    void pause(uint64_t ns);  // a pause of the program
    // A copy of the descriptor of the memory of the buffer an open file's node handed out at
    // `offset` (-1 when it has none), for a front-end that maps it into another process.
    int buffer_memory_fd(int fd, long offset);
    // The descriptor that is readable while an event of the open file waits (-1 when the
    // descriptor is none of ours): the world keeps it, a front-end reports it as POLLPRI.
    int event_signal_fd(int fd);
    // A copy of the descriptor of the staging memory of USERPTR buffer `index` (-1 when none).
    int userptr_staging_fd(int fd, uint32_t index);
    // The faked udev database's directory (made now if no camera made it yet).
    std::string udev_root();

    // Restart handling: the camera leaves the bus and, unless it never returns, comes back
    // after its delay with a new device number at the same location.
    void unplug(int camera);
    void replug(int camera);
    void tick();  // replugs cameras whose delay has passed

    // Saves the flash images named by the scenario ("flash_save") and the extension-unit
    // requests to the scenario's "request_log_save" file. False when a file could not be
    // written, with one "KEY: cannot write PATH: REASON" line each in `failures`.
    bool save_flash_images(std::vector<std::string>* failures = nullptr);
    std::string request_log_save;

    std::recursive_mutex& mutex() { return mutex_; }
    // Calls waiting inside the driver (blocking dequeues), for a thread that wants to act on them.
    int waiting_calls();

    // At the exit of the process that made them: the faked udev database and lock files go.
    void remove_process_files();

private:
    World() = default;
    Udev_Bed& udev();
    // Building a camera's or a foreign node's devices (World_Cameras.cpp).
    void attach_foreign(Video_Node& node);
    void attach_camera(int camera);
    void add_camera_devices(int camera);  // its USB device and video4linux children in udev
    // Makes `path` free for a new node, or throws when a node holds it.
    void take_path(const std::string& path);
    // The camera's media graph from its nodes and USB identity.
    void install_media(int camera);
    // A capture device for a node; the one it replaces is kept, since a call may still wait in it.
    void install_capture(Video_Node& node, const nlohmann::json& config, int role);
    // The calls on open files (World_Calls.cpp, World_Files.cpp).
    int xu_query(Open_File& file, uvc_xu_control_query* query);
    int node_xu_query(Video_Node& node, uvc_xu_control_query* query);
    int release_fd(int fd, bool close_descriptor);
    // On the real clock a camera comes back on its own, whether or not the program calls in.
    void schedule_replug();

    // Waits up to `real_ns` (UINT64_MAX: until woken) with the world unlocked; the caller holds
    // the lock exactly once. Every change of the world wakes the waiters.
    void wait_unlocked(uint64_t real_ns) { waits_.wait(mutex_, real_ns); }
    void wake_waiters() { waits_.wake(); }

    std::recursive_mutex mutex_;
    Unlocked_Waits waits_;
    std::vector<std::unique_ptr<V4l2_Capture>> retired_;
    std::unique_ptr<Udev_Bed> udev_;
    std::vector<std::unique_ptr<Camera_Model>> cameras_;
    Node_Table nodes_;
    // Descriptor -> open file description; duplicates share one.
    Descriptor_Table files_;
    Replug_Schedule replugs_;
    Request_Log log_;
    Fault_Injector faults_;
    Node_Locks locks_;
    int udev_pid_ = 0;  // the process that made the udev database
};

}  // namespace vcam
