// What the capture face's source files share: the per-camera owners and the common checks.
#pragma once

#include <cstdint>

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

// Unmaps and frees the camera's buffer table and forgets it in the context (bufferReady,
// bufferCount, usr_buf). -1 when an unmapping failed: the buffers after it stay mapped and
// the table stays, but bufferReady is cleared all the same.
int release_buffers(int32_t CamId);

}  // namespace zelkora_capture
