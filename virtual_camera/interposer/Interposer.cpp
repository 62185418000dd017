// SPDX-License-Identifier: LicenseRef-zelkora
// libc front-end of the virtual camera: open/close/ioctl/mmap/munmap on the video nodes it
// owns go to the emulated driver, everything else to the C library; the program's pauses
// go to the virtual clock when it is on. Linked into test executables, or LD_PRELOADed.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "interposer/Interposer_Common.h"
#include "interposer/Thread_Activity.h"

using namespace vcam_interposer;

namespace {

// The mode travels as an int because variadic arguments are promoted. With none of these flag bits
// set, the list is left unread and the mode is 0.
mode_t mode_arg(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// False while the world itself is running, so its own sleeps reach the C library. That test must
// come before the scope, whose destructor clears inside_world instead of restoring it. The scope
// ends on return, so virtual_pause() opens another.
bool virtual_pauses() {
    if (inside_world) return false;
    World_Scope scope;
    return front_end().virtual_time();
}

// Call only after virtual_pauses() has returned true: that rules out an enclosing World_Scope,
// whose flag this one would clear on leaving.
void virtual_pause(uint64_t ns) {
    Pausing pausing;
    let_young_threads_run(ns);
    World_Scope scope;
    front_end().pause(ns);
}

// The real sleep is an argument, so it has finished before this body runs. The front-end then
// catches up with the time that went by, and the sleep's own result is handed back unchanged.
template <typename Result>
Result after_real_pause(Result result) {
    if (!inside_world) {
        World_Scope scope;
        front_end().after_real_pause();
    }
    return result;
}

// For example, {1, 500000000} gives 1500000000.
uint64_t to_ns(const timespec* ts) {
    return static_cast<uint64_t>(ts->tv_sec) * 1000000000ull + static_cast<uint64_t>(ts->tv_nsec);
}

// The status of a program stopped before its start by a scenario that cannot be built.
constexpr int kScenarioErrorStatus = 2;

// Under a launcher the camera service holds the world: the front-end connects to it now.
// Else, under LD_PRELOAD alone, the scenario comes from the environment, before the program starts.
__attribute__((constructor)) void load_environment_scenario() {
    const char* service = getenv("ZELKORA_VCAM_SERVICE");
    if (service != nullptr && *service != '\0') {
        front_end();
        return;
    }
    const char* path = getenv("ZELKORA_VCAM_SCENARIO");
    if (path == nullptr || *path == '\0') return;
    World_Scope scope;
    std::string error;
    if (!world().load_scenario_file(path, &error)) {
        // A half-built camera is no camera to run a program against: the program never starts.
        fprintf(stderr, "zelkora-vcam-run: %s\n", error.c_str());
        _exit(kScenarioErrorStatus);
    }
    atexit([] {
        World_Scope scope;
        std::vector<std::string> failures;
        world().save_flash_images(&failures);
        for (const std::string& failure : failures)
            fprintf(stderr, "zelkora-vcam-run: %s\n", failure.c_str());
    });
}

}  // namespace

namespace vcam_interposer {

std::string node_of_link(const char* path) {
    // The links live in the testbed's /dev, relative to their own folder ("../../video0").
    const char* root = getenv("UMOCKDEV_DIR");
    if (root == nullptr || *root == '\0') return std::string();
    char target[256];
    const ssize_t n = readlink((std::string(root) + path).c_str(), target, sizeof(target) - 1);
    if (n <= 0) return std::string();
    target[n] = '\0';
    std::string folder(path);
    folder.erase(folder.rfind('/') + 1);
    const std::string node = std::filesystem::path(folder + target).lexically_normal().string();
    return video_path(node.c_str()) ? node : std::string();
}

}  // namespace vcam_interposer

extern "C" {

// A /dev/v4l link resolves to its node, as on a real system (the C library's own resolution
// never sees the faked /dev); v4l2-ctl resolves a device path before it opens it.
char* realpath(const char* path, char* resolved) {
    if (path != nullptr && !inside_world && starts_with(path, "/dev/v4l/") && ours(path)) {
        World_Scope scope;
        const std::string node = node_of_link(path);
        if (resolved == nullptr) return strdup(node.c_str());
        snprintf(resolved, PATH_MAX, "%s", node.c_str());
        return resolved;
    }
    static auto real = next_symbol<char* (*)(const char*, char*)>("realpath");
    return real(path, resolved);
}

// The form _FORTIFY_SOURCE builds call.
char* __realpath_chk(const char* path, char* resolved, size_t resolved_length) {
    if (path != nullptr && !inside_world && starts_with(path, "/dev/v4l/") && ours(path))
        return realpath(path, resolved);
    static auto real = next_symbol<char* (*)(const char*, char*, size_t)>("__realpath_chk");
    return real(path, resolved, resolved_length);
}

int open(const char* path, int flags, ...) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    if (ours(path)) return open_ours(path, flags);
    if (creates_node(path, flags)) return refuse_creation();
    using Open = int (*)(const char*, int, ...);
    static auto real = next_symbol<Open>("open");
    static Past_Umockdev past("open");
    return pass_through(real, past, path)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    if (ours(path)) return open_ours(path, flags);
    if (creates_node(path, flags)) return refuse_creation();
    using Open = int (*)(const char*, int, ...);
    static auto real = next_symbol<Open>("open64");
    static Past_Umockdev past("open64");
    return pass_through(real, past, path)(path, flags, mode);
}

int __open_2(const char* path, int flags) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return open_ours(path, flags);
    static auto real = next_symbol<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return open_ours(path, flags);
    static auto real = next_symbol<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    if (ours(path)) return open_ours(path, flags);
    if (creates_node(path, flags)) return refuse_creation();
    using Open = int (*)(int, const char*, int, ...);
    static auto real = next_symbol<Open>("openat");
    static Past_Umockdev past("openat");
    return pass_through(real, past, path)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    if (ours(path)) return open_ours(path, flags);
    if (creates_node(path, flags)) return refuse_creation();
    using Open = int (*)(int, const char*, int, ...);
    static auto real = next_symbol<Open>("openat64");
    static Past_Umockdev past("openat64");
    return pass_through(real, past, path)(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return open_ours(path, flags);
    static auto real = next_symbol<int (*)(int, const char*, int)>("__openat_2");
    return real(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    char redirected[PATH_MAX];
    path = testbed_udev_data(path, redirected);
    if (ours(path)) return open_ours(path, flags);
    static auto real = next_symbol<int (*)(int, const char*, int)>("__openat64_2");
    return real(dirfd, path, flags);
}

int close(int fd) {
    if (!inside_world) forget_epoll_watches(fd);
    if (ours(fd)) {
        Camera_Call call;
        World_Scope scope;
        return front_end().close_fd(fd);
    }
    // The front-end's own descriptors close without a cancellation point: their owners close
    // them in destructors, which a cancelled thread must not unwind out of.
    if (inside_world) return static_cast<int>(syscall(SYS_close, fd));
    static auto real = next_symbol<int (*)(int)>("close");
    return real(fd);
}

// Not noexcept: a client thread may be cancelled asynchronously in the middle of a call (as
// v4l2-compliance stops its helper threads), and the unwinding must pass through.
int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // Fetched as a pointer whatever the request, then forwarded untouched to either side.
    void* arg = va_arg(args, void*);
    va_end(args);
    if (ours(fd)) {
        Camera_Call call(request);
        World_Scope scope;
        return front_end().ioctl_fd(fd, request, arg);
    }
    static auto real = next_symbol<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    // Anonymous mappings, which pass -1, fail this test at once without consulting the front-end.
    if (ours(fd)) {
        World_Scope scope;
        return front_end().mmap_fd(addr, length, prot, flags, fd, offset);
    }
    static auto real = next_symbol<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return real(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept {
    if (ours(fd)) {
        World_Scope scope;
        return front_end().mmap_fd(addr, length, prot, flags, fd, offset);
    }
    static auto real = next_symbol<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    return real(addr, length, prot, flags, fd, offset);
}

int munmap(void* addr, size_t length) noexcept {
    static auto real = next_symbol<int (*)(void*, size_t)>("munmap");
    int result = real(addr, length);
    // An address does not show whether it belonged to a node, so the front-end hears of each
    // unmapping made outside the world.
    if (!inside_world) {
        World_Scope scope;
        front_end().note_munmap(addr, length);
    }
    return result;
}

int usleep(useconds_t usec) {
    if (virtual_pauses()) {
        // Microseconds to nanoseconds: 1500 becomes 1500000.
        virtual_pause(static_cast<uint64_t>(usec) * 1000ull);
        return 0;
    }
    static auto real = next_symbol<int (*)(useconds_t)>("usleep");
    return after_real_pause(real(usec));
}

unsigned int sleep(unsigned int seconds) {
    if (virtual_pauses()) {
        virtual_pause(static_cast<uint64_t>(seconds) * 1000000000ull);
        // No seconds are left unslept, as a virtual pause is never reported as interrupted.
        return 0;
    }
    static auto real = next_symbol<unsigned int (*)(unsigned int)>("sleep");
    return after_real_pause(real(seconds));
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
    // A null request goes to the C library, which reports the error; to_ns() would dereference it.
    if (request != nullptr && virtual_pauses()) {
        virtual_pause(to_ns(request));
        if (remaining) *remaining = timespec{0, 0};
        return 0;
    }
    static auto real = next_symbol<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return after_real_pause(real(request, remaining));
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
    if (request != nullptr && virtual_pauses()) {
        uint64_t ns = to_ns(request);
        if (flags & TIMER_ABSTIME) {
            timespec now{};
            clock_gettime(clock, &now);
            ns = ns > to_ns(&now) ? ns - to_ns(&now) : 0;
        }
        virtual_pause(ns);
        if (remaining) *remaining = timespec{0, 0};
        return 0;
    }
    static auto real =
        next_symbol<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    return real(clock, flags, request, remaining);
}

}  // extern "C"
