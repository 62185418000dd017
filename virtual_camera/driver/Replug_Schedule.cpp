// SPDX-License-Identifier: LicenseRef-zelkora
// The replug times of the cameras off the bus and the real-clock thread that keeps them.
#include "driver/Replug_Schedule.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "model/Virtual_Clock.h"

namespace vcam {

std::vector<int> Replug_Schedule::due(uint64_t now_ns) const {
    std::vector<int> due;
    for (auto& [camera, at] : at_)
        if (now_ns >= at) due.push_back(camera);
    return due;
}

void Replug_Schedule::wake_thread(std::recursive_mutex& mutex, std::function<void()> tick) {
    if (Virtual_Clock::instance().is_virtual()) return;  // virtual time moves only with the program's calls
    if (thread_pid_ != getpid()) {
        thread_pid_ = getpid();
        std::thread([this, &mutex, tick = std::move(tick)] { loop(mutex, tick); }).detach();
    }
    wake_.notify_all();
}

void Replug_Schedule::loop(std::recursive_mutex& mutex, const std::function<void()>& tick) {
    Virtual_Clock& clock = Virtual_Clock::instance();
    std::unique_lock<std::recursive_mutex> lock(mutex);
    for (;;) {
        if (at_.empty() || clock.is_virtual()) {
            wake_.wait(lock);
            continue;
        }
        uint64_t next = UINT64_MAX;
        for (auto& [camera, at] : at_) next = std::min(next, at);
        uint64_t now = clock.now_ns();
        if (now >= next)
            tick();
        else
            wake_.wait_for(lock, std::chrono::nanoseconds(next - now));
    }
}

}  // namespace vcam
