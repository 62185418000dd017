// SPDX-License-Identifier: LicenseRef-zelkora
// How fast the virtual camera makes frames, and what one frame costs through the capture API
// (dequeue, hand-out, queue) on the virtual clock. A 30 fps camera needs a frame in 33 ms.
#include <benchmark/benchmark.h>

#include "Zelkora_Capture.h"
#include "driver/World.h"
#include "model/Frame_Source.h"

namespace {

void render(benchmark::State& state, vcam::Frame_Format format) {
    vcam::Frame_Source source;
    const uint32_t width = static_cast<uint32_t>(state.range(0)),
                   height = static_cast<uint32_t>(state.range(1));
    uint64_t sequence = 0;
    for (auto _ : state) benchmark::DoNotOptimize(source.render(format, width, height, sequence++));
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderMjpeg(benchmark::State& state) { render(state, vcam::Frame_Format::Mjpeg); }
void BM_RenderYuyv(benchmark::State& state) { render(state, vcam::Frame_Format::Yuyv); }
BENCHMARK(BM_RenderMjpeg)
    ->Args({928, 400})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderYuyv)->Args({928, 400})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The frame loop of the demonstration program, without the file.
void BM_CaptureFrameThroughApi(benchmark::State& state) {
    vcam::World& world = vcam::World::instance();
    world.reset();
    world.clock().set_virtual(true);
    world.add_camera();
    ZelkoraDeInitSdkEnv();
    ZelkoraInitSdkEnv();
    CamParam param = {400, 928, 0};
    bool ready = ZelkoraInitCamera(0) == 0 && ZelkoraSetCamParam(0, &param) == 0 &&
                 ZelkoraGetCamerbuffer(0, 4) == 0 && ZelkoraStreamStart(0) == 0;
    if (!ready) state.SkipWithError("the virtual camera did not start streaming");
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint32_t index = 0, bytes = 0;
        if (ZelkoraGetOneFrame(0, &data, &index, &bytes) != 0 || ZelkoraReleaseOneFrame(0, index) != 0) {
            state.SkipWithError("frame lost");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    ZelkoraStreamStop(0);
    ZelkoraReleaseCamerBuffer(0);
    ZelkoraDeInitCamera(0);
    world.reset();
}
BENCHMARK(BM_CaptureFrameThroughApi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
