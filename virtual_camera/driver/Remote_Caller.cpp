// SPDX-License-Identifier: LicenseRef-zelkora
// The V4L2, UVC and media-controller knowledge a front-end serving another process needs.
#include "driver/Remote_Caller.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/media.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "driver/User_Memory.h"
#include "driver/World.h"

namespace vcam {

namespace {

template <typename T>
T field_of(const uint8_t* arg) {
    T value;
    memcpy(&value, arg, sizeof(value));
    return value;
}

}  // namespace

std::vector<Pointer_Field> pointer_fields(unsigned long request, const uint8_t* arg) {
    if (request == UVCIOC_CTRL_QUERY) {
        const auto q = field_of<uvc_xu_control_query>(arg);
        return {{offsetof(uvc_xu_control_query, data), q.size, q.query != UVC_SET_CUR, false}};
    }
    if (request == UVCIOC_CTRL_MAP) {
        const auto m = field_of<uvc_xu_control_mapping>(arg);
        const size_t menus = m.v4l2_type == V4L2_CTRL_TYPE_MENU ? m.menu_count : 0;
        return {{offsetof(uvc_xu_control_mapping, menu_info), menus * sizeof(uvc_menu_info), false, false}};
    }
    if (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS || request == VIDIOC_TRY_EXT_CTRLS) {
        const auto c = field_of<v4l2_ext_controls>(arg);
        return {
            {offsetof(v4l2_ext_controls, controls), static_cast<size_t>(c.count) * sizeof(v4l2_ext_control)}};
    }
    if (request == MEDIA_IOC_G_TOPOLOGY) {
        // The room the caller names is the most the driver may write: it writes what the graph has.
        const auto t = field_of<media_v2_topology>(arg);
        return {
            {offsetof(media_v2_topology, ptr_entities), size_t{t.num_entities} * sizeof(media_v2_entity),
             true, true},
            {offsetof(media_v2_topology, ptr_interfaces),
             size_t{t.num_interfaces} * sizeof(media_v2_interface), true, true},
            {offsetof(media_v2_topology, ptr_pads), size_t{t.num_pads} * sizeof(media_v2_pad), true, true},
            {offsetof(media_v2_topology, ptr_links), size_t{t.num_links} * sizeof(media_v2_link), true,
             true}};
    }
    if (request == MEDIA_IOC_ENUM_LINKS) {
        return {{offsetof(media_links_enum, pads), kMaxDriverSizedRun, true, true},
                {offsetof(media_links_enum, links), kMaxDriverSizedRun, true, true}};
    }
    return {};
}

Caller_Side caller_side(unsigned long request, void* arg) {
    Caller_Side side;
    if (request != VIDIOC_QBUF || !user_memory_ok(arg, sizeof(v4l2_buffer), false)) return side;
    const auto* buffer = static_cast<const v4l2_buffer*>(arg);
    // The driver cannot reach this process's memory: a USERPTR buffer's is checked here, as the
    // kernel would pin it (the driver checks the argument itself).
    if (buffer->memory == V4L2_MEMORY_USERPTR && user_memory_ok(arg, sizeof(v4l2_buffer), true))
        side.memory_ok = user_memory_ok(reinterpret_cast<void*>(buffer->m.userptr), buffer->length, true);
    // A DMABUF to import goes along for the driver to map (none for a descriptor that is no open
    // file: the driver refuses it).
    if (buffer->memory == V4L2_MEMORY_DMABUF && syscall(SYS_fcntl, buffer->m.fd, F_GETFD) >= 0)
        side.descriptor = buffer->m.fd;
    return side;
}

namespace {

// A USERPTR frame from its staging memory into the program's: memory that was given back
// meanwhile gets nothing and an error buffer, as the driver's own copy would.
void copy_frame(int staging, v4l2_buffer& buffer) {
    const ssize_t copied = syscall(SYS_pread64, staging, reinterpret_cast<void*>(buffer.m.userptr),
                                   static_cast<size_t>(buffer.bytesused), 0);
    if (copied == static_cast<ssize_t>(buffer.bytesused)) return;
    buffer.bytesused = 0;
    buffer.flags |= V4L2_BUF_FLAG_ERROR;
}

}  // namespace

void take_handed_over(unsigned long request, void* arg, int result, zelkora::Unique_Fd handed_over) {
    if (result != 0 || !handed_over.valid()) return;
    // A successful dequeue or export wrote its whole argument: it is the caller's writable memory.
    if (request == VIDIOC_DQBUF) {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->memory == V4L2_MEMORY_USERPTR) copy_frame(handed_over.get(), *buffer);
    }
    if (request == VIDIOC_EXPBUF) {
        auto* exported = static_cast<v4l2_exportbuffer*>(arg);
        // Received close-on-exec, as every descriptor from the service; kept only when asked for.
        if (!(exported->flags & O_CLOEXEC)) syscall(SYS_fcntl, handed_over.get(), F_SETFD, 0);
        exported->fd = handed_over.release();
    }
}

int ioctl_for_caller(World& world, int fd, unsigned long request, void* arg, Caller_Context& caller,
                     zelkora::Unique_Fd received, zelkora::Unique_Fd* handed_over) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    // A DMABUF it queues came with the request: the driver imports this process's copy and
    // keeps the caller's number for its answers.
    const bool dmabuf = request == VIDIOC_QBUF && user_memory_ok(buffer, sizeof(*buffer), true) &&
                        buffer->memory == V4L2_MEMORY_DMABUF;
    if (dmabuf) {
        caller.dmabuf_fd = buffer->m.fd;
        buffer->m.fd = received.get();
    }
    const int result = world.ioctl_fd(fd, request, arg, caller);
    const int error = errno;
    if (dmabuf && result < 0) buffer->m.fd = caller.dmabuf_fd;
    if (request == VIDIOC_DQBUF && result == 0 && buffer->memory == V4L2_MEMORY_USERPTR) {
        // The frame waits in the buffer's staging memory: the caller copies it.
        *handed_over = zelkora::Unique_Fd(world.userptr_staging_fd(fd, buffer->index));
    }
    if (request == VIDIOC_EXPBUF && result == 0) {
        // The exported buffer's descriptor is this process's: it goes to the caller with the
        // answer, which puts its own number in the argument.
        *handed_over = zelkora::Unique_Fd(static_cast<v4l2_exportbuffer*>(arg)->fd);
    }
    errno = error;
    return result;
}

zelkora::Unique_Fd map_for_caller(World& world, int fd, size_t length, int prot, int flags, long offset) {
    // Where the caller maps is its own business: here the mapping is only checked and recorded.
    flags &= ~(MAP_FIXED | MAP_FIXED_NOREPLACE);
    void* mapping = world.mmap_fd(nullptr, length, prot, flags, fd, offset);
    if (mapping == MAP_FAILED) return {};
    munmap(mapping, length);
    zelkora::Unique_Fd memory(world.buffer_memory_fd(fd, offset));
    if (!memory.valid()) errno = ENODEV;
    return memory;
}

}  // namespace vcam
