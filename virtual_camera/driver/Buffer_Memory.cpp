// A capture buffer's memfd and mapping. Raw system calls keep the interposer out of the way:
// these descriptors and mappings are the device's, not the program's.
#include "driver/Buffer_Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vcam {

Buffer_Memory::Buffer_Memory(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t whole = (size + page - 1) / page * page;
    fd_ = static_cast<int>(syscall(SYS_memfd_create, "vcam-capture-buffers", MFD_CLOEXEC));
    if (fd_ < 0) return;
    if (syscall(SYS_ftruncate, fd_, static_cast<off_t>(whole)) != 0) {
        release();
        return;
    }
    void* data = reinterpret_cast<void*>(
        syscall(SYS_mmap, nullptr, whole, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    if (data == MAP_FAILED) {
        release();
        return;
    }
    data_ = static_cast<uint8_t*>(data);
    size_ = whole;
}

Buffer_Memory::~Buffer_Memory() { release(); }

Buffer_Memory::Buffer_Memory(Buffer_Memory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Buffer_Memory& Buffer_Memory::operator=(Buffer_Memory&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Buffer_Memory::release() {
    // Client mappings and exported descriptors keep the pages alive on their own, as the
    // orphaned buffers of vb2 are.
    if (data_ != nullptr) syscall(SYS_munmap, data_, size_);
    if (fd_ >= 0) syscall(SYS_close, fd_);
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

int Buffer_Memory::export_fd(int flags) const {
    if (fd_ < 0) {
        errno = EINVAL;
        return -1;
    }
    // Reopened rather than duplicated: a duplicate would share this descriptor's read-write
    // file, where the client may have asked for a read-only one.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), (flags & (O_ACCMODE | O_CLOEXEC))));
}

}  // namespace vcam
