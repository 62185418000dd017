// The interposer as a thin client of the camera service: every call on a node goes to the
// service's world; the descriptor the program holds is a copy of the service's readiness timer
// (so poll, select and epoll work on it natively), and buffers are the service's shared memory,
// mapped here. One connection lives as long as this process; each calling thread has its own.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "driver/User_Memory.h"
#include "interposer/Front_End.h"
#include "interposer/Interposer_Common.h"
#include "service/Ioctl_Wire.h"
#include "service/Wire.h"

namespace vcam_interposer {

namespace {

using vcam::Wire_Answer;
using vcam::Wire_Op;
using vcam::Wire_Request;

void raw_close(int fd) { syscall(SYS_close, fd); }

Wire_Request request(Wire_Op op, int handle = -1, int64_t a = 0, int64_t b = 0) {
    Wire_Request r;
    r.op = op;
    r.handle = handle;
    r.a = a;
    r.b = b;
    return r;
}

void put_text(std::vector<uint8_t>& payload, const char* text) { payload.insert(payload.end(), text, text + strlen(text)); }

int result_of(const Wire_Answer& a) {
    if (a.result < 0) errno = a.error;
    return static_cast<int>(a.result);
}

class Service_Client final : public Front_End {
public:
    bool start(const char* socket_path);

