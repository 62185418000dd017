// What the interposer's files share: the next symbol in the lookup order, and the guard that
// lets the world's own C library calls pass straight through.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/World.h"

namespace vcam_interposer {

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// umockdev's preload holds one lock across each call it wraps, the C library's included: a
// thread blocked opening a FIFO would hold up every other open of the process. Paths it does
// not redirect skip it: `symbol_past_umockdev` is the first definition after its preload
// (null when it is not loaded).
bool umockdev_redirects(const char* path);
void* symbol_past_umockdev(const char* name);

// One such symbol, looked up at its first use. The lookup may open files itself: a call made
// meanwhile (on any thread) goes the ordinary way. Constant-initialised, so no guard of a
// static's initialisation can see itself re-entered.
class Past_Umockdev {
public:
    constexpr explicit Past_Umockdev(const char* name) : name_(name) {}
    void* get() {
        if (state_.load(std::memory_order_acquire) == kDone) return address_;
        int expected = kNone;
        if (!state_.compare_exchange_strong(expected, kLooking, std::memory_order_acq_rel)) return nullptr;
        address_ = symbol_past_umockdev(name_);
        state_.store(kDone, std::memory_order_release);
        return address_;
    }

private:
    static constexpr int kNone = 0, kLooking = 1, kDone = 2;
    const char* name_;
    std::atomic<int> state_{kNone};
    void* address_ = nullptr;
};

// The call a path that is not ours goes to: past umockdev where it would not redirect it.
template <typename Fn>
Fn pass_through(Fn next, Past_Umockdev& past, const char* path) {
    if (umockdev_redirects(path)) return next;
    void* direct = past.get();
    return direct != nullptr ? reinterpret_cast<Fn>(direct) : next;
}

// Set while the world runs, so that the C library calls it makes itself pass straight through.
inline thread_local bool inside_world = false;

struct World_Scope {
    World_Scope() { inside_world = true; }
    ~World_Scope() { inside_world = false; }
};

inline vcam::World& world() { return vcam::World::instance(); }

inline bool ours(const char* path) {
    if (inside_world || path == nullptr) return false;
    World_Scope scope;
    return world().owns_path(path);
}

inline bool ours(int fd) {
    if (inside_world || fd < 0) return false;
    World_Scope scope;
    return world().owns_fd(fd);
}

// Opening never makes a video node: a /dev/video path the world does not own is refused when
// the open would create it (run as root, it would leave a regular file among the host's nodes).
inline bool creates_node(const char* path, int flags) {
    return path != nullptr && (flags & O_CREAT) != 0 && strncmp(path, "/dev/video", 10) == 0;
}

inline int refuse_creation() {
    errno = ENOENT;
    return -1;
}

inline int open_ours(const char* path, int flags) {
    World_Scope scope;
    return world().open_node(path, flags);
}

}  // namespace vcam_interposer
