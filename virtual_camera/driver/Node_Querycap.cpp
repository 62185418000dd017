// SPDX-License-Identifier: LicenseRef-zelkora
// The capabilities a node reports: its driver, card and bus, the camera's and its own.
#include "driver/Node_Querycap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/videodev2.h>

#include "driver/User_Memory.h"
#include "driver/Video_Node.h"

namespace vcam {

int node_querycap(const Video_Node& n, bool has_metadata, void* arg) {
    if (n.kind == Node_Kind::No_Querycap) {
        errno = ENOTTY;
        return -1;
    }
    if (!user_memory_ok(arg, sizeof(v4l2_capability), true)) {
        errno = EFAULT;
        return -1;
    }
    auto* cap = static_cast<v4l2_capability*>(arg);
    memset(cap, 0, sizeof(*cap));
    snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "%s", n.driver.c_str());
    snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", n.card.c_str());
    snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "%s", n.bus_info.c_str());
    cap->version = (6u << 16) | (1u << 8) | 0u;
    // Both nodes of a camera report the whole camera in `capabilities` (its chain can capture
    // video and metadata) and their own node in `device_caps`.
    const uint32_t camera_caps = V4L2_CAP_VIDEO_CAPTURE | (has_metadata ? V4L2_CAP_META_CAPTURE : 0);
    if (n.kind == Node_Kind::Metadata)
        cap->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    else
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    cap->capabilities = cap->device_caps | camera_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

}  // namespace vcam