    bool owns_path(const char* path) override {
        if (path == nullptr || !vcam_interposer::video_path(path)) return false;
        Wire_Request r = request(Wire_Op::Owns_Path);
        put_text(r.payload, path);
        return call(r).result == 1;
    }
    bool owns_fd(int fd) override {
        if (fd >= 0 && fd < kTracked) return owned_[fd].load(std::memory_order_acquire);
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.count(fd) != 0;
    }
    int open_node(const char* path, int flags) override {
        Wire_Request r = request(Wire_Op::Open, -1, flags);
        put_text(r.payload, path);
        Wire_Answer a = call(r);
        if (a.result < 0) return result_of(a);
        if (a.fd < 0) {
            errno = EIO;
            return -1;
        }
        // Received close-on-exec; the file keeps it only when the program asked for it.
        if (!(flags & O_CLOEXEC)) syscall(SYS_fcntl, a.fd, F_SETFD, 0);
        set_handle(a.fd, static_cast<int>(a.result));
        return a.fd;
    }
    int close_fd(int fd) override {
        const int handle = take_handle(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        raw_close(fd);
        drop_signal(fd);
        call(request(Wire_Op::Close, handle));
        return 0;
    }
    void duplicate_fd(int fd, int copy) override {
        const int handle = handle_of(fd);
        if (handle < 0 || copy < 0 || copy == fd) return;
        Wire_Answer a = call(request(Wire_Op::Duplicate, handle));
        if (a.result >= 0) set_handle(copy, static_cast<int>(a.result));
    }
    void forget_fd(int fd) override {
        const int handle = take_handle(fd);
        drop_signal(fd);
        if (handle >= 0) call(request(Wire_Op::Close, handle));
    }
    ssize_t transfer_fd(int fd, bool write) override {
        return result_of(call(request(Wire_Op::Transfer, handle_of(fd), write ? 1 : 0)));
    }
    bool stat_path(const char* path, struct stat* st) override {
        Wire_Request r = request(Wire_Op::Stat_Path);
        put_text(r.payload, path);
        return stat_call(r, st);
    }
    bool stat_fd(int fd, struct stat* st) override { return stat_call(request(Wire_Op::Stat_Fd, handle_of(fd)), st); }
    int ioctl_fd(int fd, unsigned long number, void* arg) override {
        const int handle = handle_of(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        vcam::Ioctl_Outbound out(number, arg);
        Wire_Request r = request(Wire_Op::Ioctl, handle, static_cast<int64_t>(number), reinterpret_cast<int64_t>(arg));
        r.payload = out.payload();
        // The driver cannot reach this process's memory: a USERPTR buffer's is checked here,
        // as the kernel would pin it (c: unreachable).
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        const bool userptr_buffer = (number == VIDIOC_QBUF || number == VIDIOC_DQBUF) &&
                                    vcam::user_memory_ok(arg, sizeof(v4l2_buffer), true) &&
                                    buffer->memory == V4L2_MEMORY_USERPTR;
        if (userptr_buffer && number == VIDIOC_QBUF)
            r.c = vcam::user_memory_ok(reinterpret_cast<void*>(buffer->m.userptr), buffer->length, true) ? 0 : 1;
        // A DMABUF to import goes along for the service to map (none for a descriptor that is no
        // open file: the driver refuses it).
        if (number == VIDIOC_QBUF && vcam::user_memory_ok(arg, sizeof(v4l2_buffer), false) &&
            buffer->memory == V4L2_MEMORY_DMABUF && syscall(SYS_fcntl, buffer->m.fd, F_GETFD) >= 0)
            r.fd = buffer->m.fd;
        Wire_Answer a = call(r);
        out.apply(a.payload);
        if (number == VIDIOC_DQBUF && a.fd >= 0) {
            if (a.result == 0 && userptr_buffer) copy_frame(a.fd, *buffer);
            raw_close(a.fd);
        }
        if (number == VIDIOC_EXPBUF && a.fd >= 0) {
            // The service sent the exported buffer's descriptor: ours is the number the caller gets.
            auto* exported = static_cast<v4l2_exportbuffer*>(arg);
            if (a.result == 0) {
                // Received close-on-exec, as every descriptor from the service; kept only when asked for.
                if (!(exported->flags & O_CLOEXEC)) syscall(SYS_fcntl, a.fd, F_SETFD, 0);
                exported->fd = a.fd;
            } else
                raw_close(a.fd);
        }
        return result_of(a);
    }
    // A USERPTR frame from its staging memory into the program's: memory that was given back
    // meanwhile gets nothing and an error buffer, as the driver's own copy would.
    static void copy_frame(int staging, v4l2_buffer& buffer) {
        const ssize_t copied = syscall(SYS_pread64, staging, reinterpret_cast<void*>(buffer.m.userptr),
                                       static_cast<size_t>(buffer.bytesused), 0);
        if (copied == static_cast<ssize_t>(buffer.bytesused)) return;
        buffer.bytesused = 0;
        buffer.flags |= V4L2_BUF_FLAG_ERROR;
    }
    void* mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) override {
        Wire_Request r = request(Wire_Op::Mmap, handle_of(fd), static_cast<int64_t>(length), prot);
        r.c = flags;
        r.d = offset;
        Wire_Answer a = call(r);
        if (a.result < 0 || a.fd < 0) {
            if (a.fd >= 0) raw_close(a.fd);
            errno = a.result < 0 ? a.error : ENODEV;
            return MAP_FAILED;
        }
        void* mapping = reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, a.fd, 0));
        const int error = errno;
        raw_close(a.fd);
        if (mapping == MAP_FAILED) {
            errno = error;
            return MAP_FAILED;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        mappings_[reinterpret_cast<uintptr_t>(mapping)] = length;
        return mapping;
    }
    void note_munmap(void* addr, size_t length) override {
        // Only the unmapping of a buffer concerns the driver; the program's other memory stays here.
        const auto start = reinterpret_cast<uintptr_t>(addr);
        bool buffer = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = mappings_.lower_bound(start); it != mappings_.end() && it->first < start + length;) {
                it = mappings_.erase(it);
                buffer = true;
            }
        }
        if (buffer) call(request(Wire_Op::Munmap, -1, static_cast<int64_t>(start), static_cast<int64_t>(length)));
    }
    int flock_fd(int fd, int operation) override {
        return result_of(call(request(Wire_Op::Flock, handle_of(fd), operation)));
    }
    int lockf_fd(int fd, int command, int64_t length) override {
        return result_of(call(request(Wire_Op::Lockf, handle_of(fd), command, length)));
    }
    int exceptional_fd(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = signals_.find(fd);
            if (it != signals_.end()) return it->second;
        }
        const int handle = handle_of(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        // Asked for once per descriptor: the service's own event descriptor of the open file,
        // which it signals whichever process changes a control.
        Wire_Answer a = call(request(Wire_Op::Event_Signal, handle));
        if (a.result < 0 || a.fd < 0) {
            if (a.fd >= 0) raw_close(a.fd);
            errno = a.result < 0 ? a.error : EIO;
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, added] = signals_.emplace(fd, a.fd);
        if (!added) raw_close(a.fd);  // another thread asked meanwhile
        return it->second;
    }
    bool virtual_time() override { return joined() && virtual_; }
    void pause(uint64_t ns) override { call(request(Wire_Op::Pause, -1, static_cast<int64_t>(ns))); }
    // The service's own thread brings restarted cameras back on the real clock.
    void after_real_pause() override {}

