// SPDX-License-Identifier: LicenseRef-zelkora
// Own-process memory copies for the emulated driver when process_vm_readv/writev are missing.
// The driver checks user pointers the way copy_from_user would, with process_vm_readv/writev
// on its own process. qemu-user does not implement those two system calls (ENOSYS), so under
// the emulator the copy goes through a pipe instead: write() and read() on a bad address fail
// with EFAULT there just as the kernel's copy does. Natively the real calls are used unchanged.
// Part of the driver, not of a front-end: the camera service runs the driver too.
#include <dlfcn.h>

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/Unique_Fd.h"

namespace {

// Pipes take at least one page atomically; smaller pieces never block an empty pipe.
constexpr size_t kChunk = 4096;

struct Pipe {
    zelkora::Unique_Fd read_end, write_end;
    Pipe() {
        int fds[2] = {-1, -1};
        if (syscall(SYS_pipe2, fds, 0) != 0) return;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    bool ok() const { return read_end.valid(); }
};

// Moves up to n bytes from `from` to `to` through the pipe; returns how many arrived.
size_t move_through(Pipe& pipe, const uint8_t* from, uint8_t* to, size_t n) {
    size_t done = 0;
    while (done < n) {
        size_t chunk = std::min(n - done, kChunk);
        ssize_t in = syscall(SYS_write, pipe.write_end.get(), from + done, chunk);
        if (in <= 0) break;
        ssize_t out = syscall(SYS_read, pipe.read_end.get(), to + done, static_cast<size_t>(in));
        if (out != in) break;
        done += static_cast<size_t>(in);
    }
    return done;
}

// Walks both vectors in step, like the kernel does; stops at the first byte that cannot move.
ssize_t copy_vectors(const iovec* local, unsigned long local_count, const iovec* remote,
                     unsigned long remote_count, bool to_remote) {
    Pipe pipe;
    if (!pipe.ok()) return -1;
    size_t total = 0;
    unsigned long li = 0, ri = 0;
    size_t loff = 0, roff = 0;
    while (li < local_count && ri < remote_count) {
        size_t n = std::min(local[li].iov_len - loff, remote[ri].iov_len - roff);
        if (n > 0) {
            auto* l = static_cast<uint8_t*>(local[li].iov_base) + loff;
            auto* r = static_cast<uint8_t*>(remote[ri].iov_base) + roff;
            size_t moved = to_remote ? move_through(pipe, l, r, n) : move_through(pipe, r, l, n);
            total += moved;
            if (moved != n) break;
        }
        loff += n;
        roff += n;
        if (loff == local[li].iov_len) ++li, loff = 0;
        if (roff == remote[ri].iov_len) ++ri, roff = 0;
    }
    if (total == 0) {
        bool nothing_asked = true;
        for (unsigned long i = 0; i < remote_count; ++i) nothing_asked &= remote[i].iov_len == 0;
        if (!nothing_asked) {
            errno = EFAULT;
            return -1;
        }
    }
    return static_cast<ssize_t>(total);
}

using Vm_Fn = ssize_t (*)(pid_t, const iovec*, unsigned long, const iovec*, unsigned long, unsigned long);

Vm_Fn next_symbol(const char* name) { return reinterpret_cast<Vm_Fn>(dlsym(RTLD_NEXT, name)); }

ssize_t vm_copy(Vm_Fn real, pid_t pid, const iovec* local, unsigned long local_count, const iovec* remote,
                unsigned long remote_count, unsigned long flags, bool to_remote) {
    if (real != nullptr) {
        ssize_t result = real(pid, local, local_count, remote, remote_count, flags);
        if (result >= 0 || errno != ENOSYS) return result;
    }
    if (pid != getpid() || flags != 0) {
        errno = ENOSYS;
        return -1;
    }
    return copy_vectors(local, local_count, remote, remote_count, to_remote);
}

}  // namespace

extern "C" {

ssize_t process_vm_readv(pid_t pid, const iovec* local, unsigned long local_count, const iovec* remote,
                         unsigned long remote_count, unsigned long flags) {
    static Vm_Fn real = next_symbol("process_vm_readv");
    return vm_copy(real, pid, local, local_count, remote, remote_count, flags, false);
}

ssize_t process_vm_writev(pid_t pid, const iovec* local, unsigned long local_count, const iovec* remote,
                          unsigned long remote_count, unsigned long flags) {
    static Vm_Fn real = next_symbol("process_vm_writev");
    return vm_copy(real, pid, local, local_count, remote, remote_count, flags, true);
}

}  // extern "C"
