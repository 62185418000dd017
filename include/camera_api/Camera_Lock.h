// SPDX-License-Identifier: LicenseRef-zelkora
/* Public C header of the per-camera lock of the maintenance API.

   Every operation that sends requests to a camera (register, sensor, flash-piece, extended-ID,
   GPIO and customer accesses, reset, download and Camera_Updata) holds its camera's lock for
   the whole operation: within the process a lock per camera, across processes an exclusive
   flock on the camera's node. Before the node a holder takes a flock on the node's sysfs
   directory (/sys/class/video4linux/videoN): shared for a reader, exclusive for a writer. Readers
   then take turns through the exclusive flock of that directory's "dev" file. Any other program
   that holds the node counts as a writer.
   - Reads (register, sensor, flash-piece, memory-piece, extended-ID and GPIO input reads, and
     jobs held with Camera_Read_Lock) still take turns on the wire, since the camera latches
     their addresses, but a read waits without limit behind other reads: reading never fails
     because someone else reads.
   - An operation that finds the camera held by a writer waits up to the library's lock wait,
     then fails with CAMERA_STATUS_BUSY without sending anything. The wait is
     CAMERA_LOCK_DEFAULT_WAIT_MS (2 s), or the environment variable ZELKORA_LOCK_WAIT_MS when
     it holds a decimal number of milliseconds from 0 to 600000 (read at each operation).
   - A count identifies a new camera's chip in turn with other readers. A camera another
     process holds as a writer is not waited for: it keeps its place in the count (indexes
     follow udev's order of the nodes, so an index names the same camera while it stays on
     the bus), with the identity udev and the capability query give; every operation on its
     device point
     answers CAMERA_STATUS_BUSY without sending anything (Camera_Is_Busy tells it) until a later
     count, once the camera is free, identifies it.
   A program that runs a job of several operations (read, change, write back) holds the lock
   around the whole job with Camera_Lock; the lock is recursive for its holder, so the
   operations inside the job go through at once. */
#ifndef ZELKORA_CAMERA_LOCK_H
#define ZELKORA_CAMERA_LOCK_H

#include <stdint.h>

#include "Linux_V4L2_Enum/Camera_Lock_Status.h"
#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the camera's write lock for a whole job: within the process a per-camera lock, across
   processes an exclusive flock on the camera's node. Waits up to timeout_ms (0: one try).
   Returns 0, CAMERA_STATUS_BUSY when the wait ran out, -1 for a null device point or no camera.
   Each successful call is matched by one Camera_Unlock on the same thread. */
ZELKORA_API int32_t Camera_Lock(pDevice_Point pMes, uint32_t timeout_ms);

/* Holds the camera for a job that only reads (a dump, a backup): other readers wait for it
   and it waits for them without limit; a writer's hold is waited for up to timeout_ms, then
   CAMERA_STATUS_BUSY. Results as Camera_Lock; matched by one Camera_Unlock. */
ZELKORA_API int32_t Camera_Read_Lock(pDevice_Point pMes, uint32_t timeout_ms);

/* 1 when another process held the camera as a writer at the count that made this device
   point's camera known (its operations answer CAMERA_STATUS_BUSY); 0 otherwise; -1 for a null
   device point. */
ZELKORA_API int32_t Camera_Is_Busy(pDevice_Point pMes);

/* Gives back one Camera_Lock or Camera_Read_Lock of the calling thread. Returns 0, or -1 for a null device
   point or a camera the calling thread does not hold. */
ZELKORA_API int32_t Camera_Unlock(pDevice_Point pMes);

#ifdef __cplusplus
}
#endif

#endif
