// SPDX-License-Identifier: LicenseRef-zelkora
// Raw system calls for the mapping: in an interposed process these descriptors and mappings are
// the world's own, not the program's (the interposer lets the descriptor's close pass through).
#include "driver/Shared_Mapping.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace vcam {

Shared_Mapping::Shared_Mapping(zelkora::Unique_Fd fd, size_t size) : fd_(std::move(fd)) {
    void* data = reinterpret_cast<void*>(
        syscall(SYS_mmap, nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0));
    if (data == MAP_FAILED) {
        release();
        return;
    }
    data_ = static_cast<uint8_t*>(data);
    size_ = size;
}

Shared_Mapping::~Shared_Mapping() { release(); }

Shared_Mapping::Shared_Mapping(Shared_Mapping&& other) noexcept
    : fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Shared_Mapping& Shared_Mapping::operator=(Shared_Mapping&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Shared_Mapping::release() {
    // Client mappings and exported descriptors keep the pages alive on their own, as the
    // orphaned buffers of vb2 are.
    if (data_ != nullptr) syscall(SYS_munmap, data_, size_);
    fd_.reset();
    data_ = nullptr;
    size_ = 0;
}

}  // namespace vcam
