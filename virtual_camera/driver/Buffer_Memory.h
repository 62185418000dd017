// The memory of one MMAP capture buffer: a memfd of its own (what a client maps and what
// VIDIOC_EXPBUF hands out, so that the exported descriptor maps the buffer from offset 0, as a
// DMABUF does) and the device's own mapping of it, which it fills frames into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcam {

class Buffer_Memory {
public:
    Buffer_Memory() = default;
    // `size` bytes, rounded up to whole pages; ok() is false when they cannot be had.
    explicit Buffer_Memory(size_t size);
    ~Buffer_Memory();
    Buffer_Memory(Buffer_Memory&& other) noexcept;
    Buffer_Memory& operator=(Buffer_Memory&& other) noexcept;
    Buffer_Memory(const Buffer_Memory&) = delete;
    Buffer_Memory& operator=(const Buffer_Memory&) = delete;

    bool ok() const { return data_ != nullptr; }
    int fd() const { return fd_; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // A new descriptor of the buffer for a client, with `flags` (O_CLOEXEC and the access mode
    // the client asked for: a read-only one cannot be mapped for writing); -1 with errno.
    int export_fd(int flags) const;

private:
    void release();

    int fd_ = -1;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vcam
