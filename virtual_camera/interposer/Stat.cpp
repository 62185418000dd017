// SPDX-License-Identifier: LicenseRef-zelkora
// stat of a node and of an open file answer as for the real device: a character device with
// video4linux's major number and the node's minor.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "interposer/Interposer_Common.h"

using namespace vcam_interposer;

namespace {

// Whatever the file system said (the faked udev database's node file, or nothing), with the
// device's type and numbers.
int stat_ours(const char* path, struct stat* st, int real_result) {
    if (real_result != 0) {
        memset(st, 0, sizeof(*st));
        st->st_nlink = 1;
        st->st_uid = getuid();
        st->st_gid = getgid();
        st->st_blksize = 4096;
    }
    World_Scope scope;
    const std::string node = starts_with(path, "/dev/v4l/") ? node_of_link(path) : std::string(path);
    if (!front_end().stat_path(node.c_str(), st)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

// Unlike a path, a descriptor must pass the real call first: its failure and errno go back
// unchanged, and no base is made up.
int fstat_ours(int fd, struct stat* st, int real_result) {
    if (real_result != 0) return real_result;
    World_Scope scope;
    front_end().stat_fd(fd, st);
    return 0;
}

// With AT_EMPTY_PATH, an empty path means dirfd itself. "" with the flag gives true; "" without
// it, "x" with it, or a null path gives false. The null test must precede the dereference.
bool empty_path(const char* path, int flags) { return (flags & AT_EMPTY_PATH) && path && *path == '\0'; }

}  // namespace

extern "C" {

#define VCAM_STAT(name, type)                                                      \
    int name(const char* path, struct type* st) {                                  \
        static auto real = next_symbol<int (*)(const char*, struct type*)>(#name); \
        if (!ours(path)) return real(path, st);                                    \
        auto* plain = reinterpret_cast<struct stat*>(st);                          \
        return stat_ours(path, plain, real(path, st));                             \
    }
VCAM_STAT(stat, stat)
VCAM_STAT(stat64, stat64)
VCAM_STAT(lstat, stat)
VCAM_STAT(lstat64, stat64)
#undef VCAM_STAT

#define VCAM_FSTAT(name, type)                                             \
    int name(int fd, struct type* st) {                                    \
        static auto real = next_symbol<int (*)(int, struct type*)>(#name); \
        int result = real(fd, st);                                         \
        if (!ours(fd)) return result;                                      \
        return fstat_ours(fd, reinterpret_cast<struct stat*>(st), result); \
    }
VCAM_FSTAT(fstat, stat)
VCAM_FSTAT(fstat64, stat64)
#undef VCAM_FSTAT

#define VCAM_FSTATAT(name, type)                                                             \
    int name(int dirfd, const char* path, struct type* st, int flags) {                      \
        static auto real = next_symbol<int (*)(int, const char*, struct type*, int)>(#name); \
        auto* plain = reinterpret_cast<struct stat*>(st);                                    \
        if (empty_path(path, flags) && ours(dirfd))                                          \
            return fstat_ours(dirfd, plain, real(dirfd, path, st, flags));                   \
        if (!ours(path)) return real(dirfd, path, st, flags);                                \
        return stat_ours(path, plain, real(dirfd, path, st, flags));                         \
    }
VCAM_FSTATAT(fstatat, stat)
VCAM_FSTATAT(fstatat64, stat64)
#undef VCAM_FSTATAT

// The forms programs built against older C libraries call.
#define VCAM_XSTAT(name, type)                                                               \
    int name(int version, const char* path, struct type* st) {                               \
        static auto real = next_symbol<int (*)(int, const char*, struct type*)>(#name);      \
        if (real == nullptr) {                                                               \
            errno = ENOSYS;                                                                  \
            return -1;                                                                       \
        }                                                                                    \
        if (!ours(path)) return real(version, path, st);                                     \
        return stat_ours(path, reinterpret_cast<struct stat*>(st), real(version, path, st)); \
    }
VCAM_XSTAT(__xstat, stat)
VCAM_XSTAT(__xstat64, stat64)
VCAM_XSTAT(__lxstat, stat)
VCAM_XSTAT(__lxstat64, stat64)
#undef VCAM_XSTAT

#define VCAM_FXSTAT(name, type)                                                 \
    int name(int version, int fd, struct type* st) {                            \
        static auto real = next_symbol<int (*)(int, int, struct type*)>(#name); \
        if (real == nullptr) {                                                  \
            errno = ENOSYS;                                                     \
            return -1;                                                          \
        }                                                                       \
        int result = real(version, fd, st);                                     \
        if (!ours(fd)) return result;                                           \
        return fstat_ours(fd, reinterpret_cast<struct stat*>(st), result);      \
    }
VCAM_FXSTAT(__fxstat, stat)
VCAM_FXSTAT(__fxstat64, stat64)
#undef VCAM_FXSTAT

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
    static auto real = next_symbol<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    bool by_fd = empty_path(path, flags) && ours(dirfd);
    if (!by_fd && !ours(path)) return real(dirfd, path, flags, mask, st);
    struct stat plain {};
    int result = by_fd ? fstat_ours(dirfd, &plain, fstat(dirfd, &plain))
                       : stat_ours(path, &plain, ::stat(path, &plain));
    if (result != 0) return result;
    int real_result = real(dirfd, path, flags, mask, st);
    if (real_result != 0) memset(st, 0, sizeof(*st));
    st->stx_mask |= STATX_TYPE | STATX_MODE;
    st->stx_mode = static_cast<uint16_t>(plain.st_mode);
    st->stx_rdev_major = major(plain.st_rdev);
    st->stx_rdev_minor = minor(plain.st_rdev);
    st->stx_size = 0;
    return 0;
}

}  // extern "C"
