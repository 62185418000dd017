// SPDX-License-Identifier: LicenseRef-zelkora
// The interposer as a thin client of the camera service: every call on a node goes to the
// service's world; the descriptor the program holds is a copy of the service's readiness timer
// (so poll, select and epoll work on it natively), and buffers are the service's shared memory,
// mapped here. One connection lives as long as this process; each calling thread has its own.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "driver/Remote_Caller.h"
#include "interposer/Front_End.h"
#include "interposer/Interposer_Common.h"
#include "service/Ioctl_Wire.h"
#include "service/Wire.h"

namespace vcam_interposer {

namespace {

using vcam::Unique_Fd;
using vcam::Wire_Answer;

std::vector<uint8_t> text_bytes(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

int result_of(const Wire_Answer& a) {
    if (a.result < 0) errno = a.error;
    return static_cast<int>(a.result);
}

class Service_Client final : public Front_End {
public:
    bool start(const char* socket_path);

    bool owns_path(const char* path) override {
        if (path == nullptr || !vcam_interposer::video_path(path)) return false;
        return call(vcam::Owns_Path_Request{}, text_bytes(path)).result == 1;
    }
    bool owns_fd(int fd) override {
        if (fd >= 0 && fd < kTracked) return owned_[fd].load(std::memory_order_acquire);
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.count(fd) != 0;
    }
    int open_node(const char* path, int flags) override {
        Wire_Answer a = call(vcam::Open_Request{flags}, text_bytes(path));
        if (a.result < 0) return result_of(a);
        if (!a.fd.valid()) {
            errno = EIO;
            return -1;
        }
        // Received close-on-exec; the file keeps it only when the program asked for it.
        if (!(flags & O_CLOEXEC)) syscall(SYS_fcntl, a.fd.get(), F_SETFD, 0);
        const int fd = a.fd.release();  // the program's from now on
        set_handle(fd, static_cast<int>(a.result));
        return fd;
    }
    int close_fd(int fd) override {
        const int handle = take_handle(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        Unique_Fd(fd).reset();  // the program's descriptor, as its close would
        drop_signal(fd);
        call(vcam::Close_Request{handle});
        return 0;
    }
    void duplicate_fd(int fd, int copy) override {
        const int handle = handle_of(fd);
        if (handle < 0 || copy < 0 || copy == fd) return;
        Wire_Answer a = call(vcam::Duplicate_Request{handle});
        if (a.result >= 0) set_handle(copy, static_cast<int>(a.result));
    }
    void forget_fd(int fd) override {
        const int handle = take_handle(fd);
        drop_signal(fd);
        if (handle >= 0) call(vcam::Close_Request{handle});
    }
    ssize_t transfer_fd(int fd, bool write) override {
        return result_of(call(vcam::Transfer_Request{handle_of(fd), write ? 1u : 0u}));
    }
    bool stat_path(const char* path, struct stat* st) override {
        return stat_call(vcam::Stat_Path_Request{}, text_bytes(path), st);
    }
    bool stat_fd(int fd, struct stat* st) override {
        return stat_call(vcam::Stat_Fd_Request{handle_of(fd)}, {}, st);
    }
    int ioctl_fd(int fd, unsigned long number, void* arg) override {
        const int handle = handle_of(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        const vcam::Ioctl_Outbound out(number, arg);
        const vcam::Caller_Side side = vcam::caller_side(number, arg);
        const vcam::Ioctl_Request request{handle, side.memory_ok ? 1u : 0u, number,
                                          static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg))};
        Wire_Answer a = call(request, out.payload(), side.descriptor);
        out.apply(a.bytes);
        vcam::take_handed_over(number, arg, static_cast<int>(a.result), std::move(a.fd));
        return result_of(a);
    }
    void* mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) override {
        const vcam::Mmap_Request request{handle_of(fd), prot, flags, 0, length, offset};
        Wire_Answer a = call(request);
        if (a.result < 0 || !a.fd.valid()) {
            errno = a.result < 0 ? a.error : ENODEV;
            return MAP_FAILED;
        }
        void* mapping = reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, a.fd.get(), 0));
        if (mapping == MAP_FAILED) return MAP_FAILED;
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
            for (auto it = mappings_.lower_bound(start);
                 it != mappings_.end() && it->first < start + length;) {
                it = mappings_.erase(it);
                buffer = true;
            }
        }
        if (buffer) call(vcam::Munmap_Request{start, length});
    }
    int flock_fd(int fd, int operation) override {
        return result_of(call(vcam::Flock_Request{handle_of(fd), operation}));
    }
    int lockf_fd(int fd, int command, int64_t length) override {
        return result_of(call(vcam::Lockf_Request{handle_of(fd), command, length}));
    }
    int exceptional_fd(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = signals_.find(fd);
            if (it != signals_.end()) return it->second.get();
        }
        const int handle = handle_of(fd);
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        // Asked for once per descriptor: the service's own event descriptor of the open file,
        // which it signals whichever process changes a control.
        Wire_Answer a = call(vcam::Event_Signal_Request{handle});
        if (a.result < 0 || !a.fd.valid()) {
            errno = a.result < 0 ? a.error : EIO;
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Another thread may have asked meanwhile: its descriptor stays, this one closes.
        auto it = signals_.emplace(fd, std::move(a.fd)).first;
        return it->second.get();
    }
    bool virtual_time() override { return joined() && virtual_; }
    void pause(uint64_t ns) override { call(vcam::Pause_Request{ns}); }
    // The service's own thread brings restarted cameras back on the real clock.
    void after_real_pause() override {}

    void prepare_fork();
    void after_fork_parent();
    void after_fork_child();
    void close_at_exit();

