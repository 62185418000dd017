// SPDX-License-Identifier: LicenseRef-zelkora
// Waiting with the world unlocked, in a way a cancelled client thread can unwind out of.
#include "driver/Unlocked_Waits.h"

#include <cxxabi.h>

#include <algorithm>

#include "model/Virtual_Clock.h"

namespace vcam {

void Unlocked_Waits::wait(std::recursive_mutex& mutex, uint64_t real_ns) {
    // Short real sleeps rather than a condition variable: a waiting client thread may be
    // cancelled (v4l2-compliance cancels its blocked dequeue thread), and the unwinding must
    // find the world locked again, as the guards of the caller expect, without passing a
    // noexcept frame.
    constexpr uint64_t kStep = 1000000;  // 1 ms
    const uint64_t seen = changes_.load();
    uint64_t waited = 0;
    mutex.unlock();
    try {
        while (changes_.load() == seen && waited < real_ns) {
            const uint64_t step = std::min(kStep, real_ns - waited);
            Virtual_Clock::real_sleep(step);
            waited += step;
        }
    } catch (abi::__forced_unwind&) {
        mutex.lock();
        throw;
    }
    mutex.lock();
}

}  // namespace vcam
