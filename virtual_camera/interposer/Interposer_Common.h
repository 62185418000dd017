// What the interposer's files share: the next symbol in the lookup order, and the guard that
// lets the world's own C library calls pass straight through.
#pragma once

#include <dlfcn.h>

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

inline bool ours(const char* path) {
    if (inside_world || path == nullptr) return false;
    World_Scope scope;
    return front_end().owns_path(path);
}

inline bool ours(int fd) {
    if (inside_world || fd < 0) return false;
    World_Scope scope;
    return front_end().owns_fd(fd);
}

inline int open_ours(const char* path, int flags) {
    World_Scope scope;
    return front_end().open_node(path, flags);
}

}  // namespace vcam_interposer
