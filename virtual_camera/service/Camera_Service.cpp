// SPDX-License-Identifier: LicenseRef-zelkora
// The service's connections and the world's entry points they lead to.
#include "service/Camera_Service.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "driver/Remote_Caller.h"
#include "driver/World.h"
#include "service/Ioctl_Wire.h"

namespace vcam {

namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
    // errno has a meaning only after a negative result and is overwritten easily, so this has to
    // run right after the world's call, before own() or any other work.
    if (result < 0) a.error = errno;
    return a;
}

}  // namespace

Wire_Answer version_refusal(uint32_t client_version) {
    Wire_Answer a = failed(EPROTONOSUPPORT);
    const std::string text = "the camera service speaks wire version " + std::to_string(kWireVersion) +
                             ", this client version " + std::to_string(client_version);
    a.bytes.assign(text.begin(), text.end());
    return a;
}

bool Camera_Service::listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener_.valid()) return false;
    unlink(path.c_str());
    return bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(listener_.get(), 64) == 0;
}

void Camera_Service::accept_loop() {
    for (;;) {
        Unique_Fd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) continue;
        std::thread([this, s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
    }
}

void Camera_Service::serve(Unique_Fd socket) {
    Wire_Request hello;
    if (!receive_request(socket.get(), hello)) return;
    // A client of another version is told so, and only its connection ends.
    if (hello.version != kWireVersion) {
        send_answer(socket.get(), version_refusal(hello.version));
        return;
    }
    Hello_Process_Request process{};
    Hello_Thread_Request thread{};
    if (hello.read(process))
        serve_process(socket.get(), process, hello.bytes);
    else if (hello.read(thread))
        serve_thread(socket.get(), thread.token);
}

void Camera_Service::serve_thread(int socket, int64_t token) {
    Wire_Request request;
    while (receive_request(socket, request)) {
        // The driver keeps its own copy of a descriptor that came with the request where it
        // needs one; the answer's goes out with it. Both close here.
        const Wire_Answer a = answer(token, request);
        if (!send_answer(socket, a)) break;
    }
}

void Camera_Service::serve_process(int socket, const Hello_Process_Request& hello,
                                   const std::vector<uint8_t>& adopted) {
    Welcome welcome{};
    welcome.token = add_process(hello, adopted);
    welcome.virtual_clock = world_.clock().is_virtual() ? 1 : 0;
    Wire_Answer a;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&welcome);
    a.bytes.assign(bytes, bytes + sizeof(welcome));
    if (send_answer(socket, a)) {
        // Nothing more comes on this connection: its end is the process's end.
        std::vector<uint8_t> ignored;
        while (wire_receive(socket, ignored)) {
        }
    }
    end_process(welcome.token);
}

int64_t Camera_Service::add_process(const Hello_Process_Request& hello, const std::vector<uint8_t>& adopted) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t token = next_token_++;
    Process& process = processes_[token];
    // A forked child takes over the copies its parent made for it of the open files it inherits.
    auto parent = processes_.find(hello.parent);
    for (size_t at = 0; at + sizeof(int32_t) <= adopted.size(); at += sizeof(int32_t)) {
        int32_t handle;
        memcpy(&handle, adopted.data() + at, sizeof(handle));
        if (parent != processes_.end() && parent->second.handles.erase(handle))
            process.handles.insert(handle);
    }
    return token;
}

