// Polling the camera count: cost per call, and what 10,000 calls leave behind in the process
// (open descriptors, live heap bytes), reported as counters; a growth fails the run.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>

#include "camera_api/Camera_Api.h"
#include "driver/World.h"

namespace {

int open_descriptor_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;
}

// Two cameras of different chips among video nodes that are no cameras of this system.
void set_up_world() {
    vcam::World& world = vcam::World::instance();
    world.reset();
    world.clock().set_virtual(true);
    world.add_camera({{"chip", "SPCA2650"}});
    world.add_camera({{"chip", "SPCA2281"}});
    // The cameras have /dev/video0..3 (capture and metadata node each).
    world.add_foreign_node("/dev/video4", vcam::Node_Kind::Querycap_Only);
    world.add_foreign_node("/dev/video5", vcam::Node_Kind::No_Querycap);
    world.add_foreign_node("/dev/video6", vcam::Node_Kind::Unopenable);
}

void BM_Poll_Camera_Count(benchmark::State& state) {
    set_up_world();
    vcam::World& world = vcam::World::instance();
    for (int i = 0; i < 100; ++i) Camera_Poll_Camera_Count();  // warm-up: caches of libudev
    world.log().clear();
    const int descriptors = open_descriptor_count();
    const size_t heap = mallinfo2().uordblks;
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Camera_Poll_Camera_Count());
        // The virtual camera's request log, not the product's memory.
        if (++calls % 100 == 0) world.log().clear();
    }
    world.log().clear();
    const double heap_growth = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap);
    const int descriptor_growth = open_descriptor_count() - descriptors;
    state.counters["cameras"] = Camera_Poll_Camera_Count();
    state.counters["descriptor_growth"] = descriptor_growth;
    state.counters["heap_growth_bytes"] = heap_growth;
    if (descriptor_growth != 0) state.SkipWithError("open descriptors grew while polling");
    if (heap_growth > 64 * 1024) state.SkipWithError("live heap grew by more than 64 KiB while polling");
    Camera_UnInit();
    world.reset();
}
BENCHMARK(BM_Poll_Camera_Count)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
