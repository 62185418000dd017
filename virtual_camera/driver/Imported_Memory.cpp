// A DMABUF's mapping for the device. Raw system calls: in an interposed process these
// descriptors and mappings are the world's own, not the program's.
#include "driver/Imported_Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace vcam {

Imported_Memory::Imported_Memory(int fd, size_t size) {
    struct stat st {};
    if (syscall(SYS_fstat, fd, &st) != 0) return;
    // A DMABUF's size is its inode's, as for a memfd.
    if (st.st_size <= 0 || static_cast<size_t>(st.st_size) < size) return;
    if (size == 0) size = static_cast<size_t>(st.st_size);
    fd_ = static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0));
    if (fd_ < 0) return;
    void* data = reinterpret_cast<void*>(syscall(SYS_mmap, nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    if (data == MAP_FAILED) {
        release();
        return;
    }
    data_ = static_cast<uint8_t*>(data);
    size_ = size;
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

Imported_Memory::~Imported_Memory() { release(); }

Imported_Memory::Imported_Memory(Imported_Memory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      device_(other.device_),
      inode_(other.inode_) {}

Imported_Memory& Imported_Memory::operator=(Imported_Memory&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

bool Imported_Memory::same_as(int fd) const {
    struct stat st {};
    return ok() && syscall(SYS_fstat, fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void Imported_Memory::release() {
    if (data_ != nullptr) syscall(SYS_munmap, data_, size_);
    if (fd_ >= 0) syscall(SYS_close, fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

}  // namespace vcam
