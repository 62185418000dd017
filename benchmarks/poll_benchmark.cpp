// SPDX-License-Identifier: LicenseRef-zelkora
// Polling the camera count: cost per call, and what 10,000 calls leave behind in the process
// (open descriptors, live heap bytes), reported as counters; a growth fails the run. Beside it,
// for 1, 2 and 8 cameras, Camera_Poll_Camera_Count per call and a bare libudev walk of the same
// video4linux devices, in one run (the count aims at no more than 1.2 times the walk). Without
// the virtual camera in place (umockdev's preload) it refuses to time anything.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>

#include <libudev.h>

#include <string>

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

// `cameras` cameras of alternating chips, each on its own USB device, and nothing else.
void set_up_cameras(int cameras) {
    vcam::World& world = vcam::World::instance();
    world.reset();
    world.clock().set_virtual(true);
    for (int i = 0; i < cameras; ++i)
        world.add_camera({{"chip", i % 2 ? "SPCA2281" : "SPCA2650"},
                          {"node", "/dev/video" + std::to_string(i)},
                          {"usb", {{"busnum", 1}, {"devnum", 2 + i}, {"port", std::to_string(1 + i)}}}});
}

void BM_Count_Cameras(benchmark::State& state) {
    set_up_cameras(static_cast<int>(state.range(0)));
    vcam::World& world = vcam::World::instance();
    Camera_Poll_Camera_Count();  // the first count identifies the chips
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Camera_Poll_Camera_Count());
        if (++calls % 100 == 0) world.log().clear();
    }
    const int counted = Camera_Poll_Camera_Count();
    state.counters["cameras"] = counted;
    if (counted != state.range(0)) state.SkipWithError("the count did not see the virtual cameras");
    Camera_UnInit();
    world.reset();
}
BENCHMARK(BM_Count_Cameras)->ArgName("cameras")->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

// What any program pays to see the same devices: the libudev walk alone.
void BM_Bare_Udev_Walk(benchmark::State& state) {
    set_up_cameras(static_cast<int>(state.range(0)));
    int nodes = 0;
    for (auto _ : state) {
        nodes = 0;
        udev* context = udev_new();
        udev_enumerate* enumeration = udev_enumerate_new(context);
        udev_enumerate_add_match_subsystem(enumeration, "video4linux");
        udev_enumerate_scan_devices(enumeration);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration); entry;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* dev = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (dev == nullptr) continue;
            if (udev_device_get_devnode(dev) != nullptr) ++nodes;
            udev_device_unref(dev);
        }
        udev_enumerate_unref(enumeration);
        udev_unref(context);
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["cameras"] = nodes;
    if (nodes < state.range(0)) state.SkipWithError("the walk did not see the virtual cameras");
    vcam::World::instance().reset();
}
BENCHMARK(BM_Bare_Udev_Walk)->ArgName("cameras")->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

// The world's cameras are seen only through umockdev's preload: without it a count would time
// the machine's own (likely zero) cameras.
bool virtual_camera_in_place() {
    set_up_cameras(2);
    const int counted = Camera_Poll_Camera_Count();
    Camera_UnInit();
    vcam::World::instance().reset();
    return counted == 2;
}

int main(int argc, char** argv) {
    if (!virtual_camera_in_place()) {
        fprintf(stderr,
                "poll_benchmark: the virtual camera's cameras are not seen; run it under umockdev's preload: "
                "LD_PRELOAD=libumockdev-preload.so.0 %s\n",
                argv[0]);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
