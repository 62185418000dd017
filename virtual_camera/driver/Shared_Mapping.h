// SPDX-License-Identifier: LicenseRef-zelkora
// A descriptor of shareable memory and the device's read-write mapping of it: what an MMAP
// buffer's memfd and an imported DMABUF have in common.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Unique_Fd.h"

namespace vcam {

class Shared_Mapping {
public:
    Shared_Mapping() = default;
    // Takes `fd` and maps its first `size` bytes; ok() is false (and `fd` closed) when they
    // cannot be mapped.
    Shared_Mapping(zelkora::Unique_Fd fd, size_t size);
    ~Shared_Mapping();
    Shared_Mapping(Shared_Mapping&& other) noexcept;
    Shared_Mapping& operator=(Shared_Mapping&& other) noexcept;
    Shared_Mapping(const Shared_Mapping&) = delete;
    Shared_Mapping& operator=(const Shared_Mapping&) = delete;

    bool ok() const { return data_ != nullptr; }
    int fd() const { return fd_.get(); }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void release();

    zelkora::Unique_Fd fd_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vcam
