// How the emulated driver checks the program's buffers: like copy_from_user/copy_to_user, a
// pointer that does not lead to readable (and, for answers, writable) memory is EFAULT.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

// Where this thread's copies to the caller's memory went, while a front-end whose client is
// another process watches them: it sends back only the bytes of an array the driver filled.
inline thread_local std::vector<std::pair<const void*, size_t>>* copies_to_caller = nullptr;

// Like copy_to_user: false (and nothing more written) where the program's memory ends or was
// given back, never a fault of our own.
inline bool copy_to_user(void* to, const void* from, size_t n) {
    if (n == 0) return true;
    iovec local{const_cast<void*>(from), n};
    iovec remote{to, n};
    const bool copied = process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
    if (copied && copies_to_caller != nullptr) copies_to_caller->emplace_back(to, n);
    return copied;
}

// A front-end whose client is another process checks that process's memory there: its verdict
// for the call this thread makes (a USERPTR buffer's memory at the queueing).
inline thread_local bool caller_memory_ok = true;
// And the number the caller knows a DMABUF it queues by (-1: the one in the request, its own).
inline thread_local int caller_dmabuf_fd = -1;

}  // namespace vcam
