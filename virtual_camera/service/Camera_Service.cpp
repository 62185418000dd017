// The service's connections and the world's entry points they lead to.
#include "service/Camera_Service.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "driver/User_Memory.h"
#include "driver/World.h"
#include "service/Ioctl_Wire.h"

namespace vcam {

namespace {

std::string text_of(const std::vector<uint8_t>& payload) { return std::string(payload.begin(), payload.end()); }

Wire_Answer failed(int error) {
    Wire_Answer a;
    a.result = -1;
    a.error = error;
    return a;
}

// The call's result with errno as the world left it.
Wire_Answer outcome(int64_t result) {
    Wire_Answer a;
    a.result = result;
    if (result < 0) a.error = errno;
    return a;
}

}  // namespace

bool Camera_Service::listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    unlink(path.c_str());
    return bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener_, 64) == 0;
}

void Camera_Service::accept_loop() {
    for (;;) {
        int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::thread([this, socket] { serve(socket); }).detach();
    }
}

void Camera_Service::serve(int socket) {
    Wire_Request request;
    if (receive_request(socket, request)) {
        if (request.op == Wire_Op::Hello_Process) {
            serve_process(socket, request);
        } else if (request.op == Wire_Op::Hello_Thread) {
            const int64_t token = request.a;
            while (receive_request(socket, request)) {
                Wire_Answer a = answer(token, request);
                if (request.fd >= 0) close(request.fd);  // the driver keeps a copy where it needs one
                request.fd = -1;
                const bool sent = send_answer(socket, a);
                if (a.fd_owned) close(a.fd);
                if (!sent) break;
            }
        }
    }
    close(socket);
}

void Camera_Service::serve_process(int socket, const Wire_Request& hello) {
    const int64_t token = add_process(hello);
    Wire_Answer welcome;
    welcome.result = token;
    welcome.payload.push_back(world_.clock().is_virtual() ? 1 : 0);
    if (send_answer(socket, welcome)) {
        // Nothing more comes on this connection: its end is the process's end.
        std::vector<uint8_t> ignored;
        while (wire_receive(socket, ignored)) {
        }
    }
    end_process(token);
}

int64_t Camera_Service::add_process(const Wire_Request& hello) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t token = next_token_++;
    Process& process = processes_[token];
    // A forked child takes over the copies its parent made for it of the open files it inherits.
    auto parent = processes_.find(hello.b);
    for (size_t at = 0; at + sizeof(int32_t) <= hello.payload.size(); at += sizeof(int32_t)) {
        int32_t handle;
        memcpy(&handle, hello.payload.data() + at, sizeof(handle));
        if (parent != processes_.end() && parent->second.handles.erase(handle)) process.handles.insert(handle);
    }
    return token;
}

void Camera_Service::end_process(int64_t token) {
    std::set<int> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handles = std::move(processes_[token].handles);
        processes_.erase(token);
    }
    // As at a process's exit: its descriptors close.
    for (int handle : handles) world_.close_fd(handle);
}

void Camera_Service::own(int64_t token, int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    processes_[token].handles.insert(handle);
}

bool Camera_Service::disown(int64_t token, int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = processes_.find(token);
    return it != processes_.end() && it->second.handles.erase(handle) != 0;
}

