// Placeholder capture device: answers no V4L2 request yet.
#include "driver/V4l2_Capture.h"

#include <cerrno>

#include <sys/mman.h>

namespace vcam {

V4l2_Capture::V4l2_Capture(const nlohmann::json&) {}
V4l2_Capture::~V4l2_Capture() = default;

int V4l2_Capture::ioctl(Open_File&, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

void* V4l2_Capture::mmap(Open_File&, void*, size_t, int, int, off_t) {
    errno = EINVAL;
    return MAP_FAILED;
}

void V4l2_Capture::on_close(Open_File&) {}

}  // namespace vcam
