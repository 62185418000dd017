// SPDX-License-Identifier: LicenseRef-zelkora
// The program's requests on open node files: V4L2 and extension-unit ioctls, mmap, and its pauses.
#include "driver/World.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "driver/Media_Device.h"
#include "driver/Node_Querycap.h"
#include "driver/User_Memory.h"
#include "driver/V4l2_Capture.h"
#include "driver/Xu_Request_Rules.h"

namespace vcam {

int World::xu_query(Open_File& file, uvc_xu_control_query* q) {
    if (!user_memory_ok(q, sizeof(*q), false)) {
        errno = EFAULT;
        return -1;
    }
    return node_xu_query(*file.node, q);
}

// One extension-unit request on the camera's bus: the program's, or one the driver makes for
// a control mapped onto an extension unit.
int World::node_xu_query(Video_Node& n, uvc_xu_control_query* q) {
    Camera_Model* camera = n.kind == Node_Kind::Camera ? cameras_.at(n.camera).get() : nullptr;
    return carry_xu_request(n, camera, q, faults_, log_);
}

int World::ioctl_fd(int fd, unsigned long request, void* arg, const Caller_Context& caller) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    // Held for the call: a blocking dequeue may outlive the descriptor it came through.
    const std::shared_ptr<Open_File> held = files_.find(fd);
    if (!held) {
        errno = EBADF;
        return -1;
    }
    Open_File& file = *held;
    if (!file.node->present || file.generation != file.node->generation) {
        errno = ENODEV;
        return -1;
    }
    // The metadata node has no extension-unit query: the driver refuses it (ENOTTY) as any
    // ioctl the node does not know, and nothing reaches the camera.
    if (file.node->kind == Node_Kind::Media) return file.node->media->ioctl(request, arg, caller);
    if (request == UVCIOC_CTRL_QUERY && file.node->kind != Node_Kind::Metadata)
        return xu_query(file, static_cast<uvc_xu_control_query*>(arg));
    if (request == VIDIOC_QUERYCAP) {
        const Video_Node& n = *file.node;
        return node_querycap(n, n.camera >= 0 && metadata_node_of_camera(n.camera) != nullptr, arg);
    }
    if (file.node->kind == Node_Kind::No_Querycap) {
        errno = ENOTTY;
        return -1;
    }
    Event e{Event_Kind::V4l2_Ioctl};
    e.camera = file.node->camera;
    e.request = request;
    int result = file.node->capture->ioctl(file, request, arg, caller);
    e.error = result < 0 ? errno : 0;
    log_.add(e);
    wake_waiters();
    if (result < 0) errno = e.error;
    return result;
}

void* World::mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> found = files_.find(fd);
    if (!found) {
        errno = EBADF;
        return MAP_FAILED;
    }
    Open_File& file = *found;
    if (!file.node->present || file.generation != file.node->generation) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (!file.node->capture) {  // the media node maps nothing
        errno = ENODEV;
        return MAP_FAILED;
    }
    Event e{Event_Kind::Mmap};
    e.camera = file.node->camera;
    e.size = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    void* result = file.node->capture->mmap(file, addr, length, prot, flags, offset);
    e.error = result == MAP_FAILED ? errno : 0;
    log_.add(e);
    if (result == MAP_FAILED) errno = e.error;
    return result;
}

int World::buffer_memory_fd(int fd, long offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file || !file->node->capture) return -1;
    const int memory = file->node->capture->buffer_memory_fd(static_cast<off_t>(offset));
    return memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 0);
}

int World::userptr_staging_fd(int fd, uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file || !file->node->capture) return -1;
    const int memory = file->node->capture->staging_memory_fd(index);
    return memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 0);
}

int World::event_signal_fd(int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> file = files_.find(fd);
    return !file ? -1 : file->events.signal_fd();
}

void World::note_munmap(void*, size_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (cameras_.empty() && nodes_.empty()) return;
    log_.add(Event{Event_Kind::Munmap});
}

void World::pause(uint64_t ns) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Event e{Event_Kind::Pause};
    e.pause_ns = ns;
    log_.add(e);
    clock().pause(ns);
    tick();
    for (auto& [path, node] : nodes_.all())  // frames that became due make their nodes readable
        if (node->capture && node->present) node->capture->on_time();
    wake_waiters();
}

}  // namespace vcam
