// The V4L2 capture device of a camera node: formats, MMAP buffers, streaming, frames.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <nlohmann/json.hpp>

#include "driver/Video_Node.h"

namespace vcam {

class V4l2_Capture {
public:
    explicit V4l2_Capture(const nlohmann::json& camera_config);
    ~V4l2_Capture();

    // A V4L2 ioctl other than QUERYCAP: 0, or -1 with errno set (ENOTTY for unknown ones).
    int ioctl(Open_File& file, unsigned long request, void* arg);
    // mmap of a buffer at the offset QUERYBUF gave; MAP_FAILED with errno on failure.
    void* mmap(Open_File& file, void* addr, size_t length, int prot, int flags, off_t offset);
    // The file is closed: release what it owned (its buffers and stream).
    void on_close(Open_File& file);
};

}  // namespace vcam
