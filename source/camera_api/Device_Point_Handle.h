// SPDX-License-Identifier: LicenseRef-zelkora
// Move-only owner of a maintenance device point, released by Camera_Device_Point_UnInit
// exactly once: for the update, the special operations and the zelkora tool.
#ifndef ZELKORA_CAMERA_API_DEVICE_POINT_HANDLE_H
#define ZELKORA_CAMERA_API_DEVICE_POINT_HANDLE_H

#include "base/C_Handle.h"
#include "camera_api/Camera_Api.h"

namespace zelkora {

// Camera_Device_Point_UnInit takes the caller's pointer to clear it.
inline void release_device_point(Device_Point* point) { Camera_Device_Point_UnInit(&point); }
using Device_Point_Handle = C_Handle<Device_Point, release_device_point>;

}  // namespace zelkora

#endif