    void prepare_fork();
    void after_fork_parent();
    void after_fork_child();

private:
    struct Connection {
        int socket = -1;
        pid_t pid = 0;
        bool busy = false;  // a call is under way: a thread cancelled now leaves it half done
        ~Connection();
    };
    Connection& connection();
    Wire_Answer call(const Wire_Request& r);
    bool stat_call(Wire_Request r, struct stat* st);
    bool hello(int64_t parent, const std::vector<int>& adopted);
    // Thread connections: a new thread takes a spare one, so that its first call costs no more
    // than any other (programs such as v4l2-compliance give a new thread little time); an ended
    // thread's connection is kept as a spare.
    int open_thread_connection();
    int take_spare();
    void keep_spare();
    void give_back(int socket);
    // A process joins the session at its first call: most programs a shell starts never call.
    bool joined();
    int handle_of(int fd);
    void set_handle(int fd, int handle);
    int take_handle(int fd);  // -1 when the descriptor is none of ours
    void drop_signal(int fd);

    std::string path_;
    std::mutex join_mutex_;
    std::atomic<int64_t> token_{0};  // 0 until the process has joined
    int life_ = -1;
    bool virtual_ = false;
    static constexpr int kTracked = 1 << 16;
    std::unique_ptr<std::atomic<bool>[]> owned_{new std::atomic<bool>[kTracked]()};
    std::mutex mutex_;  // guards what follows; held across a fork
    std::map<int, int> handles_;  // the program's descriptor -> the service's
    std::map<uintptr_t, size_t> mappings_;  // buffers mapped here
    std::map<int, int> signals_;  // the program's descriptor -> our copy of its event descriptor
    std::vector<std::pair<int, int>> fork_copies_;  // descriptor -> the child's copy of its file
    struct Spare {
        int socket;
        pid_t pid;
    };
    std::mutex pool_mutex_;
    std::vector<Spare> pool_;
};

Service_Client* the_client = nullptr;

bool Service_Client::joined() {
    if (token_.load() > 0) return true;
    std::lock_guard<std::mutex> lock(join_mutex_);
    return token_.load() > 0 || hello(0, {});
}

Service_Client::Connection::~Connection() {
    if (socket < 0) return;
    if (!busy && pid == getpid() && the_client != nullptr)
        the_client->give_back(socket);
    else
        raw_close(socket);
}

int Service_Client::open_thread_connection() {
    int socket = vcam::wire_connect(path_);
    if (socket >= 0 && !vcam::send_request(socket, request(Wire_Op::Hello_Thread, -1, token_.load()))) {
        raw_close(socket);
        socket = -1;
    }
    return socket;
}

int Service_Client::take_spare() {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    while (!pool_.empty()) {
        Spare spare = pool_.back();
        pool_.pop_back();
        if (spare.pid == getpid()) return spare.socket;
        raw_close(spare.socket);  // the parent's, inherited across fork
    }
    return -1;
}

void Service_Client::keep_spare() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!pool_.empty() && pool_.back().pid == getpid()) return;
    }
    const int socket = open_thread_connection();
    if (socket < 0) return;
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.push_back({socket, getpid()});
}

void Service_Client::give_back(int socket) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    constexpr size_t kMaxSpares = 4;
    if (pool_.size() < kMaxSpares)
        pool_.push_back({socket, getpid()});
    else
        raw_close(socket);
}

Service_Client::Connection& Service_Client::connection() {
    thread_local Connection c;
    // A connection inherited across fork belongs to the parent.
    if (c.socket >= 0 && c.pid != getpid()) {
        raw_close(c.socket);
        c.socket = -1;
    }
    if (c.socket >= 0) {
        keep_spare();
        return c;
    }
    if (!joined()) return c;
    c.pid = getpid();
    c.socket = take_spare();
    if (c.socket < 0) c.socket = open_thread_connection();
    return c;
}

Wire_Answer Service_Client::call(const Wire_Request& r) {
    Connection& c = connection();
    Wire_Answer a;
    c.busy = true;
    const bool answered = c.socket >= 0 && vcam::send_request(c.socket, r) && vcam::receive_answer(c.socket, a);
    c.busy = false;
    if (answered) return a;
    // The service is gone (its session ended): the camera is as if unplugged.
    if (c.socket >= 0) raw_close(c.socket);
    c.socket = -1;
    a.result = -1;
    a.error = ENODEV;
    return a;
}

