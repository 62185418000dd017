// SPDX-License-Identifier: LicenseRef-zelkora
// A capture buffer's memfd. Raw system calls keep the interposer out of the way: these
// descriptors are the device's, not the program's.
#include "driver/Buffer_Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/Unique_Fd.h"

namespace vcam {

Buffer_Memory::Buffer_Memory(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t whole = (size + page - 1) / page * page;
    zelkora::Unique_Fd fd(static_cast<int>(syscall(SYS_memfd_create, "vcam-capture-buffers", MFD_CLOEXEC)));
    if (!fd.valid()) return;
    if (syscall(SYS_ftruncate, fd.get(), static_cast<off_t>(whole)) != 0) return;
    memory_ = Shared_Mapping(std::move(fd), whole);
}

int Buffer_Memory::export_fd(int flags) const {
    if (fd() < 0) {
        errno = EINVAL;
        return -1;
    }
    // Reopened rather than duplicated: a duplicate would share this descriptor's read-write
    // file, where the client may have asked for a read-only one.
    const std::string path = "/proc/self/fd/" + std::to_string(fd());
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), (flags & (O_ACCMODE | O_CLOEXEC))));
}

}  // namespace vcam
