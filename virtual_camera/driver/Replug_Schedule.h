// SPDX-License-Identifier: LicenseRef-zelkora
// When the cameras that left the bus come back, and the thread that brings them back on the real clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vcam {

class Replug_Schedule {
public:
    void set(int camera, uint64_t at_ns) { at_[camera] = at_ns; }
    void cancel(int camera) { at_.erase(camera); }
    void clear() { at_.clear(); }
    bool empty() const { return at_.empty(); }
    // The cameras due at `now_ns`.
    std::vector<int> due(uint64_t now_ns) const;
    // On the real clock a camera comes back on its own, whether or not the program calls in:
    // this process's thread (a fork child starts its own) calls `tick` under `mutex` whenever
    // a camera is due. Called with `mutex` held.
    void wake_thread(std::recursive_mutex& mutex, std::function<void()> tick);

private:
    void loop(std::recursive_mutex& mutex, const std::function<void()>& tick);

    std::map<int, uint64_t> at_;
    std::condition_variable_any wake_;
    int thread_pid_ = 0;  // the process whose thread replugs
};

}  // namespace vcam
