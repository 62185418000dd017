// What the interposer's files share: the next symbol in the lookup order, and the guard that
// lets the world's own C library calls pass straight through.
#pragma once

#include <dlfcn.h>

#include <cstddef>

#include "driver/World.h"
#include "interposer/Front_End.h"

namespace vcam_interposer {

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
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

VCAM_EARLY_CALL inline bool ours(const char* path) {
    if (inside_world || path == nullptr || !video_path(path)) return false;
    World_Scope scope;
    return front_end().owns_path(path);
}

VCAM_EARLY_CALL inline bool ours(int fd) {
    if (inside_world || fd < 0) return false;
    World_Scope scope;
    return front_end().owns_fd(fd);
}

inline int open_ours(const char* path, int flags) {
    World_Scope scope;
    return front_end().open_node(path, flags);
}

}  // namespace vcam_interposer
