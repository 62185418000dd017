// SPDX-License-Identifier: LicenseRef-zelkora
// A whole-window read of the flash (what `zelkora dump` does) beside a whole firmware update of
// the same camera, in real time with the virtual camera's pauses slept: the window read with
// one preparation of the flash, and piece after piece each prepared anew as before, with the
// requests each sends and their ratio to the update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Extension_Unit_Integrate/Extunit.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"
#include "driver/World.h"

namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kWindow = 0x40000;  // the SPCA2650's firmware window

double g_update_s = 0;  // the update's time, for the ratios

// An image of the SPCA2650's family: its signature 0x43 0x59 at 0x100, its marker at 0x30000.
std::vector<uint8_t> image() {
    std::vector<uint8_t> data(0x34001);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    data[0] = 0x5A;
    data[1] = 0xA5;
    data[0x100] = 0x43;
    data[0x101] = 0x59;
    const uint32_t marker = 0xCC33AA55;
    for (int i = 0; i < 4; ++i) data[0x30000 + i] = static_cast<uint8_t>(marker >> (8 * i));
    return data;
}

pDevice_Point one_camera() {
    vcam::World& world = vcam::World::instance();
    world.reset();
    world.clock().set_virtual(false);
    world.add_camera({{"chip", "SPCA2650"}});
    int n = 0;
    Camera_Count(&n);
    world.log().clear();
    return Camera_Device_Point_Init(0);
}

void finish(benchmark::State& state, pDevice_Point point, double seconds, const char* failure) {
    vcam::World& world = vcam::World::instance();
    state.counters["requests"] =
        static_cast<double>(world.log().xu_queries(0).size()) / static_cast<double>(state.iterations());
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    if (g_update_s > 0) state.counters["ratio_to_update"] = state.counters["seconds"] / g_update_s;
    if (failure != nullptr) state.SkipWithError(failure);
    Camera_Device_Point_UnInit(&point);
    Camera_UnInit();
    world.reset();
}

void BM_Update(benchmark::State& state) {
    pDevice_Point point = one_camera();
    std::vector<uint8_t> data = image();
    const char* failure = nullptr;
    double seconds = 0;
    for (auto _ : state) {
        float progress = 0;
        auto start = std::chrono::steady_clock::now();
        if (Camera_Updata(point, data.data(), static_cast<uint32_t>(data.size()), &progress) != 0)
            failure = "the update failed";
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_update_s = seconds / static_cast<double>(state.iterations());
    finish(state, point, seconds, failure);
}
BENCHMARK(BM_Update)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Dump_Window(benchmark::State& state) {
    pDevice_Point point = one_camera();
    std::vector<uint8_t> data(kWindow);
    const char* failure = nullptr;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (Read_ISP_Mem_Window(point->p_device, 0, kWindow / kPiece, data.data()) != 0)
            failure = "the window read failed";
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    finish(state, point, seconds, failure);
}
BENCHMARK(BM_Dump_Window)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Dump_Piece_By_Piece(benchmark::State& state) {
    pDevice_Point point = one_camera();
    std::vector<uint8_t> data(kWindow);
    const char* failure = nullptr;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (uint32_t p = 0; p < kWindow / kPiece; ++p)
            if (Read_ISP_Mem_Piece(point->p_device, static_cast<uint16_t>(p), data.data() + p * kPiece) != 0)
                failure = "a piece read failed";
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    finish(state, point, seconds, failure);
}
BENCHMARK(BM_Dump_Piece_By_Piece)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
