// SPDX-License-Identifier: LicenseRef-zelkora
// What the interposer's files share: the next symbol in the lookup order, and the guard that
// lets the world's own C library calls pass straight through.
#pragma once

#include <string>

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cstddef>

#include "driver/World.h"
#include "interposer/Front_End.h"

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

// The world inside this process (the local front-end's).
inline vcam::World& world() { return vcam::World::instance(); }

// Whether a path can name a node (/dev/videoN, /dev/mediaN); other paths never reach the
// front-end. Plain loops: this runs before any runtime a library may need is set up.
inline bool starts_with(const char* path, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i)
        if (path[i] != prefix[i]) return false;
    return true;
}
inline bool video_path(const char* path) {
    return starts_with(path, "/dev/video") || starts_with(path, "/dev/media");
}

// The checks every libc call makes run uninstrumented: libraries' constructors call the C
// library (libselinux's opens /proc/filesystems) before a sanitizer's runtime is set up.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VCAM_EARLY_CALL __attribute__((no_sanitize("address")))
#endif
#endif
#if !defined(VCAM_EARLY_CALL) && defined(__SANITIZE_ADDRESS__)
#define VCAM_EARLY_CALL __attribute__((no_sanitize("address")))
#endif
#ifndef VCAM_EARLY_CALL
#define VCAM_EARLY_CALL
#endif

// udevd's database of the faked devices lives in the testbed, beside its sysfs: umockdev
// redirects /sys and /dev but not /run, and libudev takes a device with a node for one udevd
// has not seen yet (enumerations that ask for initialised devices skip it) without an entry.
VCAM_EARLY_CALL inline const char* testbed_udev_data(const char* path, char (&redirected)[PATH_MAX]) {
    if (path == nullptr || !starts_with(path, "/run/udev/data/")) return path;
    const char* root = getenv("UMOCKDEV_DIR");
    if (root == nullptr || *root == '\0') return path;
    const int n = snprintf(redirected, sizeof(redirected), "%s%s", root, path);
    return n > 0 && static_cast<size_t>(n) < sizeof(redirected) ? redirected : path;
}

// The node a /dev/v4l/by-id or by-path link of the faked udev database names ("/dev/video0"),
// or an empty text for any other path.
std::string node_of_link(const char* path);

VCAM_EARLY_CALL inline bool ours(const char* path) {
    if (inside_world || path == nullptr) return false;
    if (starts_with(path, "/dev/v4l/")) {
        World_Scope scope;
        const std::string node = node_of_link(path);
        return !node.empty() && front_end().owns_path(node.c_str());
    }
    if (!video_path(path)) return false;
    World_Scope scope;
    return front_end().owns_path(path);
}

VCAM_EARLY_CALL inline bool ours(int fd) {
    if (inside_world || fd < 0) return false;
    World_Scope scope;
    return front_end().owns_fd(fd);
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

// A descriptor the program closes leaves the epoll watches of its exceptional condition (a
// closed epoll set takes its watches with it).
void forget_epoll_watches(int fd);

inline int open_ours(const char* path, int flags) {
    World_Scope scope;
    if (starts_with(path, "/dev/v4l/")) return front_end().open_node(node_of_link(path).c_str(), flags);
    return front_end().open_node(path, flags);
}

}  // namespace vcam_interposer
