// SPDX-License-Identifier: LicenseRef-zelkora
// Threads started by the program: when each began, whether it runs, waits or has ended.
#include "interposer/Thread_Activity.h"

#include <dlfcn.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "interposer/Interposer_Common.h"

namespace vcam_interposer {

namespace {

// A thread is young for this long: time enough to reach its first wait on a loaded machine. It
// bounds the time the young threads can cost a program's pauses (each pause costs at most its
// own length, as on the real clock).
constexpr uint64_t kYoungNs = 3000000000ull;
constexpr uint64_t kSliceNs = 1000000ull;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct Tracked {
    uint64_t started_ns = 0;
    std::atomic<int> pauses{0};
    std::atomic<int> camera_waits{0};
    std::atomic<uint64_t> wait_epoch{0};  // the call epoch its camera wait began in
    std::atomic<bool> ended{false};
};

// Counts the program's camera calls other than blocking dequeues, as they return.
std::atomic<uint64_t> call_epoch{0};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Tracked>> threads;
};

Registry& registry() {
    // Never destroyed: threads may still end while static objects go at exit.
    static Registry* r = new Registry();
    return *r;
}

thread_local std::shared_ptr<Tracked> current;

// Marks the thread ended however it leaves: by returning, or by pthread_exit or cancellation,
// both of which run thread-local destructors.
struct End_Mark {
    ~End_Mark() {
        if (current) current->ended = true;
    }
};

struct Start {
    void* (*routine)(void*);
    void* argument;
    std::shared_ptr<Tracked> tracked;
};

void* trampoline(void* p) {
    std::unique_ptr<Start> start(static_cast<Start*>(p));
    current = start->tracked;
    thread_local End_Mark mark;
    (void)mark;
    auto routine = start->routine;
    void* argument = start->argument;
    start.reset();
    return routine(argument);
}

bool young_thread_runs(uint64_t now) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    bool runs = false;
    auto& threads = r.threads;
    for (auto it = threads.begin(); it != threads.end();) {
        const Tracked& t = **it;
        if (t.ended || now - t.started_ns > kYoungNs) {
            it = threads.erase(it);
            continue;
        }
        const bool waits = t.camera_waits > 0 && t.wait_epoch == call_epoch;
        if (*it != current && t.pauses == 0 && !waits) runs = true;
        ++it;
    }
    return runs;
}

// GLib's threads run its main loops and worker pools (umockdev's, which fakes udev for us, and
// a GLib program's): they wait there, not on the camera, and would make every pause real.
bool started_by_glib(void* (*routine)(void*)) {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libglib-2.0") != nullptr;
}

}  // namespace

Camera_Call::Camera_Call(unsigned long request)
    : waits_(current && (request == VIDIOC_DQBUF || request == VIDIOC_DQEVENT)) {
    if (!waits_) return;
    current->wait_epoch = call_epoch.load();
    ++current->camera_waits;
}

Camera_Call::Camera_Call() : waits_(false) {}

Camera_Call::~Camera_Call() {
    if (waits_)
        --current->camera_waits;
    else
        ++call_epoch;
}

Pausing::Pausing() {
    if (current) ++current->pauses;
}

Pausing::~Pausing() {
    if (current) --current->pauses;
}

void let_young_threads_run(uint64_t ns) {
    const uint64_t start = monotonic_ns();
    for (uint64_t now = start; now - start < ns && young_thread_runs(now); now = monotonic_ns()) {
        const uint64_t left = ns - (now - start);
        timespec request{0, static_cast<long>(left < kSliceNs ? left : kSliceNs)};
        syscall(SYS_nanosleep, &request, nullptr);
    }
}

}  // namespace vcam_interposer

using namespace vcam_interposer;

// Threads the virtual camera starts for itself (inside a call into it) are not the program's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static auto real = next_symbol<Create>("pthread_create");
    if (inside_world || started_by_glib(routine)) return real(thread, attributes, routine, argument);
    // A forked child has only the thread that forked: the others' records are not its threads.
    static const int at_fork = pthread_atfork(nullptr, nullptr, [] {
        Registry& r = registry();
        new (&r.mutex) std::mutex();  // the parent's other threads may have held it
        r.threads.clear();
        if (current) r.threads.push_back(current);
    });
    (void)at_fork;
    auto tracked = std::make_shared<Tracked>();
    tracked->started_ns = monotonic_ns();
    auto* start = new Start{routine, argument, tracked};
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.threads.push_back(tracked);
    }
    const int result = real(thread, attributes, trampoline, start);
    if (result != 0) {
        tracked->ended = true;
        delete start;
    }
    return result;
}
