// SPDX-License-Identifier: LicenseRef-zelkora
// The front-end of the world inside this process, and the choice between it and the service.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "interposer/Front_End.h"
#include "interposer/Interposer_Common.h"

namespace vcam_interposer {

namespace {

class Local_Front_End final : public Front_End {
public:
    bool owns_path(const char* path) override { return world().owns_path(path); }
    bool owns_fd(int fd) override { return world().owns_fd(fd); }
    int open_node(const char* path, int flags) override { return world().open_node(path, flags); }
    int close_fd(int fd) override { return world().close_fd(fd); }
    void duplicate_fd(int fd, int copy) override { world().duplicate_fd(fd, copy); }
    void forget_fd(int fd) override { world().forget_fd(fd); }
    ssize_t transfer_fd(int fd, bool write) override { return world().transfer_fd(fd, write); }
    bool stat_path(const char* path, struct stat* st) override { return world().stat_path(path, st); }
    bool stat_fd(int fd, struct stat* st) override { return world().stat_fd(fd, st); }
    int ioctl_fd(int fd, unsigned long request, void* arg) override {
        return world().ioctl_fd(fd, request, arg);
    }
    void* mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) override {
        return world().mmap_fd(addr, length, prot, flags, fd, offset);
    }
    void note_munmap(void* addr, size_t length) override { world().note_munmap(addr, length); }
    int flock_fd(int fd, int operation) override { return world().flock_fd(fd, operation); }
    int lockf_fd(int fd, int command, int64_t length) override {
        return world().lockf_fd(fd, command, length);
    }
    int exceptional_fd(int fd) override {
        const int signal = world().event_signal_fd(fd);
        if (signal < 0) errno = EBADF;
        return signal;
    }
    bool virtual_time() override { return world().clock().is_virtual(); }
    void pause(uint64_t ns) override { world().pause(ns); }
    // Real time went by: restarted cameras whose delay has passed come back, as they would on
    // their own, not only when the program next opens a node.
    void after_real_pause() override { world().tick(); }
};

// The status of a program whose service is out of reach, as for a scenario that cannot be built.
constexpr int kNoServiceStatus = 2;

Front_End& choose() {
    World_Scope scope;
    const char* socket_path = getenv("ZELKORA_VCAM_SERVICE");
    if (socket_path != nullptr && *socket_path != '\0') {
        if (Front_End* service = connect_service(socket_path)) return *service;
        fprintf(stderr, "zelkora-vcam-run: camera service %s: %s\n", socket_path, strerror(errno));
        _exit(kNoServiceStatus);
    }
    static Local_Front_End* local = new Local_Front_End();
    return *local;
}

}  // namespace

Front_End& front_end() {
    // Never destroyed: libc calls may still arrive from atexit handlers of other libraries.
    static Front_End& chosen = choose();
    return chosen;
}

}  // namespace vcam_interposer
