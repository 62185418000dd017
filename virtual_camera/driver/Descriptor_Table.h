// SPDX-License-Identifier: LicenseRef-zelkora
// The program's descriptors of open node files: which open file description each one names.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "driver/Video_Node.h"

namespace vcam {

class Descriptor_Table {
public:
    using Files = std::map<int, std::shared_ptr<Open_File>>;

    // Descriptors below this number are also known without the world's lock: every libc call
    // of every thread asks, also threads (umockdev's) that the lock holder waits for.
    static constexpr int kTrackedFds = 1 << 16;
    static bool trackable(int fd) { return fd >= 0 && fd < kTrackedFds; }
    // Whether a trackable descriptor is ours; safe without the world's lock.
    bool tracked(int fd) const { return owned_[fd].load(std::memory_order_acquire); }

    // The rest under the world's lock.
    bool contains(int fd) const { return files_.count(fd) != 0; }
    std::shared_ptr<Open_File> find(int fd) const;
    void add(int fd, std::shared_ptr<Open_File> file);
    // Forgets the descriptor and hands back its open file (null when it was none of ours).
    std::shared_ptr<Open_File> remove(int fd);
    // Another descriptor that still names `file`, or -1.
    int other_descriptor(const std::shared_ptr<Open_File>& file) const;
    // Calls waiting inside the driver over all open files (duplicates share one file).
    int waiting_calls() const;
    const Files& all() const { return files_; }

private:
    void track(int fd, bool owned);

    Files files_;
    std::unique_ptr<std::atomic<bool>[]> owned_ { new std::atomic<bool>[ kTrackedFds ]() };
};

}  // namespace vcam
