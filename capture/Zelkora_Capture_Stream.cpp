// SPDX-License-Identifier: LicenseRef-zelkora
// Capture face: buffers, streaming and frames of the Zelkora capture API.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Capture_Internal.h"
#include "Zelkora_Capture.h"

using namespace zelkora_capture;

namespace {

// The first four bytes of a frame as one little-endian number (the "buf" value of the saving
// lines; an MJPEG frame shows ...d8ff).
uint32_t first_word(const uint8_t* data, uint32_t available) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4 && i < available; ++i) word |= static_cast<uint32_t>(data[i]) << (8 * i);
    return word;
}

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

// A buffer the driver handed out must be one of the table; a stray index is a lost frame,
// never a read past the table.
bool index_in_table(int32_t CamId, uint32_t index) {
    return usr_buf[CamId] != nullptr && index < gCamCtx.bufferCount[CamId];
}

// Per camera: the stream was started and not stopped since. The streaming flag says only that
// a start succeeded once (a new context clears it: its descriptors are new).
bool stream_running[2] = {false, false};

bool streams(int32_t CamId) { return stream_running[CamId] && gCamCtx.streaming[CamId] == 1; }

// No buffer has this index: a release of the frame that was held is refused.
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

}  // namespace

extern "C" {

int32_t ZelkoraGetCamerbuffer(int32_t CamId, uint32_t count) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please InitCamera firstly \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (count < 2) {
        printf("[%s %d]:Please create [buf_num] >= 2  \n", __func__, __LINE__);
        return -1;
    }
    // No V4L2 driver grants more; a larger table could only fail later, after a huge allocation.
    if (count > VIDEO_MAX_FRAME) {
        printf("[%s %d]:Please create [buf_num] <= %d  \n", __func__, __LINE__, VIDEO_MAX_FRAME);
        return -1;
    }
    // An earlier table and its mappings go first, so that a second request leaks nothing.
    if (release_buffers(CamId) != 0) {
        printf("munmap failed\n");
        return -1;
    }
    Camera_Hold& camera = hold(CamId);
    camera.buffers = Buffer_Table(count);
    usr_buf[CamId] = camera.buffers.records();
    gCamCtx.bufferCount[CamId] = count;
    int fd = gCamCtx.fd[CamId];

    v4l2_requestbuffers request;
    memset(&request, 0, sizeof(request));
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctl(fd, VIDIOC_REQBUFS, &request) < 0) {
        printf("VIDIOC_REQBUFS fail\n");
        release_buffers(CamId);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        v4l2_buffer buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (ioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            printf("VIDIOC_QUERYBUF failed\n");
            release_buffers(CamId);
            return -1;
        }
        if (!camera.buffers.map(i, fd, buffer.length, static_cast<off_t>(buffer.m.offset))) {
            printf("mmap failed: %d\n", i);
            release_buffers(CamId);
            return -1;
        }
        if (ioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            printf("VIDIOC_QBUF failed\n");
            release_buffers(CamId);
            return -1;
        }
    }
    gCamCtx.bufferReady[CamId] = 1;
    return 0;
}

int32_t ZelkoraReleaseCamerBuffer(int32_t CamId) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please enable firstly \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.bufferReady[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please Get Cambuffer[%d] firstly \n", __func__, __LINE__, CamId, CamId);
        return -1;
    }
    // The driver must let go of the buffers before they are unmapped: a running stream is
    // stopped first (and the release refused when it cannot be), and a frame still held
    // from this camera can no longer be given back.
    if (streams(CamId)) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(gCamCtx.fd[CamId], VIDIOC_STREAMOFF, &type) == -1) {
            printf("Fail to ioctl 'VIDIOC_STREAMOFF'");
            return -1;
        }
        stream_running[CamId] = false;
    }
    if (frame_holder() == CamId) {
        gCamCtx.frame.index = kNoFrame;
        frame_holder() = -1;
    }
    if (release_buffers(CamId) != 0) {
        printf("munmap failed\n");
        return -1;
    }
    return 0;
}

