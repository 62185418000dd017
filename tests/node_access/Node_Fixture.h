// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture for the ways a program reaches a node: one camera, and helpers that stream from a
// descriptor and that tell whether a file still owns the camera's buffers.
#pragma once

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <string>

#include "Vcam_Fixture.h"

namespace zelkora_test {

class Node_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}, {"node", "/dev/video0"}});
    }

    static int request_buffers(int fd, uint32_t count) {
        v4l2_requestbuffers request{};
        request.count = count;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        return ioctl(fd, VIDIOC_REQBUFS, &request);
    }
    static int queue(int fd, uint32_t index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return ioctl(fd, VIDIOC_QBUF, &buffer);
    }
    static int stream_on(int fd) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return ioctl(fd, VIDIOC_STREAMON, &type);
    }
    static int dequeue(int fd, v4l2_buffer& buffer) {
        buffer = v4l2_buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        return ioctl(fd, VIDIOC_DQBUF, &buffer);
    }
    // Two buffers queued and the stream on.
    static bool start_stream(int fd) {
        return request_buffers(fd, 2) == 0 && queue(fd, 0) == 0 && queue(fd, 1) == 0 && stream_on(fd) == 0;
    }
    // Whether some file holds the camera's buffers: a fresh file's request is refused (EBUSY).
    static bool buffers_held(const std::string& node = "/dev/video0") {
        int probe = ::open(node.c_str(), O_RDWR);
        if (probe < 0) return false;
        errno = 0;
        bool held = request_buffers(probe, 1) != 0 && errno == EBUSY;
        request_buffers(probe, 0);
        ::close(probe);
        return held;
    }
    static std::string driver_of(int fd) {
        v4l2_capability cap{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return "";
        return reinterpret_cast<const char*>(cap.driver);
    }
};

}  // namespace zelkora_test
