/* Public C header of the per-camera write lock of the maintenance API.

   Every operation that sends requests to a camera (register, sensor, flash-piece, extended-ID,
   GPIO and customer accesses, reset, download and Camera_Updata) holds its camera's lock for
   the whole operation: within the process a lock per camera, across processes an exclusive
   flock on the camera's node. An operation that finds the camera held waits up to
   CAMERA_LOCK_DEFAULT_WAIT_MS, then fails with CAMERA_STATUS_BUSY without sending anything.
   Identifying a new camera's chip during a count holds the node's flock too: a camera another
   process holds throughout that wait is left out of the count, nothing sent to it, and is
   identified at a later count once it is free.
   A program that runs a job of several operations (read, change, write back) holds the lock
   around the whole job with Camera_Lock; the lock is recursive for its holder, so the
   operations inside the job go through at once. */
#ifndef ZELKORA_CAMERA_LOCK_H
#define ZELKORA_CAMERA_LOCK_H

#include <stdint.h>

#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Another writer holds the camera; beside the statuses -1..-8 of the protocol layer. */
#define CAMERA_STATUS_BUSY (-9)

/* How long the library's own operations wait for a camera another writer holds. */
#define CAMERA_LOCK_DEFAULT_WAIT_MS 2000u

/* Holds the camera's write lock for a whole job: within the process a per-camera lock, across
   processes an exclusive flock on the camera's node. Waits up to timeout_ms (0: one try).
   Returns 0, CAMERA_STATUS_BUSY when the wait ran out, -1 for a null device point or no camera.
   Each successful call is matched by one Camera_Unlock on the same thread. */
ZELKORA_API int32_t Camera_Lock(pDevice_Point pMes, uint32_t timeout_ms);

/* Gives back one Camera_Lock of the calling thread. Returns 0, or -1 for a null device point
   or a camera the calling thread does not hold. */
ZELKORA_API int32_t Camera_Unlock(pDevice_Point pMes);

#ifdef __cplusplus
}
#endif

#endif
