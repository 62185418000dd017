// SPDX-License-Identifier: LicenseRef-zelkora
/* The busy status and the lock wait of the per-camera lock (camera_api/Camera_Lock.h), which
   the enumeration takes too when it identifies a camera. */
#ifndef ZELKORA_CAMERA_LOCK_STATUS_H
#define ZELKORA_CAMERA_LOCK_STATUS_H

/* Another writer holds the camera; beside the statuses -1..-8 of the protocol layer. */
#define CAMERA_STATUS_BUSY (-9)

/* How long the library's own operations wait for a camera another writer holds, unless
   ZELKORA_LOCK_WAIT_MS says otherwise. */
#define CAMERA_LOCK_DEFAULT_WAIT_MS 2000u

#endif
