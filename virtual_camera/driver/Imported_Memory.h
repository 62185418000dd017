// The memory of a DMABUF buffer the program brought (V4L2_MEMORY_DMABUF): the device's own
// descriptor of it and its mapping, which frames are filled into, as vb2 attaches and maps it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace vcam {

class Imported_Memory {
public:
    Imported_Memory() = default;
    // Takes a copy of `fd` and maps its first `size` bytes (0: the whole of it); ok() is false
    // when it cannot be mapped (no memory that can be shared) or is smaller than `size`.
    Imported_Memory(int fd, size_t size);
    ~Imported_Memory();
    Imported_Memory(Imported_Memory&& other) noexcept;
    Imported_Memory& operator=(Imported_Memory&& other) noexcept;
    Imported_Memory(const Imported_Memory&) = delete;
    Imported_Memory& operator=(const Imported_Memory&) = delete;

    bool ok() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Whether `fd` is the same memory (vb2 keeps a buffer's attachment for the same DMABUF).
    bool same_as(int fd) const;

private:
    void release();

    int fd_ = -1;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace vcam