int32_t ZelkoraStreamStart(int32_t CamId) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please InitCamera the  firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.paramSet[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please set the Param firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.bufferReady[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please set ZelkoraCamerbuffer firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_STREAMON, &type) < 0) {
        printf("VIDIOC_STREAMON failed\n");
        return -1;
    }
    gCamCtx.streaming[CamId] = 1;
    stream_running[CamId] = true;
    return 0;
}

int32_t ZelkoraStreamStop(int32_t CamId) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.streaming[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please ZelkoraStreamStart firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_STREAMOFF, &type) == -1) {
        printf("Fail to ioctl 'VIDIOC_STREAMOFF'");
        return -1;
    }
    stream_running[CamId] = false;
    return 0;
}

int32_t ZelkoraGetOneFrame(int32_t CamId, uint8_t** data, uint32_t* index, uint32_t* bytes) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please InitCamera the  firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.paramSet[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please set the Param firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.bufferReady[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please set ZelkoraCamerbuffer firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (gCamCtx.streaming[CamId] != 1) {
        printf("[%s %d]CamId[%d]:Please set ZelkoraStreamReady firstly . \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (data == nullptr || index == nullptr || bytes == nullptr) {
        printf("[%s %d]CamId[%d]:Please pass the frame, index and size pointers \n", __func__, __LINE__,
               CamId);
        return -1;
    }
    // A second dequeue would overwrite the shared descriptor: the frame held could never be given
    // back, and once every buffer is held the dequeue would wait for ever.
    if (frame_holder() >= 0) {
        printf("[%s %d]CamId[%d]:Please release the frame index[%d] of CamId[%d] firstly . \n", __func__,
               __LINE__, CamId, gCamCtx.frame.index, frame_holder());
        return -1;
    }
    v4l2_buffer& frame = gCamCtx.frame;
    frame.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    frame.memory = V4L2_MEMORY_MMAP;
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_DQBUF, &frame) < 0 || !index_in_table(CamId, frame.index)) {
        printf("VIDIOC_DQBUF failed, dropped frame\n");
        return -1;
    }
    *data = static_cast<uint8_t*>(usr_buf[CamId][frame.index].start);
    *bytes = frame.bytesused;
    *index = frame.index;
    frame_holder() = CamId;
    return 0;
}

int32_t ZelkoraReleaseOneFrame(int32_t CamId, uint32_t index) {
    if (!camera_id_ok(CamId)) return -1;
    v4l2_buffer& frame = gCamCtx.frame;
    if (index != frame.index) {
        printf("[%s %d]:your release index[%d] not compatible index[%d]\n", __func__, __LINE__, index,
               frame.index);
        return -1;
    }
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_QBUF, &frame) < 0) {
        printf("VIDIOC_QBUF failed, dropped frame\n");
        return -1;
    }
    frame_holder() = -1;
    return 0;
}

int32_t ZelkoraGetAndReleaseframe(int32_t CamId) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.bufferReady[CamId] != 1) {
        printf("[%s %d]CamId[%d]: Please to ZelkoraGetCamerbuffer firstly \n", __func__, __LINE__, CamId);
        return -1;
    }
    int fd = gCamCtx.fd[CamId];
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctl(fd, VIDIOC_DQBUF, &buffer) < 0 || !index_in_table(CamId, buffer.index)) {
        printf("VIDIOC_DQBUF failed, dropped frame\n");
        return -1;
    }
    const CamBuffer& mapped = usr_buf[CamId][buffer.index];
    const uint8_t* frame = static_cast<const uint8_t*>(mapped.start);
    // A byte count beyond the mapping would read past it; the mapping is all there is.
    uint32_t bytes = buffer.bytesused < mapped.length ? buffer.bytesused : mapped.length;

    char name[32];
    snprintf(name, sizeof(name), "./%d.mjpg", buffer.index);
    // Truncated, so that the file holds this frame and nothing of an earlier, longer one.
    int file = open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        printf("saving %d images\n", buffer.index);
        printf("the off[%d] buf[%#x]\n", buffer.bytesused, first_word(frame, mapped.length));
        write_all(file, frame, bytes);
        close(file);
    }
    if (ioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
        printf("VIDIOC_QBUF failed, dropped frame\n");
        return -1;
    }
    return static_cast<int32_t>(buffer.index);
}

}  // extern "C"
