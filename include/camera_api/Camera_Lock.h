/* Per-camera write lock of the maintenance API: one writer per camera, within and across processes. */
#ifndef ZELKORA_CAMERA_LOCK_H
#define ZELKORA_CAMERA_LOCK_H

#include <stdint.h>

#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_STATUS_BUSY (-9) /* another writer holds the camera; documented beside -1..-8 */

/* Holds the camera's write lock for a whole job: within the process a per-camera lock, across
   processes an exclusive flock on the camera's node. Waits up to timeout_ms (0: one try).
   Returns 0, CAMERA_STATUS_BUSY when the wait ran out, -1 for a null device point or no camera. */
ZELKORA_API int32_t Camera_Lock(pDevice_Point pMes, uint32_t timeout_ms);
ZELKORA_API int32_t Camera_Unlock(pDevice_Point pMes);

#ifdef __cplusplus
}
#endif

#endif
