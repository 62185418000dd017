// SPDX-License-Identifier: LicenseRef-zelkora
// How the emulated driver checks the program's buffers: like copy_from_user/copy_to_user, a
// pointer that does not lead to readable (and, for answers, writable) memory is EFAULT.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/Caller_Context.h"

namespace vcam {

inline bool user_memory_ok(void* p, size_t n, bool writable) {
    if (n == 0) return true;
    if (p == nullptr) return false;
    std::vector<uint8_t> probe(n);
    iovec local{probe.data(), n};
    iovec remote{p, n};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) return false;
    if (!writable) return true;
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// Like copy_to_user: false (and nothing more written) where the program's memory ends or was
// given back, never a fault of our own. Noted where the caller's front-end watches the copies.
inline bool copy_to_user(const Caller_Context& caller, void* to, const void* from, size_t n) {
    if (n == 0) return true;
    iovec local{const_cast<void*>(from), n};
    iovec remote{to, n};
    const bool copied = process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
    if (copied && caller.copies != nullptr) caller.copies->emplace_back(to, n);
    return copied;
}

}  // namespace vcam
