// SPDX-License-Identifier: LicenseRef-zelkora
// What the capture face's source files share: the per-camera owners and the common checks.
#pragma once

#include <cstdint>
#include <string>

#include "Capture_Owners.h"

namespace zelkora_capture {

// Everything the capture face holds for one camera. gCamCtx.fd and usr_buf borrow from it.
struct Camera_Hold {
    Unique_Fd node;
    Buffer_Table buffers;
};

// CamId must be 0 or 1 (checked by camera_id_ok first).
Camera_Hold& hold(int32_t CamId);

// True for camera 0 or 1; prints the camera-number message otherwise.
bool camera_id_ok(int32_t CamId);

// The camera whose frame the shared frame descriptor holds (handed out by ZelkoraGetOneFrame and
// not yet given back), or -1. One frame at a time across both cameras: the descriptor is shared.
int32_t& frame_holder();

// Unmaps and frees the camera's buffer table and forgets it in the context (bufferReady,
// bufferCount, usr_buf) together with a frame of it still held. -1 when an unmapping failed: the buffers
// after it stay mapped and the table stays, but bufferReady is cleared all the same.
int release_buffers(int32_t CamId);

// Camera N of the capture face (and of the special operations): /dev/videoN where that is a
// video capture node; otherwise the (N+1)-th video capture node in node-number order, since
// uvcvideo (Linux 4.16 on) gives every camera a metadata node beside its capture node;
// empty when there are not that many (a metadata node is never a camera).
std::string camera_node(int32_t CamId);

// True when the node opens and its own capabilities include video capture.
bool is_video_capture_node(const std::string& path);

}  // namespace zelkora_capture
