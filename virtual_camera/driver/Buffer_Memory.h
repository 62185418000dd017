// SPDX-License-Identifier: LicenseRef-zelkora
// The memory of one MMAP capture buffer: a memfd of its own (what a client maps and what
// VIDIOC_EXPBUF hands out, so that the exported descriptor maps the buffer from offset 0, as a
// DMABUF does) and the device's own mapping of it, which it fills frames into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/Shared_Mapping.h"

namespace vcam {

class Buffer_Memory {
public:
    Buffer_Memory() = default;
    // `size` bytes, rounded up to whole pages; ok() is false when they cannot be had.
    explicit Buffer_Memory(size_t size);

    bool ok() const { return memory_.ok(); }
    int fd() const { return memory_.fd(); }
    uint8_t* data() const { return memory_.data(); }
    size_t size() const { return memory_.size(); }

    // A new descriptor of the buffer for a client, with `flags` (O_CLOEXEC and the access mode
    // the client asked for: a read-only one cannot be mapped for writing); -1 with errno.
    int export_fd(int flags) const;

private:
    Shared_Mapping memory_;
};

}  // namespace vcam
