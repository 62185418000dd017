// SPDX-License-Identifier: LicenseRef-zelkora
// Calls that wait inside the driver with the world unlocked, and the changes that wake them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vcam {

class Unlocked_Waits {
public:
    // Waits up to `real_ns` (UINT64_MAX: until woken) with `mutex` unlocked; the caller holds
    // it exactly once.
    void wait(std::recursive_mutex& mutex, uint64_t real_ns);
    // Every change of the world wakes the waiters.
    void wake() { ++changes_; }

private:
    std::atomic<uint64_t> changes_{0};
};

}  // namespace vcam
