// SPDX-License-Identifier: LicenseRef-zelkora
// Where the interposer's calls go: the world inside this process (test executables, or a
// program preloaded with a scenario of its own), or the camera service of a launcher's
// session, which every process under the launcher shares. Each call returns like the libc
// call it stands for (errno set).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct stat;

namespace vcam_interposer {

class Front_End {
public:
    virtual ~Front_End() = default;
    virtual bool owns_path(const char* path) = 0;
    virtual bool owns_fd(int fd) = 0;
    virtual int open_node(const char* path, int flags) = 0;
    virtual int close_fd(int fd) = 0;
    virtual void duplicate_fd(int fd, int copy) = 0;
    virtual void forget_fd(int fd) = 0;
    virtual ssize_t transfer_fd(int fd, bool write) = 0;
    virtual bool stat_path(const char* path, struct stat* st) = 0;
    virtual bool stat_fd(int fd, struct stat* st) = 0;
    virtual int ioctl_fd(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) = 0;
    virtual void note_munmap(void* addr, size_t length) = 0;
    virtual int flock_fd(int fd, int operation) = 0;
    virtual int lockf_fd(int fd, int command, int64_t length) = 0;
    // A descriptor of this process that is readable while the node's file has an event
    // pending (its exceptional condition); the front-end keeps it. -1 with errno set.
    virtual int exceptional_fd(int fd) = 0;
    virtual bool virtual_time() = 0;
    virtual void pause(uint64_t ns) = 0;
    virtual void after_real_pause() = 0;
};

// The service's front-end when ZELKORA_VCAM_SERVICE names its socket, else this process's world.
Front_End& front_end();

// The service client; null when its socket cannot be reached (errno set).
Front_End* connect_service(const char* socket_path);

}  // namespace vcam_interposer
