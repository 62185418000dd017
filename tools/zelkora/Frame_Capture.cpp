// SPDX-License-Identifier: LicenseRef-zelkora
// Memory-mapped V4L2 capture from one node, with every mapping and the stream ended on the way out.
#include "Frame_Capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "Exit_Codes.h"

namespace zelkora_tool {

namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace

Frame_Capture::Frame_Capture(const std::string& node, const std::string& operation)
    : node_(node), operation_(operation) {
    fd_.reset(open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_.valid())
        throw Tool_Error(kExitFailed, operation + ": cannot open " + node + ": " + strerror(errno));
}

Frame_Capture::~Frame_Capture() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    }
    for (Mapping& m : buffers_)
        if (m.address != MAP_FAILED) munmap(m.address, m.length);
    if (!buffers_.empty()) {
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_.get(), VIDIOC_REQBUFS, &none);
    }
}

bool Frame_Capture::set_format(uint32_t pixel_code, uint32_t& width, uint32_t& height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = pixel_code;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_.get(), VIDIOC_S_FMT, &format) != 0) return false;
    if (format.fmt.pix.pixelformat != pixel_code) return false;
    width = format.fmt.pix.width;
    height = format.fmt.pix.height;
    return true;
}

bool Frame_Capture::start(uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return false;
    buffers_.resize(request.count);
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0) return false;
        void* address = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(),
                             static_cast<off_t>(buffer.m.offset));
        if (address == MAP_FAILED) return false;
        buffers_[i] = Mapping{address, buffer.length};
        if (xioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0) return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_.get(), VIDIOC_STREAMON, &type) != 0) return false;
    streaming_ = true;
    return true;
}

bool Frame_Capture::next(const uint8_t*& data, uint32_t& bytes) {
    if (holding_ && !give_back()) return false;
    // The node is blocking: the dequeue waits for a frame however slow the camera or the
    // machine is, and fails only when the stream ends or the camera leaves.
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) return false;
    if (buffer.index >= buffers_.size()) return false;
    holding_ = true;
    held_ = buffer.index;
    const Mapping& m = buffers_[buffer.index];
    // A frame flagged broken is given back: a miss, which the caller counts.
    if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
        give_back();
        return false;
    }
    data = static_cast<const uint8_t*>(m.address);
    bytes = buffer.bytesused < m.length ? buffer.bytesused : static_cast<uint32_t>(m.length);
    return true;
}

bool Frame_Capture::give_back() {
    if (!holding_) return true;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = held_;
    holding_ = false;
    return xioctl(fd_.get(), VIDIOC_QBUF, &buffer) == 0;
}

}  // namespace zelkora_tool
