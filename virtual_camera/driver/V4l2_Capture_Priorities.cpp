// SPDX-License-Identifier: LicenseRef-zelkora
// VIDIOC_G_PRIORITY and VIDIOC_S_PRIORITY on a node: the camera's shared priorities.
#include "driver/V4l2_Capture.h"

#include "driver/Call_Failure.h"

namespace vcam {

int V4l2_Capture::g_priority(Open_File&, void* arg) {
    *static_cast<uint32_t*>(arg) = priorities_->highest();
    return 0;
}

int V4l2_Capture::s_priority(Open_File& file, void* arg) {
    const int error = priorities_->set(file, *static_cast<uint32_t*>(arg));
    return error == 0 ? 0 : fail(error);
}

}  // namespace vcam
