// SPDX-License-Identifier: LicenseRef-zelkora
// The memory of a DMABUF buffer the program brought (V4L2_MEMORY_DMABUF): the device's own
// descriptor of it and its mapping, which frames are filled into, as vb2 attaches and maps it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "driver/Shared_Mapping.h"

namespace vcam {

class Imported_Memory {
public:
    Imported_Memory() = default;
    // Takes a copy of `fd` and maps its first `size` bytes (0: the whole of it); ok() is false
    // when it cannot be mapped (no memory that can be shared) or is smaller than `size`.
    Imported_Memory(int fd, size_t size);

    bool ok() const { return memory_.ok(); }
    uint8_t* data() const { return memory_.data(); }
    size_t size() const { return memory_.size(); }
    // Whether `fd` is the same memory (vb2 keeps a buffer's attachment for the same DMABUF).
    bool same_as(int fd) const;

private:
    Shared_Mapping memory_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace vcam
