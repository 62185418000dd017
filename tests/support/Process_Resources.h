// What the test process holds: open descriptors and live heap bytes, for leak assertions.
#pragma once

#include <dirent.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zelkora_test {

// Entries of /proc/self/fd, less the one the listing itself opens.
inline int open_descriptor_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;
}

// The open descriptors' numbers, less the one the listing itself opens.
inline std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

// Bytes the program has allocated and not freed (the sanitizer's allocator keeps its own count).
inline size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace zelkora_test
