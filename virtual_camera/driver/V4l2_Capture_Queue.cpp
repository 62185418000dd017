// SPDX-License-Identifier: LicenseRef-zelkora
// The buffer queue of a node, as videobuf2 keeps it for uvcvideo: MMAP, USERPTR and DMABUF
// buffers, their owner, queueing and the blocking dequeue, streaming on and off, export and mmap.
#include "driver/V4l2_Capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/Call_Failure.h"
#include "driver/Metadata_Format.h"
#include "driver/Program_Clock.h"
#include "driver/User_Memory.h"
#include "model/Virtual_Clock.h"

namespace vcam {

namespace {

// The program's mapping of a buffer: the raw system call keeps the interposer out of the way.
void* raw_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

constexpr uint32_t kBufferCaps =
    V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;

bool known_memory(uint32_t memory) { return memory == V4L2_MEMORY_MMAP || memory == V4L2_MEMORY_USERPTR; }

// uvcvideo imports DMABUFs into its capture queue; its metadata queue takes none.
bool imports_dmabuf(V4l2_Capture::Role role) { return role == V4l2_Capture::Role::Video; }

}  // namespace

uint32_t V4l2_Capture::needed_size() const {
    return role_ == Role::Metadata ? kMetaBufferSize : image_size(pixelformat_, width_, height_);
}

bool V4l2_Capture::add_buffers(uint32_t count, uint32_t length, uint32_t memory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stride = (static_cast<size_t>(length) + page - 1) / page * page;
    std::vector<Buffer> added(count);
    for (Buffer& buffer : added) {
        buffer.length = length;
        if (memory != V4L2_MEMORY_MMAP) continue;  // the program brings its own at QBUF
        buffer.memory = Buffer_Memory(length);
        if (!buffer.memory.ok()) return false;
        buffer.offset = next_offset_;
        next_offset_ += stride;
    }
    for (Buffer& buffer : added) buffers_.push_back(std::move(buffer));
    memory_ = memory;
    return true;
}

void V4l2_Capture::free_buffers() {
    buffers_.clear();
    queued_.clear();
    done_.clear();
    memory_ = 0;
    next_offset_ = 0;
}

void V4l2_Capture::stop_stream() {
    streaming_ = false;
    for (auto& buffer : buffers_) buffer.state = Buffer_State::Dequeued;
    queued_.clear();
    done_.clear();
}

// The capture node follows uvcvideo's rule: the file that sets the format, the frame interval
// or the input, or asks for buffers, owns the device until it frees the buffers or closes;
// another file gets EBUSY there and on every buffer call. The metadata node's queue is vb2's
// own: its owner is the file that has buffers, and files that own nothing may still ask.
int V4l2_Capture::acquire(Open_File& file) {
    if (role_ == Role::Metadata) return busy_for(file) ? fail(EBUSY) : 0;
    if (owner_ == &file) return 0;
    if (owner_ != nullptr) return fail(EBUSY);
    owner_ = &file;
    return 0;
}

bool V4l2_Capture::privileged(const Open_File& file) const {
    return role_ == Role::Metadata ? !busy_for(file) : owner_ == &file;
}

int V4l2_Capture::reqbufs(Open_File& file, void* arg) {
    auto* request = static_cast<v4l2_requestbuffers*>(arg);
    // vb2 tells the queue's kinds of buffers also when it refuses one.
    request->capabilities = buffer_caps();
    if (!queue_type(request->type)) return fail(EINVAL);
    // vb2's own queue checks the kind of memory before its owner.
    if (role_ == Role::Metadata && !offered_memory(request->memory)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // The capture node's owner stays the owner when the queue refuses the request.
    if (!offered_memory(request->memory)) return fail(EINVAL);
    if (streaming_) return fail(EBUSY);
    free_buffers();
    request->flags = 0;
    memset(request->reserved, 0, sizeof(request->reserved));
    if (request->count == 0) {
        owner_ = nullptr;  // freeing the buffers gives the device up
        return 0;
    }
    uint32_t count = std::min(request->count, kMaxBuffers);
    if (!add_buffers(count, needed_size(), request->memory)) {
        free_buffers();
        return fail(ENOMEM);
    }
    owner_ = &file;
    request->count = count;
    return 0;
}

// As vb2 does for uvcvideo: more buffers beside those there are, also while streaming, of the
// size the caller asks for as long as a frame fits.
int V4l2_Capture::create_bufs(Open_File& file, void* arg) {
    auto* create = static_cast<v4l2_create_buffers*>(arg);
    if (!queue_type(create->format.type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // Buffers of another kind than those there are would need the queue set up anew.
    const bool memory_ok = offered_memory(create->memory) && queue_type(create->format.type) &&
                           (buffers_.empty() || create->memory == memory_);
    create->capabilities = buffer_caps();
    create->flags = 0;
    memset(create->reserved, 0, sizeof(create->reserved));
    create->index = static_cast<uint32_t>(buffers_.size());
    if (create->count == 0) return memory_ok ? 0 : fail(EINVAL);
    if (!memory_ok) return fail(EINVAL);
    const uint32_t size =
        role_ == Role::Metadata ? create->format.fmt.meta.buffersize : create->format.fmt.pix.sizeimage;
    if (size == 0 || size < needed_size()) return fail(EINVAL);
    if (buffers_.size() >= kMaxBuffers) return fail(ENOBUFS);
    const uint32_t count =
        std::min<uint32_t>(create->count, kMaxBuffers - static_cast<uint32_t>(buffers_.size()));
    if (!add_buffers(count, size, create->memory)) return fail(ENOMEM);
    owner_ = &file;
    create->count = count;
    return 0;
}

void V4l2_Capture::describe(uint32_t index, v4l2_buffer& buffer) const {
    const Buffer& b = buffers_[index];
    memset(&buffer, 0, sizeof(buffer));
    buffer.index = index;
    buffer.type = buffer_type();
    buffer.memory = memory_;
    if (memory_ == V4L2_MEMORY_USERPTR)
        buffer.m.userptr = b.userptr;
    else if (memory_ == V4L2_MEMORY_DMABUF)
        buffer.m.fd = b.dmabuf_fd;
    else
        buffer.m.offset = static_cast<uint32_t>(b.offset);
    buffer.length = b.length;
    buffer.field = role_ == Role::Metadata ? V4L2_FIELD_ANY : V4L2_FIELD_NONE;
    buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (b.mapped) buffer.flags |= V4L2_BUF_FLAG_MAPPED;
    if (b.state == Buffer_State::Queued) buffer.flags |= V4L2_BUF_FLAG_QUEUED;
    if (b.state == Buffer_State::Done) buffer.flags |= V4L2_BUF_FLAG_DONE;
    if (b.state != Buffer_State::Queued) {
        buffer.bytesused = b.bytesused;
        buffer.sequence = b.sequence;
        buffer.timestamp = to_timeval(b.timestamp_ns);
        if (b.error) buffer.flags |= V4L2_BUF_FLAG_ERROR;
    }
}

int V4l2_Capture::querybuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    // Anyone may query vb2's own queue's buffers.
    if (role_ == Role::Video && !privileged(file)) return fail(EBUSY);
    if (buffer->index >= buffers_.size()) return fail(EINVAL);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::qbuf(Open_File& file, void* arg, const Caller_Context& caller) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    if (!privileged(file)) return fail(EBUSY);
    if (buffers_.empty() || buffer->memory != memory_ || buffer->index >= buffers_.size())
        return fail(EINVAL);
    Buffer& b = buffers_[buffer->index];
    if (b.state != Buffer_State::Dequeued) return fail(EINVAL);
    if (memory_ == V4L2_MEMORY_USERPTR) {
        // vb2 wants room for a frame of the buffer's size and pins the pages: memory that is
        // not the program's fails there.
        if (buffer->length < needed_size()) return fail(EINVAL);
        const bool reachable =
            stage_userptr_ ? caller.memory_ok
                           : user_memory_ok(reinterpret_cast<void*>(buffer->m.userptr), buffer->length, true);
        if (!reachable) return fail(EFAULT);
        if (stage_userptr_ && b.staging.size() < buffer->length) {
            b.staging = Buffer_Memory(buffer->length);
            if (!b.staging.ok()) return fail(ENOMEM);
        }
        b.userptr = buffer->m.userptr;
        b.length = buffer->length;
    }
    if (memory_ == V4L2_MEMORY_DMABUF) {
        // As vb2: a length of 0 is the whole DMABUF; it must hold a frame; the same DMABUF
        // queued again keeps its mapping.
        const int fd = buffer->m.fd;
        if (!b.imported.same_as(fd) || (buffer->length != 0 && buffer->length > b.imported.size())) {
            Imported_Memory imported(fd, buffer->length);
            if (!imported.ok()) return fail(EINVAL);
            b.imported = std::move(imported);
        }
        const uint32_t length =
            buffer->length != 0 ? buffer->length : static_cast<uint32_t>(b.imported.size());
        if (length < needed_size()) return fail(EINVAL);
        b.length = length;
        b.dmabuf_fd = caller.dmabuf_fd >= 0 ? caller.dmabuf_fd : fd;
    }
    b.state = Buffer_State::Queued;
    b.queued_real_ns = real_monotonic_ns();
    queued_.push_back(buffer->index);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::dqbuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    if (!privileged(file)) return fail(EBUSY);
    if (buffers_.empty() || buffer->memory != memory_) return fail(EINVAL);
    Virtual_Clock& clock = Virtual_Clock::instance();
    // As vb2 waits: until a buffer is done, the stream stops (another thread's stream-off or
    // close: EINVAL) or the camera leaves (EIO). With nothing queued only another thread can
    // end the wait.
    Waiting_Call waiting(file);
    int error = 0;
    while (done_.empty()) {
        if (disconnected_) {
            error = EIO;
            break;
        }
        if (!streaming_) {
            error = EINVAL;
            break;
        }
        // The descriptor's own flags: a client may have switched O_NONBLOCK with fcntl.
        if ((fcntl(file.fd, F_GETFL) & O_NONBLOCK) != 0) {
            error = EAGAIN;
            break;
        }
        uint64_t now = clock.now_ns();
        if (role_ == Role::Metadata || queued_.empty() || !wait_unlocked) {
            // Nothing comes of itself: the capture node's stream (or another thread) must act.
            if (!wait_unlocked) {  // no one else can queue or stop: the wait would never end
                error = EIO;
                break;
            }
            wait_unlocked(UINT64_MAX);
        } else if (next_frame_ns_ > now) {
            if (clock.is_virtual())
                clock.pause(next_frame_ns_ - now);
            else
                wait_unlocked(next_frame_ns_ - now);
        }
        advance();
    }
    if (error != 0) return fail(error);
    uint32_t index = done_.front();
    done_.pop_front();
    buffers_[index].state = Buffer_State::Dequeued;
    describe(index, *buffer);
    return 0;
}

int V4l2_Capture::streamon(Open_File& file, void* arg) {
    if (!privileged(file)) return fail(EBUSY);
    if (!queue_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    if (buffers_.empty()) return fail(EINVAL);
    if (streaming_) return 0;
    streaming_ = true;
    sequence_ = 0;
    ready_frame_ns_ = 0;
    next_frame_ns_ = Virtual_Clock::instance().now_ns() + frame_period_ns();
    stamp_offset_ns_ = Virtual_Clock::instance().is_virtual()
                           ? static_cast<int64_t>(real_monotonic_ns()) -
                                 static_cast<int64_t>(Virtual_Clock::instance().now_ns())
                           : 0;
    return 0;
}

int V4l2_Capture::streamoff(Open_File& file, void* arg) {
    if (!privileged(file)) return fail(EBUSY);
    if (!queue_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    stop_stream();
    return 0;
}

int V4l2_Capture::expbuf(Open_File& file, void* arg) {
    auto* request = static_cast<v4l2_exportbuffer*>(arg);
    if (!privileged(file)) return fail(EBUSY);
    // vb2 exports MMAP buffers only, one plane, with no flags beyond close-on-exec and access.
    if (memory_ != V4L2_MEMORY_MMAP ||
        (request->flags & ~static_cast<uint32_t>(O_CLOEXEC | O_ACCMODE)) != 0 || !queue_type(request->type) ||
        request->index >= buffers_.size() || request->plane != 0)
        return fail(EINVAL);
    const int fd = buffers_[request->index].memory.export_fd(static_cast<int>(request->flags));
    if (fd < 0) return -1;
    request->fd = fd;
    memset(request->reserved, 0, sizeof(request->reserved));
    return 0;
}

int V4l2_Capture::buffer_memory_fd(off_t offset) const {
    if (memory_ != V4L2_MEMORY_MMAP || offset < 0) return -1;
    for (const auto& buffer : buffers_)
        if (buffer.offset == static_cast<size_t>(offset)) return buffer.memory.fd();
    return -1;
}

uint32_t V4l2_Capture::buffer_caps() const {
    return kBufferCaps | (imports_dmabuf(role_) ? V4L2_BUF_CAP_SUPPORTS_DMABUF : 0);
}

bool V4l2_Capture::offered_memory(uint32_t memory) const {
    return known_memory(memory) || (memory == V4L2_MEMORY_DMABUF && imports_dmabuf(role_));
}

int V4l2_Capture::staging_memory_fd(uint32_t index) const {
    if (memory_ != V4L2_MEMORY_USERPTR || index >= buffers_.size() || !buffers_[index].staging.ok())
        return -1;
    return buffers_[index].staging.fd();
}

void* V4l2_Capture::mmap(Open_File&, void* addr, size_t length, int prot, int flags, off_t offset) {
    // vb2 maps only shared, only MMAP buffers, and only whole buffers at the offsets it handed out.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Buffer* found = nullptr;
    for (auto& buffer : buffers_)
        if (memory_ == V4L2_MEMORY_MMAP && offset >= 0 && buffer.offset == static_cast<size_t>(offset))
            found = &buffer;
    if (!(flags & MAP_SHARED) || length == 0 || found == nullptr ||
        length > (found->length + page - 1) / page * page) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* mapping = raw_mmap(addr, length, prot, flags, found->memory.fd(), 0);
    if (mapping == MAP_FAILED) return MAP_FAILED;
    found->mapped = true;
    return mapping;
}

}  // namespace vcam