private:
    struct Connection {
        Unique_Fd socket;
        pid_t pid = 0;
        bool busy = false;  // a call is under way: a thread cancelled now leaves it half done
        ~Connection();
    };
    Connection& connection();
    template <typename Fields>
    Wire_Answer call(const Fields& fields, const std::vector<uint8_t>& bytes = {}, int fd = -1);
    template <typename Fields>
    bool stat_call(const Fields& fields, std::vector<uint8_t> bytes, struct stat* st);
    bool hello(int64_t parent, const std::vector<int>& adopted);
    // Thread connections: a new thread takes a spare one, so that its first call costs no more
    // than any other (programs such as v4l2-compliance give a new thread little time); an ended
    // thread's connection is kept as a spare.
    Unique_Fd open_thread_connection();
    Unique_Fd take_spare();
    void keep_spare();
    void give_back(Unique_Fd socket);
    // A process joins the session at its first call: most programs a shell starts never call.
    bool joined();
    int handle_of(int fd);
    void set_handle(int fd, int handle);
    int take_handle(int fd);  // -1 when the descriptor is none of ours
    void drop_signal(int fd);

    std::string path_;
    std::mutex join_mutex_;
    std::atomic<int64_t> token_{0};  // 0 until the process has joined
    Unique_Fd life_;
    bool virtual_ = false;
    bool refused_ = false;  // the service said why it refused this client once
    static constexpr int kTracked = 1 << 16;
    std::unique_ptr<std::atomic<bool>[]> owned_ { new std::atomic<bool>[ kTracked ]() };
    std::mutex mutex_;                      // guards what follows; held across a fork
    std::map<int, int> handles_;            // the program's descriptor -> the service's
    std::map<uintptr_t, size_t> mappings_;  // buffers mapped here
    std::map<int, Unique_Fd> signals_;      // the program's descriptor -> our copy of its event descriptor
    std::vector<std::pair<int, int>> fork_copies_;  // descriptor -> the child's copy of its file
    struct Spare {
        Unique_Fd socket;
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
    if (socket.valid() && !busy && pid == getpid() && the_client != nullptr)
        the_client->give_back(std::move(socket));
}

Unique_Fd Service_Client::open_thread_connection() {
    Unique_Fd socket = vcam::wire_connect(path_);
    if (socket.valid() && !vcam::send_request(socket.get(), vcam::Hello_Thread_Request{token_.load()}))
        socket.reset();
    return socket;
}

Unique_Fd Service_Client::take_spare() {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    while (!pool_.empty()) {
        Spare spare = std::move(pool_.back());
        pool_.pop_back();
        if (spare.pid == getpid()) return std::move(spare.socket);
        // The parent's, inherited across fork: closes here.
    }
    return {};
}

void Service_Client::keep_spare() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!pool_.empty() && pool_.back().pid == getpid()) return;
    }
    Unique_Fd socket = open_thread_connection();
    if (!socket.valid()) return;
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.push_back({std::move(socket), getpid()});
}

void Service_Client::give_back(Unique_Fd socket) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    constexpr size_t kMaxSpares = 4;
    if (pool_.size() < kMaxSpares) pool_.push_back({std::move(socket), getpid()});
}

Service_Client::Connection& Service_Client::connection() {
    thread_local Connection c;
    // A connection inherited across fork belongs to the parent.
    if (c.socket.valid() && c.pid != getpid()) c.socket.reset();
    if (c.socket.valid()) {
        keep_spare();
        return c;
    }
    if (!joined()) return c;
    c.pid = getpid();
    c.socket = take_spare();
    if (!c.socket.valid()) c.socket = open_thread_connection();
    return c;
}

