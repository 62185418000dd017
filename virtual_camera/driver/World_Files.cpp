// SPDX-License-Identifier: LicenseRef-zelkora
// The program's calls on the files of nodes: open, close and duplicates, read and write, stat and locks.
#include "driver/World.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "base/Unique_Fd.h"
#include "driver/Node_Stat.h"
#include "driver/V4l2_Capture.h"

namespace vcam {

namespace {

// The descriptor is ours; the raw system call keeps the interposer out of the way.
void raw_close(int fd) { syscall(SYS_close, fd); }

}  // namespace

bool Open_File::nonblocking() const { return (flags & O_NONBLOCK) != 0; }

int World::open_node(const char* path, int flags) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    Video_Node* n = node(path);
    Event e{Event_Kind::Open};
    e.path = path;
    e.camera = n ? n->camera : -1;
    if (n == nullptr || !n->present) {
        e.error = ENOENT;
    } else if (n->kind == Node_Kind::Unopenable) {
        e.error = EACCES;
    }
    if (e.error != 0) {
        log_.add(e);
        errno = e.error;
        return -1;
    }
    // The file behaves as the program asked: close-on-exec only when it said so.
    int tfd_flags = ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0) | ((flags & O_NONBLOCK) ? TFD_NONBLOCK : 0);
    zelkora::Unique_Fd made(timerfd_create(CLOCK_MONOTONIC, tfd_flags));
    if (!made.valid()) return -1;
    const int fd = made.get();
    auto file = std::make_shared<Open_File>();
    file->fd = fd;
    file->node = n;
    file->generation = n->generation;
    file->flags = flags;
    if (n->capture) n->capture->on_open(*file);
    files_.add(fd, file);
    log_.add(e);
    return made.release();  // the program's from now on
}

int World::close_fd(int fd) { return release_fd(fd, true); }

void World::forget_fd(int fd) { release_fd(fd, false); }

int World::release_fd(int fd, bool close_descriptor) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<Open_File> file = files_.remove(fd);
    if (!file) {
        errno = EBADF;
        return -1;
    }
    if (close_descriptor) raw_close(fd);
    // Another descriptor may still hold the open file (a call in progress holds it too, but
    // that is no descriptor): then it carries the readiness from now on.
    const int other_fd = files_.other_descriptor(file);
    if (other_fd >= 0) {
        if (file->fd == fd) file->fd = other_fd;
        return 0;
    }
    locks_.release(*file);
    Event e{Event_Kind::Close};
    e.camera = file->node->camera;
    log_.add(e);
    if (file->node->capture && file->generation == file->node->generation)
        file->node->capture->on_close(*file);
    // A call of this file waiting in the driver (another thread's blocking dequeue) has been
    // woken by the stream's end; the file goes once it has left.
    wake_waiters();
    while (file->waiters > 0) wait_unlocked(UINT64_MAX);
    return 0;
}

void World::duplicate_fd(int fd, int copy) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file || copy < 0 || copy == fd) return;
    if (files_.contains(copy)) release_fd(copy, false);
    files_.add(copy, file);
}

ssize_t World::transfer_fd(int fd, bool write) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> file = files_.find(fd);
    int mode = !file ? -1 : file->flags & O_ACCMODE;
    // The file's access mode is checked first, as the kernel does; then the driver has no
    // handler for either direction.
    if (mode < 0 || (write && mode == O_RDONLY) || (!write && mode == O_WRONLY))
        errno = EBADF;
    else
        errno = EINVAL;
    return -1;
}

bool World::stat_path(const char* path, struct stat* st) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    Video_Node* n = node(path);
    if (n == nullptr || !n->present) return false;
    fill_node_stat(*n, st);
    return true;
}

bool World::stat_fd(int fd, struct stat* st) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file) return false;
    fill_node_stat(*file->node, st);
    return true;
}

int World::flock_fd(int fd, int operation) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file) {
        errno = EBADF;
        return -1;
    }
    int lock_fd = locks_.descriptor(*file);
    if (lock_fd < 0) return -1;
    // A blocking request may wait for another process: the world goes on meanwhile.
    lock.unlock();
    const int result = static_cast<int>(syscall(SYS_flock, lock_fd, operation));
    // A file that holds no lock keeps no lock file open: the program sees only its own descriptors.
    if (result == 0 && (operation & LOCK_UN) != 0) {
        lock.lock();
        locks_.release(*file);
    }
    return result;
}

int World::lockf_fd(int fd, int command, int64_t length) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<Open_File> file = files_.find(fd);
    if (!file) {
        errno = EBADF;
        return -1;
    }
    const int lock_fd = locks_.descriptor(*file);
    if (lock_fd < 0) return -1;
    // A blocking request may wait for another process: the world goes on meanwhile (a test
    // answers at once).
    if (command != F_TEST) lock.unlock();
    return Node_Locks::lockf(lock_fd, command, length);
}

}  // namespace vcam
