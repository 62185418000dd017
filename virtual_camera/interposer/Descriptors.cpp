// SPDX-License-Identifier: LicenseRef-zelkora
// The other ways into a node's descriptor: duplicates (dup family, F_DUPFD) share the open
// file, stdio streams (fopen/fclose), locks (flock), raw system calls (syscall(), the waiting
// ones included), and read/write, which uvcvideo does not offer.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "interposer/Interposer_Common.h"
#include "interposer/Thread_Activity.h"

using namespace vcam_interposer;

namespace {

// The descriptor `copy` now refers to the open file behind `fd` (when that is ours); a file
// of ours that `copy` named before was closed by the call.
int note_duplicate(int fd, int copy, bool fd_ours, bool copy_ours) {
    // A failed call changed no descriptor, so the world's table stays as it is and errno is still
    // the real call's.
    if (copy < 0) return copy;
    World_Scope scope;
    // Uses forget_fd rather than close_fd because the kernel has already closed the old
    // descriptor; closing the number again would hit the new duplicate. When both numbers are
    // equal nothing was closed, and duplicate_fd ignores the pair too.
    if (copy_ours && copy != fd) front_end().forget_fd(copy);
    if (fd_ours) front_end().duplicate_fd(fd, copy);
    return copy;
}

// Translates a stdio mode into open flags, or -1 when the first letter is not r, w or a, which
// includes an empty mode. "w+e" gives O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC: the plus replaces
// the access mode but keeps the creation flags.
int flags_of_mode(const char* mode) {
    int access = O_RDONLY, extra = 0;
    switch (mode[0]) {
        case 'r':
            access = O_RDONLY;
            break;
        case 'w':
            access = O_WRONLY;
            extra = O_CREAT | O_TRUNC;
            break;
        case 'a':
            access = O_WRONLY;
            extra = O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    // Stops at a comma so that the letters of a ",ccs=" suffix are not read as flags. Other
    // letters, such as b, have no effect.
    for (const char* c = mode + 1; *c && *c != ','; ++c) {
        if (*c == '+') access = O_RDWR;
        if (*c == 'e') extra |= O_CLOEXEC;
        if (*c == 'x') extra |= O_EXCL;
    }
    return access | extra;
}

FILE* fopen_ours(const char* path, const char* mode) {
    int flags = mode ? flags_of_mode(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open_ours(path, flags);
    if (fd < 0) return nullptr;
    // Works because open_node hands out a real kernel descriptor, which stdio can wrap like any
    // other.
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        // The descriptor would leak without a stream to own it. errno is saved since closing may
        // overwrite the reason fdopen failed.
        int error = errno;
        World_Scope scope;
        front_end().close_fd(fd);
        errno = error;
    }
    return stream;
}

// Fails in every case: transfer_fd sets EBADF when the file's access mode forbids the direction
// and EINVAL otherwise. The callers therefore need not pass their buffers or counts.
ssize_t transfer(int fd, bool write) {
    World_Scope scope;
    return front_end().transfer_fd(fd, write);
}

}  // namespace

extern "C" {

int dup(int fd) {
    static auto real = next_symbol<int (*)(int)>("dup");
    bool mine = ours(fd);
    // The kernel picks an unused number, so no earlier file of ours can have been closed and the
    // last argument is false.
    return note_duplicate(fd, real(fd), mine, false);
}

int dup2(int fd, int copy) {
    static auto real = next_symbol<int (*)(int, int)>("dup2");
    // Both questions are put before the real call, which may close `copy`. With dup2(7, 8) and
    // both ours, 8 is first forgotten and then recorded as a second descriptor of 7's open file.
    bool mine = ours(fd), copy_mine = ours(copy);
    return note_duplicate(fd, real(fd, copy), mine, copy_mine);
}

int dup3(int fd, int copy, int flags) {
    static auto real = next_symbol<int (*)(int, int, int)>("dup3");
    bool mine = ours(fd), copy_mine = ours(copy);
    // Unlike dup2, dup3 refuses equal numbers with EINVAL, and note_duplicate then records
    // nothing.
    return note_duplicate(fd, real(fd, copy, flags), mine, copy_mine);
}

static int fcntl_through(const char* name, int fd, int cmd, void* arg) {
    using Fn = int (*)(int, int, ...);
    static auto real_fcntl = next_symbol<Fn>("fcntl");
    static auto real_fcntl64 = next_symbol<Fn>("fcntl64");
    // Falls back to plain fcntl where the C library has no fcntl64 symbol.
    Fn real = strcmp(name, "fcntl64") == 0 && real_fcntl64 ? real_fcntl64 : real_fcntl;
    // Only the duplicating commands add a descriptor the world must know of. The others, F_GETFL
    // for instance, are answered by the kernel from the real descriptor.
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && ours(fd))
        return note_duplicate(fd, real(fd, cmd, arg), true, false);
    return real(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    // The argument may be an int, a pointer or absent, depending on the command. It is fetched at
    // pointer width and handed on unread.
    void* arg = va_arg(args, void*);
    va_end(args);
    return fcntl_through("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return fcntl_through("fcntl64", fd, cmd, arg);
}

FILE* fopen(const char* path, const char* mode) {
    char redirected[PATH_MAX];
    // The path may now point into `redirected`, so that buffer has to last until the final use of
    // the path below.
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return fopen_ours(path, mode);
    // A null mode skips this check and is left to the C library.
    if (mode != nullptr && creates_node(path, flags_of_mode(mode))) {
        refuse_creation();
        return nullptr;
    }
    using Fopen = FILE* (*)(const char*, const char*);
    static auto real = next_symbol<Fopen>("fopen");
    static Past_Umockdev past("fopen");
    return pass_through(real, past, path)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return fopen_ours(path, mode);
    if (mode != nullptr && creates_node(path, flags_of_mode(mode))) {
        refuse_creation();
        return nullptr;
    }
    using Fopen = FILE* (*)(const char*, const char*);
    // Keeps its own lookup so that the call goes on to fopen64 and not to fopen.
    static auto real = next_symbol<Fopen>("fopen64");
    static Past_Umockdev past("fopen64");
    return pass_through(real, past, path)(path, mode);
}

// stdio closes its descriptor inside the C library, out of the interposer's sight.
int fclose(FILE* stream) {
    static auto real = next_symbol<int (*)(FILE*)>("fclose");
    // A stream closed by the world's own code goes straight to the C library.
    if (stream != nullptr && !inside_world) {
        int fd = fileno(stream);
        if (ours(fd)) {
            World_Scope scope;
            // Forgets the file before the real close: afterwards another thread could be given the
            // same number, and its file would be dropped instead. The descriptor itself stays open
            // here, since stdio still has to close it.
            front_end().forget_fd(fd);
        }
    }
    return real(stream);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (ours(fd)) return transfer(fd, false);
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, count);
}

// Programs built with _FORTIFY_SOURCE can call this in place of read, so it needs the same check.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
    if (ours(fd)) return transfer(fd, false);
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
    return real(fd, buffer, count, buffer_size);
}

ssize_t readv(int fd, const iovec* vectors, int count) {
    if (ours(fd)) return transfer(fd, false);
    static auto real = next_symbol<ssize_t (*)(int, const iovec*, int)>("readv");
    return real(fd, vectors, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (ours(fd)) return transfer(fd, true);
    static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buffer, count);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    if (ours(fd)) return transfer(fd, true);
    static auto real = next_symbol<ssize_t (*)(int, const iovec*, int)>("writev");
    return real(fd, vectors, count);
}

int flock(int fd, int operation) {
    if (ours(fd)) {
        World_Scope scope;
        // The lock is taken on a separate descriptor kept for the open file, so duplicates of `fd`
        // share it.
        return front_end().flock_fd(fd, operation);
    }
    static auto real = next_symbol<int (*)(int, int)>("flock");
    return real(fd, operation);
}

// The C library's lockf sets its record lock without the fcntl wrapper: it is taken here.
int lockf(int fd, int command, off_t length) {
    if (ours(fd)) {
        World_Scope scope;
        return front_end().lockf_fd(fd, command, static_cast<int64_t>(length));
    }
    static auto real = next_symbol<int (*)(int, int, off_t)>("lockf");
    return real(fd, command, length);
}

int lockf64(int fd, int command, off64_t length) {
    if (ours(fd)) {
        World_Scope scope;
        return front_end().lockf_fd(fd, command, static_cast<int64_t>(length));
    }
    static auto real = next_symbol<int (*)(int, int, off64_t)>("lockf64");
    return real(fd, command, length);
}

// Programs and libraries that go round the C library's wrappers (libv4l2 does) still reach
// the node: the file calls of a descriptor or path of ours take the same way as the wrappers.
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    // Six is the most a Linux system call takes. All are read whatever the number, so those the
    // caller did not pass hold arbitrary values, and a case may use only the arguments its call
    // defines.
    for (long& value : a) value = va_arg(args, long);
    va_end(args);
    static auto real = next_symbol<long (*)(long, ...)>("syscall");
    // The world's own raw calls, such as raw_close, must reach the kernel without being examined
    // again.
    if (inside_world) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    // Meaningful only in the cases whose first argument is a descriptor; for SYS_openat it is the
    // directory and for SYS_mmap the address.
    int fd = static_cast<int>(a[0]);
    auto path = [&](int i) { return reinterpret_cast<const char*>(a[i]); };
    switch (number) {
#ifdef SYS_open
        case SYS_open:
            if (ours(path(0))) return open_ours(path(0), static_cast<int>(a[1]));
            if (creates_node(path(0), static_cast<int>(a[1]))) return refuse_creation();
            break;
#endif
        case SYS_openat:
            // The path alone decides; the directory descriptor in a[0] plays no part for a node of
            // ours.
            if (ours(path(1))) return open_ours(path(1), static_cast<int>(a[2]));
            if (creates_node(path(1), static_cast<int>(a[2]))) return refuse_creation();
            break;
        case SYS_close:
            // Done for every descriptor, ours or not, before the number can be reused.
            forget_epoll_watches(fd);
            if (ours(fd)) {
                Camera_Call call;
                World_Scope scope;
                // Returns here because close_fd closes the real descriptor itself; falling through
                // would close the number a second time.
                return front_end().close_fd(fd);
            }
            break;
        case SYS_ioctl:
            if (ours(fd)) {
                Camera_Call call(static_cast<unsigned long>(a[1]));
                World_Scope scope;
                return front_end().ioctl_fd(fd, static_cast<unsigned long>(a[1]),
                                            reinterpret_cast<void*>(a[2]));
            }
            break;
        case SYS_mmap:
            // The descriptor is the fifth argument of mmap, so `fd` cannot be used.
            if (ours(static_cast<int>(a[4]))) {
                World_Scope scope;
                return reinterpret_cast<long>(front_end().mmap_fd(
                    reinterpret_cast<void*>(a[0]), static_cast<size_t>(a[1]), static_cast<int>(a[2]),
                    static_cast<int>(a[3]), static_cast<int>(a[4]), a[5]));
            }
            break;
        case SYS_dup:
            // The wrapper asks whether the descriptor is ours and records the copy, so the case
            // needs no check of its own. The other cases that call a wrapper work the same way.
            return dup(fd);
#ifdef SYS_dup2
        case SYS_dup2:
            return dup2(fd, static_cast<int>(a[1]));
#endif
        case SYS_dup3:
            return dup3(fd, static_cast<int>(a[1]), static_cast<int>(a[2]));
        case SYS_fcntl:
            return fcntl(fd, static_cast<int>(a[1]), reinterpret_cast<void*>(a[2]));
        case SYS_flock:
            return flock(fd, static_cast<int>(a[1]));
            // Waiting: the wrappers add the node's exceptional condition where it is asked for.
#ifdef SYS_poll
        case SYS_poll:
            return poll(reinterpret_cast<pollfd*>(a[0]), static_cast<nfds_t>(a[1]), static_cast<int>(a[2]));
#endif
        case SYS_ppoll:
            return ppoll(reinterpret_cast<pollfd*>(a[0]), static_cast<nfds_t>(a[1]),
                         reinterpret_cast<const timespec*>(a[2]), reinterpret_cast<const sigset_t*>(a[3]));
#ifdef SYS_select
        case SYS_select:
            return select(static_cast<int>(a[0]), reinterpret_cast<fd_set*>(a[1]),
                          reinterpret_cast<fd_set*>(a[2]), reinterpret_cast<fd_set*>(a[3]),
                          reinterpret_cast<timeval*>(a[4]));
#endif
        case SYS_pselect6: {
            // The kernel's sixth argument: the signal mask and its size.
            const auto* mask = reinterpret_cast<const std::pair<const sigset_t*, size_t>*>(a[5]);
            // The pair itself may be null, which means no mask; pselect takes only the mask
            // pointer and not its size.
            return pselect(static_cast<int>(a[0]), reinterpret_cast<fd_set*>(a[1]),
                           reinterpret_cast<fd_set*>(a[2]), reinterpret_cast<fd_set*>(a[3]),
                           reinterpret_cast<const timespec*>(a[4]), mask ? mask->first : nullptr);
        }
        case SYS_epoll_ctl:
            return epoll_ctl(fd, static_cast<int>(a[1]), static_cast<int>(a[2]),
                             reinterpret_cast<epoll_event*>(a[3]));
#ifdef SYS_epoll_wait
        case SYS_epoll_wait:
            return epoll_wait(fd, reinterpret_cast<epoll_event*>(a[1]), static_cast<int>(a[2]),
                              static_cast<int>(a[3]));
#endif
        case SYS_epoll_pwait:
            return epoll_pwait(fd, reinterpret_cast<epoll_event*>(a[1]), static_cast<int>(a[2]),
                               static_cast<int>(a[3]), reinterpret_cast<const sigset_t*>(a[4]));
        case SYS_read:
        case SYS_readv:
            // The vector form needs no case of its own, as transfer never looks at the buffers.
            if (ours(fd)) return transfer(fd, false);
            break;
        case SYS_write:
        case SYS_writev:
            if (ours(fd)) return transfer(fd, true);
            break;
        default:
            break;
    }
    // Reached by numbers not handled above and by the cases that broke out because the descriptor
    // or path is not ours; the arguments go on unchanged.
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