Wire_Answer Camera_Service::answer(int64_t token, const Wire_Request& r) {
    const int h = r.handle;
    switch (r.op) {
        case Wire_Op::Owns_Path: {
            Wire_Answer a;
            a.result = world_.owns_path(text_of(r.payload).c_str()) ? 1 : 0;
            return a;
        }
        case Wire_Op::Open: {
            const int fd = world_.open_node(text_of(r.payload).c_str(), static_cast<int>(r.a));
            Wire_Answer a = outcome(fd);
            if (fd >= 0) {
                own(token, fd);
                a.fd = fd;  // the client's descriptor: the same readiness timer
            }
            return a;
        }
        case Wire_Op::Close:
            if (!disown(token, h)) return failed(EBADF);
            return outcome(world_.close_fd(h));
        case Wire_Op::Duplicate: {
            if (!world_.owns_fd(h)) return failed(EBADF);
            const int copy = fcntl(h, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return failed(errno);
            world_.duplicate_fd(h, copy);
            own(token, copy);
            return outcome(copy);
        }
        case Wire_Op::Transfer: return outcome(world_.transfer_fd(h, r.a != 0));
        case Wire_Op::Stat_Path:
        case Wire_Op::Stat_Fd: {
            struct stat st {};
            const size_t path_size = r.payload.size() >= sizeof(st) ? r.payload.size() - sizeof(st) : 0;
            if (r.payload.size() < sizeof(st)) return failed(EINVAL);
            memcpy(&st, r.payload.data() + path_size, sizeof(st));
            const std::string path(r.payload.begin(), r.payload.begin() + static_cast<long>(path_size));
            const bool found = r.op == Wire_Op::Stat_Path ? world_.stat_path(path.c_str(), &st) : world_.stat_fd(h, &st);
            Wire_Answer a;
            a.result = found ? 1 : 0;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&st);
            a.payload.assign(bytes, bytes + sizeof(st));
            return a;
        }
        case Wire_Op::Ioctl: {
            const auto request = static_cast<unsigned long>(r.a);
            Ioctl_Inbound in(request, r.payload, reinterpret_cast<void*>(r.b));
            if (!in.valid()) return failed(EFAULT);
            // The client checked its own memory for a USERPTR buffer it queues.
            in.caller().memory_ok = request != VIDIOC_QBUF || r.c == 0;
            auto* buffer = static_cast<v4l2_buffer*>(in.arg());
            // A DMABUF it queues came with the request: the driver imports the service's copy and
            // keeps the client's number for its answers.
            const bool dmabuf = request == VIDIOC_QBUF && user_memory_ok(buffer, sizeof(*buffer), true) &&
                                buffer->memory == V4L2_MEMORY_DMABUF;
            if (dmabuf) {
                in.caller().dmabuf_fd = buffer->m.fd;
                buffer->m.fd = r.fd;
            }
            Wire_Answer a = outcome(world_.ioctl_fd(h, request, in.arg(), in.caller()));
            if (dmabuf && a.result < 0) buffer->m.fd = in.caller().dmabuf_fd;
            if (request == VIDIOC_DQBUF && a.result == 0 && buffer->memory == V4L2_MEMORY_USERPTR) {
                // The frame waits in the buffer's staging memory: the client copies it.
                a.fd = world_.userptr_staging_fd(h, buffer->index);
                a.fd_owned = a.fd >= 0;
            }
            if (request == VIDIOC_EXPBUF && a.result == 0) {
                // The exported buffer's descriptor is the service's: it goes to the client with
                // the answer, which puts its own number in the request.
                auto* exported = static_cast<v4l2_exportbuffer*>(in.arg());
                a.fd = exported->fd;
                a.fd_owned = true;
            }
            a.payload = in.answer();
            return a;
        }
        case Wire_Op::Mmap: {
            // The driver checks and records the mapping in the service; the client maps the
            // same shared memory itself, where it asked to.
            const auto length = static_cast<size_t>(r.a);
            const int flags = static_cast<int>(r.c) & ~(MAP_FIXED | MAP_FIXED_NOREPLACE);
            void* mapping = world_.mmap_fd(nullptr, length, static_cast<int>(r.b), flags, h, static_cast<long>(r.d));
            if (mapping == MAP_FAILED) return failed(errno);
            munmap(mapping, length);
            const int memory = world_.buffer_memory_fd(h, static_cast<long>(r.d));
            if (memory < 0) return failed(ENODEV);
            Wire_Answer a;
            a.fd = memory;
            a.fd_owned = true;
            return a;
        }
        case Wire_Op::Munmap:
            world_.note_munmap(reinterpret_cast<void*>(r.a), static_cast<size_t>(r.b));
            return Wire_Answer{};
        case Wire_Op::Event_Signal: {
            const int signal = world_.event_signal_fd(h);
            if (signal < 0) return failed(EBADF);
            Wire_Answer a;
            a.fd = fcntl(signal, F_DUPFD_CLOEXEC, 0);
            if (a.fd < 0) return failed(errno);
            a.fd_owned = true;
            return a;
        }
        case Wire_Op::Flock: return outcome(world_.flock_fd(h, static_cast<int>(r.a)));
        case Wire_Op::Lockf: return outcome(world_.lockf_fd(h, static_cast<int>(r.a), r.b));
        case Wire_Op::Pause:
            world_.pause(static_cast<uint64_t>(r.a));
            return Wire_Answer{};
        default: return failed(ENOSYS);
    }
}

}  // namespace vcam
