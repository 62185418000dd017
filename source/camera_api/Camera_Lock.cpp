// Per-camera write lock: a recursive per-node lock inside the process and an exclusive flock on
// the camera's node across processes, both held from Camera_Lock to the matching Camera_Unlock.
#include "camera_api/Camera_Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Node_Lock {
    std::thread::id holder;
    unsigned depth = 0;
    int fd = -1;  // holds the flock while depth > 0
};

std::mutex table_mutex;
std::condition_variable released;
std::map<std::string, Node_Lock> locks;  // by node path; entries live as long as the process

std::string node_of(pDevice_Point pMes) {
    info_camera_os info{};
    if (pMes == nullptr || pMes->p_device == nullptr) return {};
    Camera_Get_information_Api(pMes, &info);
    return std::string(info.device);
}

// One flock try per pass until the deadline; the node stays open while the lock is held.
int take_flock(const std::string& node, std::chrono::steady_clock::time_point deadline) {
    int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::yield();
    }
    close(fd);
    return CAMERA_STATUS_BUSY;
}

}  // namespace

extern "C" {

int32_t Camera_Lock(pDevice_Point pMes, uint32_t timeout_ms) {
    std::string node = node_of(pMes);
    if (node.empty()) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> guard(table_mutex);
    Node_Lock& lock = locks[node];
    auto self = std::this_thread::get_id();
    if (lock.depth > 0 && lock.holder == self) {
        ++lock.depth;
        return 0;
    }
    if (!released.wait_until(guard, deadline, [&] { return lock.depth == 0; })) return CAMERA_STATUS_BUSY;
    int fd = take_flock(node, deadline);
    if (fd < 0) return fd == -1 ? -1 : CAMERA_STATUS_BUSY;
    lock.holder = self;
    lock.depth = 1;
    lock.fd = fd;
    return 0;
}

int32_t Camera_Unlock(pDevice_Point pMes) {
    std::string node = node_of(pMes);
    if (node.empty()) return -1;
    std::lock_guard<std::mutex> guard(table_mutex);
    auto it = locks.find(node);
    if (it == locks.end() || it->second.depth == 0 || it->second.holder != std::this_thread::get_id()) return -1;
    if (--it->second.depth == 0) {
        close(it->second.fd);  // drops the flock
        it->second.fd = -1;
        released.notify_all();
    }
    return 0;
}

}  // extern "C"