bool Service_Client::stat_call(Wire_Request r, struct stat* st) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(st);
    r.payload.insert(r.payload.end(), bytes, bytes + sizeof(*st));
    Wire_Answer a = call(r);
    if (a.result != 1 || a.payload.size() != sizeof(*st)) return false;
    memcpy(st, a.payload.data(), sizeof(*st));
    return true;
}

bool Service_Client::hello(int64_t parent, const std::vector<int>& adopted) {
    life_ = vcam::wire_connect(path_);
    if (life_ < 0) return false;
    Wire_Request r = request(Wire_Op::Hello_Process, -1, getpid(), parent);
    for (int handle : adopted) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&handle);
        r.payload.insert(r.payload.end(), bytes, bytes + sizeof(int32_t));
    }
    Wire_Answer a;
    if (!vcam::send_request(life_, r) || !vcam::receive_answer(life_, a) || a.result <= 0) {
        raw_close(life_);
        life_ = -1;
        errno = ECONNREFUSED;
        return false;
    }
    token_ = a.result;
    virtual_ = !a.payload.empty() && a.payload[0] != 0;
    return true;
}

bool Service_Client::start(const char* socket_path) {
    path_ = socket_path;
    the_client = this;
    pthread_atfork([] { the_client->prepare_fork(); }, [] { the_client->after_fork_parent(); },
                   [] { the_client->after_fork_child(); });
    return true;
}

// The child shares the parent's open files: each gets a copy for the child before the fork,
// which the child takes over when it joins.
void Service_Client::prepare_fork() {
    World_Scope scope;
    join_mutex_.lock();
    mutex_.lock();
    fork_copies_.clear();
    for (auto& [fd, handle] : handles_) {
        Wire_Answer a = call(request(Wire_Op::Duplicate, handle));
        if (a.result >= 0) fork_copies_.emplace_back(fd, static_cast<int>(a.result));
    }
    pool_mutex_.lock();
}

void Service_Client::after_fork_parent() {
    fork_copies_.clear();
    pool_mutex_.unlock();
    mutex_.unlock();
    join_mutex_.unlock();
}

void Service_Client::after_fork_child() {
    World_Scope scope;
    pool_mutex_.unlock();
    const int64_t parent = token_.load();
    if (life_ >= 0) raw_close(life_);  // the parent's
    life_ = -1;
    token_ = 0;
    std::vector<int> adopted;
    for (auto& [fd, copy] : fork_copies_) adopted.push_back(copy);
    // With open files to take over the child joins now, before its parent may close them.
    const bool joined = !adopted.empty() && hello(parent, adopted);
    for (auto& [fd, handle] : handles_)
        if (fd < kTracked) owned_[fd].store(false);
    handles_.clear();
    // The event descriptors inherited stay those of the same open files while the child holds them.
    if (!joined) {
        for (auto& [fd, signal] : signals_) raw_close(signal);
        signals_.clear();
    }
    if (joined)
        for (auto& [fd, copy] : fork_copies_) {
            handles_[fd] = copy;
            if (fd < kTracked) owned_[fd].store(true);
        }
    fork_copies_.clear();
    mutex_.unlock();
    join_mutex_.unlock();
}

int Service_Client::handle_of(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(fd);
    return it == handles_.end() ? -1 : it->second;
}

void Service_Client::set_handle(int fd, int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[fd] = handle;
    if (fd >= 0 && fd < kTracked) owned_[fd].store(true, std::memory_order_release);
}

void Service_Client::drop_signal(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = signals_.find(fd);
    if (it == signals_.end()) return;
    raw_close(it->second);
    signals_.erase(it);
}

int Service_Client::take_handle(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) return -1;
    const int handle = it->second;
    handles_.erase(it);
    if (fd >= 0 && fd < kTracked) owned_[fd].store(false, std::memory_order_release);
    return handle;
}

}  // namespace

Front_End* connect_service(const char* socket_path) {
    auto* client = new Service_Client();
    if (client->start(socket_path)) return client;
    const int error = errno;
    delete client;
    errno = error;
    return nullptr;
}

}  // namespace vcam_interposer
