// SPDX-License-Identifier: LicenseRef-zelkora
// A DMABUF's mapping for the device. Raw system calls: in an interposed process these
// descriptors and mappings are the world's own, not the program's.
#include "driver/Imported_Memory.h"

#include <fcntl.h>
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
    zelkora::Unique_Fd own(static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0)));
    if (!own.valid()) return;
    memory_ = Shared_Mapping(std::move(own), size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

bool Imported_Memory::same_as(int fd) const {
    struct stat st {};
    return ok() && syscall(SYS_fstat, fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace vcam
