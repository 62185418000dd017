// SPDX-License-Identifier: LicenseRef-zelkora
// Advisory locks (flock) on the video nodes, held as the kernel holds them: per open file
// (shared by its duplicates and a forked child), per node, and across every process that
// shares the lock directory (ZELKORA_VCAM_LOCK_DIR, set by zelkora-vcam-run). The
// descriptors of the nodes themselves cannot carry them: they all share one inode.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/Unique_Fd.h"

namespace vcam {

struct Open_File;

class Node_Locks {
public:
    Node_Locks() = default;
    Node_Locks(const Node_Locks&) = delete;
    Node_Locks& operator=(const Node_Locks&) = delete;

    // The descriptor of the file's lock on its node, for flock(2); -1 with errno set.
    int descriptor(const Open_File& file);
    // The last descriptor of the file closed: its lock goes with it.
    void release(const Open_File& file);
    // Removes a lock directory this process made for itself.
    void remove_own_directory();
    // lockf(3)'s `command` over the first `length` bytes (0: all) on a lock descriptor; may
    // block (F_LOCK), so callers let go of their own locks first.
    static int lockf(int lock_fd, int command, int64_t length);

private:
    const std::string& directory();

    std::string directory_;
    bool own_directory_ = false;
    int owner_pid_ = 0;
    std::map<const Open_File*, zelkora::Unique_Fd> descriptors_;
};

}  // namespace vcam
