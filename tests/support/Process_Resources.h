// SPDX-License-Identifier: LicenseRef-zelkora
// What the test process holds: open descriptors and live heap bytes, for leak assertions.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zelkora_test {

// An eventfd: the wake-up of an event loop. The library has none; the faked udev database's
// worker threads open theirs whenever they start, so they are no descriptor of the program's.
inline bool event_loop_descriptor(int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
           std::string(target) == "anon_inode:[eventfd]";
}

// The open descriptors' numbers, less the one the listing itself opens and event loops' own.
inline std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    fds.erase(dirfd(dir));
    closedir(dir);
    for (auto it = fds.begin(); it != fds.end();)
        it = event_loop_descriptor(*it) ? fds.erase(it) : std::next(it);
    return fds;
}

// How many descriptors the program holds (as open_descriptors()).
inline int open_descriptor_count() { return static_cast<int>(open_descriptors().size()); }

// Bytes the program has allocated and not freed (the sanitizer's allocator keeps its own count).
inline size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace zelkora_test