void Camera_Service::end_process(int64_t token) {
    std::set<int> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock and closed after it, so that closing many files does not hold
        // up the other clients.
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

// True once per recorded handle: of two threads closing the same one, the second gets false, and
// its Close answers EBADF instead of closing a number that may be in use again.
bool Camera_Service::disown(int64_t token, int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = processes_.find(token);
    return it != processes_.end() && it->second.handles.erase(handle) != 0;
}

Wire_Answer Camera_Service::answer(int64_t token, Wire_Request& r) {
    switch (r.op) {
        case Wire_Op::Owns_Path: {
            Owns_Path_Request m;
            if (!r.read(m)) break;
            Wire_Answer a;
            a.result = world_.owns_path(text_of(r.bytes).c_str()) ? 1 : 0;
            return a;
        }
        case Wire_Op::Open: {
            Open_Request m{};
            if (!r.read(m)) break;
            const int fd = world_.open_node(text_of(r.bytes).c_str(), m.flags);
            if (fd < 0) return failed(errno);
            // The client's descriptor: the same readiness timer, its copy sent along.
            Wire_Answer a = outcome(fd);
            a.fd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!a.fd.valid()) {
                const int error = errno;
                world_.close_fd(fd);
                return failed(error);
            }
            own(token, fd);
            return a;
        }
        case Wire_Op::Close: {
            Close_Request m{};
            if (!r.read(m)) break;
            if (!disown(token, m.handle)) return failed(EBADF);
            return outcome(world_.close_fd(m.handle));
        }
        case Wire_Op::Duplicate: {
            Duplicate_Request m{};
            if (!r.read(m)) break;
            if (!world_.owns_fd(m.handle)) return failed(EBADF);
            const int copy = fcntl(m.handle, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return failed(errno);
            world_.duplicate_fd(m.handle, copy);
            own(token, copy);
            return outcome(copy);
        }
        case Wire_Op::Transfer: {
            Transfer_Request m{};
            if (!r.read(m)) break;
            return outcome(world_.transfer_fd(m.handle, m.write != 0));
        }
        case Wire_Op::Stat_Path:
        case Wire_Op::Stat_Fd: {
            Stat_Path_Request by_path;
            Stat_Fd_Request by_fd{};
            const bool path_named = r.read(by_path);
            if (!path_named && !r.read(by_fd)) break;
            struct stat st {};
            if (r.bytes.size() < sizeof(st)) return failed(EINVAL);
            const size_t path_size = r.bytes.size() - sizeof(st);
            memcpy(&st, r.bytes.data() + path_size, sizeof(st));
            const std::string path(r.bytes.begin(), r.bytes.begin() + static_cast<long>(path_size));
            const bool found =
                path_named ? world_.stat_path(path.c_str(), &st) : world_.stat_fd(by_fd.handle, &st);
            Wire_Answer a;
            a.result = found ? 1 : 0;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&st);
            a.bytes.assign(bytes, bytes + sizeof(st));
            return a;
        }
        case Wire_Op::Ioctl: {
            Ioctl_Request m{};
            if (!r.read(m)) break;
            const auto request = static_cast<unsigned long>(m.request);
            Ioctl_Inbound in(request, r.bytes, reinterpret_cast<void*>(m.caller_arg));
            if (!in.valid()) return failed(EFAULT);
            in.caller().memory_ok = m.memory_ok != 0;
            Wire_Answer a;
            a.result =
                ioctl_for_caller(world_, m.handle, request, in.arg(), in.caller(), std::move(r.fd), &a.fd);
            if (a.result < 0) a.error = errno;
            a.bytes = in.answer();
            return a;
        }
        case Wire_Op::Mmap: {
            Mmap_Request m{};
            if (!r.read(m)) break;
            Wire_Answer a;
            a.fd = map_for_caller(world_, m.handle, static_cast<size_t>(m.length), m.prot, m.flags,
                                  static_cast<long>(m.offset));
            if (!a.fd.valid()) return failed(errno);
            return a;
        }
        case Wire_Op::Munmap: {
            Munmap_Request m{};
            if (!r.read(m)) break;
            world_.note_munmap(reinterpret_cast<void*>(m.address), static_cast<size_t>(m.length));
            return Wire_Answer{};
        }
        case Wire_Op::Event_Signal: {
            Event_Signal_Request m{};
            if (!r.read(m)) break;
            const int signal = world_.event_signal_fd(m.handle);
            if (signal < 0) return failed(EBADF);
            Wire_Answer a;
            a.fd.reset(fcntl(signal, F_DUPFD_CLOEXEC, 0));
            if (!a.fd.valid()) return failed(errno);
            return a;
        }
        case Wire_Op::Flock: {
            Flock_Request m{};
            if (!r.read(m)) break;
            return outcome(world_.flock_fd(m.handle, m.operation));
        }
        case Wire_Op::Lockf: {
            Lockf_Request m{};
            if (!r.read(m)) break;
            return outcome(world_.lockf_fd(m.handle, m.command, m.length));
        }
        case Wire_Op::Pause: {
            Pause_Request m{};
            if (!r.read(m)) break;
            world_.pause(m.ns);
            return Wire_Answer{};
        }
        default:
            return failed(ENOSYS);
    }
    // The operation's fields are not as this version lays them out.
    return failed(EPROTO);
}

}  // namespace vcam