template <typename Fields>
Wire_Answer Service_Client::call(const Fields& fields, const std::vector<uint8_t>& bytes, int fd) {
    Connection& c = connection();
    Wire_Answer a;
    c.busy = true;
    const bool answered = c.socket.valid() && vcam::send_request(c.socket.get(), fields, bytes, fd) &&
                          vcam::receive_answer(c.socket.get(), a);
    c.busy = false;
    if (answered) return a;
    // The service is gone (its session ended): the camera is as if unplugged.
    c.socket.reset();
    a = Wire_Answer{};
    a.result = -1;
    a.error = ENODEV;
    return a;
}

template <typename Fields>
bool Service_Client::stat_call(const Fields& fields, std::vector<uint8_t> bytes, struct stat* st) {
    const auto* st_bytes = reinterpret_cast<const uint8_t*>(st);
    bytes.insert(bytes.end(), st_bytes, st_bytes + sizeof(*st));
    Wire_Answer a = call(fields, bytes);
    if (a.result != 1 || a.bytes.size() != sizeof(*st)) return false;
    memcpy(st, a.bytes.data(), sizeof(*st));
    return true;
}

bool Service_Client::hello(int64_t parent, const std::vector<int>& adopted) {
    life_ = vcam::wire_connect(path_);
    if (!life_.valid()) return false;
    std::vector<uint8_t> handles;
    for (int handle : adopted) {
        const auto value = static_cast<int32_t>(handle);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        handles.insert(handles.end(), bytes, bytes + sizeof(value));
    }
    Wire_Answer a;
    vcam::Welcome welcome{};
    const bool welcomed =
        vcam::send_request(life_.get(), vcam::Hello_Process_Request{getpid(), parent}, handles) &&
        vcam::receive_answer(life_.get(), a) && a.result == 0 && a.bytes.size() == sizeof(welcome);
    if (!welcomed) {
        if (a.error == EPROTONOSUPPORT && !refused_) {
            // A service of another version: said once, then the cameras are as if unplugged.
            refused_ = true;
            const std::string line = "zelkora-vcam: " + std::string(a.bytes.begin(), a.bytes.end()) + "\n";
            syscall(SYS_write, 2, line.data(), line.size());
        }
        life_.reset();
        errno = ECONNREFUSED;
        return false;
    }
    memcpy(&welcome, a.bytes.data(), sizeof(welcome));
    if (welcome.token <= 0) {
        life_.reset();
        errno = ECONNREFUSED;
        return false;
    }
    token_ = welcome.token;
    virtual_ = welcome.virtual_clock != 0;
    return true;
}

bool Service_Client::start(const char* socket_path) {
    path_ = socket_path;
    the_client = this;
    pthread_atfork([] { the_client->prepare_fork(); }, [] { the_client->after_fork_parent(); },
                   [] { the_client->after_fork_child(); });
    atexit([] { the_client->close_at_exit(); });
    return true;
}

// The kernel closes an exiting process's files before its parent's wait returns; the service
// sees the end of the process only when its thread next runs. Closed here, a lock the process
// held is free for whatever its parent starts next, however loaded the machine.
void Service_Client::close_at_exit() {
    World_Scope scope;
    if (token_.load() <= 0) return;
    std::vector<int> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [fd, handle] : handles_) {
            if (fd >= 0 && fd < kTracked) owned_[fd].store(false, std::memory_order_release);
            handles.push_back(handle);
        }
        handles_.clear();
    }
    if (handles.empty()) return;
    // A connection of its own: the thread's may already be gone with the thread's storage.
    Unique_Fd socket = open_thread_connection();
    Wire_Answer a;
    for (int handle : handles)
        if (!socket.valid() || !vcam::send_request(socket.get(), vcam::Close_Request{handle}) ||
            !vcam::receive_answer(socket.get(), a))
            return;
}

// The child shares the parent's open files: each gets a copy for the child before the fork,
// which the child takes over when it joins.
void Service_Client::prepare_fork() {
    World_Scope scope;
    join_mutex_.lock();
    mutex_.lock();
    fork_copies_.clear();
    for (auto& [fd, handle] : handles_) {
        Wire_Answer a = call(vcam::Duplicate_Request{handle});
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
    life_.reset();  // the parent's
    token_ = 0;
    std::vector<int> adopted;
    for (auto& [fd, copy] : fork_copies_) adopted.push_back(copy);
    // With open files to take over the child joins now, before its parent may close them.
    const bool joined = !adopted.empty() && hello(parent, adopted);
    for (auto& [fd, handle] : handles_)
        if (fd < kTracked) owned_[fd].store(false);
    handles_.clear();
    // The event descriptors inherited stay those of the same open files while the child holds them.
    if (!joined) signals_.clear();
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
    signals_.erase(fd);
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
