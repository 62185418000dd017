// SPDX-License-Identifier: LicenseRef-zelkora
// Counting the files of a camera per V4L2 priority, as the V4L2 core's prio state does.
#include "driver/Capture_Priorities.h"

#include <linux/videodev2.h>

#include <cerrno>

#include "driver/Video_Node.h"

namespace vcam {

namespace {

// These are the values 1 to 3, so this check also keeps every index into count_ within its four
// elements; V4L2_PRIORITY_UNSET (0) is refused.
bool valid_priority(uint32_t priority) {
    return priority == V4L2_PRIORITY_BACKGROUND || priority == V4L2_PRIORITY_INTERACTIVE ||
           priority == V4L2_PRIORITY_RECORD;
}

}  // namespace

uint32_t Capture_Priorities::highest() const {
    for (uint32_t priority : {V4L2_PRIORITY_RECORD, V4L2_PRIORITY_INTERACTIVE, V4L2_PRIORITY_BACKGROUND})
        if (count_[priority] > 0) return priority;
    return V4L2_PRIORITY_UNSET;
}

void Capture_Priorities::open(Open_File& file) {
    file.priority = V4L2_PRIORITY_DEFAULT;
    ++count_[file.priority];
}

void Capture_Priorities::close(Open_File& file) {
    // A file already closed is unset and is skipped here, so closing it again cannot wrap the
    // unsigned count below zero.
    if (valid_priority(file.priority)) --count_[file.priority];
    file.priority = V4L2_PRIORITY_UNSET;
}

int Capture_Priorities::set(Open_File& file, uint32_t priority) {
    if (!valid_priority(priority)) return EINVAL;
    if (priority == file.priority) return 0;
    // Going from interactive to record raises count_[3] and lowers count_[2], leaving the total as
    // it was. An unset file has no old count to give back.
    ++count_[priority];
    if (valid_priority(file.priority)) --count_[file.priority];
    file.priority = priority;
    return 0;
}

}  // namespace vcam
