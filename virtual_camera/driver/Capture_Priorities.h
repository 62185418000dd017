// SPDX-License-Identifier: LicenseRef-zelkora
// V4L2 priorities of the files open on a camera's nodes, shared by its nodes as by one uvcvideo chain.
#pragma once

#include <cstdint>

namespace vcam {

struct Open_File;

class Capture_Priorities {
public:
    // The highest priority a file holds (V4L2_PRIORITY_UNSET when none).
    uint32_t highest() const;
    // A file opened: it starts at the default priority.
    void open(Open_File& file);
    // A file closed: its priority goes.
    void close(Open_File& file);
    // VIDIOC_S_PRIORITY: 0, or EINVAL for no valid priority.
    int set(Open_File& file, uint32_t priority);

private:
    // Open files per priority (background, interactive, record).
    uint32_t count_[4] = {};
};

}  // namespace vcam
