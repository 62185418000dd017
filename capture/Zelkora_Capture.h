// SPDX-License-Identifier: LicenseRef-zelkora
/*
 * Capture face of zelkora: C-callable frame capture from cameras 0 and 1.
 *
 * Camera N is the node /dev/videoN where that is a video capture node (its own capabilities,
 * device_caps, include V4L2_CAP_VIDEO_CAPTURE). Where it is not, camera N is the (N+1)-th video
 * capture node in node-number order: since Linux 4.16 uvcvideo makes two nodes per camera, a
 * capture node and a metadata node (V4L2_CAP_META_CAPTURE), so two cameras are /dev/video0 and
 * /dev/video2, with /dev/video1 and /dev/video3 their metadata nodes. The special operations
 * (cameraSpecailOprations) number cameras the same way.
 */
#ifndef ZELKORA_CAPTURE_H
#define ZELKORA_CAPTURE_H

#include <stdint.h>
#include <sys/time.h> /* struct timeval and timespec, which videodev2.h uses without including */
#include <time.h>

#include <linux/videodev2.h>
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's parameter record. Height comes first: {400, 928, 0} asks for 928x400 MJPEG. */
typedef struct CamParam {
    uint32_t height;
    uint32_t width;
    uint32_t pixelFormat; /* 0 = MJPEG ('MJPG'), 1 = YUYV ('YUYV') */
} CamParam;

/* One mapped capture buffer. */
typedef struct CamBuffer {
    void* start;
    uint32_t length;
} CamBuffer;

/*
 * The capture context of both cameras. Flags are single bytes: 1 means set, any other value
 * means not set.
 *
 * bufferCount is kept per camera, so that releasing one camera's buffers never walks a
 * table with the other camera's count. The shared frame descriptor still allows only one
 * frame handed out at a time across both cameras.
 */
typedef struct CamCtx {
    int32_t fd[2];
    CamParam param[2];
    uint8_t enable[2];
    uint8_t paramSet[2];
    uint8_t bufferReady[2];
    uint8_t streaming[2];
    uint32_t bufferCount[2];
    struct v4l2_buffer frame;
} CamCtx;

extern ZELKORA_API CamCtx gCamCtx;
extern ZELKORA_API CamBuffer* usr_buf[2];
extern ZELKORA_API uint8_t SdkEnvEnable; /* 1 once ZelkoraInitSdkEnv has run, 0xFF otherwise */
extern ZELKORA_API uint8_t OpenCamKey;   /* 1 while self-development mode is on, 0xFF otherwise */

/* Every function returns 0 on success and -1 on a refusal or a failed driver request,
 * after printing a message on standard output. */
ZELKORA_API int32_t ZelkoraInitSdkEnv(void);
ZELKORA_API int32_t ZelkoraDeInitSdkEnv(void);
ZELKORA_API int32_t ZelkoraInitCamera(int32_t CamId);
ZELKORA_API int32_t ZelkoraDeInitCamera(int32_t CamId);
ZELKORA_API int32_t ZelkoraSetCamParam(int32_t CamId, CamParam* param);
ZELKORA_API int32_t ZelkoraGetCamParam(int32_t CamId, CamParam* param);
/* Returns the positive errno value when the capability query fails. */
ZELKORA_API int32_t PrintCamCapabilities(int32_t CamId);
ZELKORA_API int32_t ZelkoraGetCamerbuffer(int32_t CamId, uint32_t count);
/* Stops a running stream first (-1 when the driver refuses); a frame still held from the camera
   can no longer be given back, and its data must not be read any more. */
ZELKORA_API int32_t ZelkoraReleaseCamerBuffer(int32_t CamId);
ZELKORA_API int32_t ZelkoraStreamStart(int32_t CamId);
ZELKORA_API int32_t ZelkoraStreamStop(int32_t CamId);
/* The frame stays valid, in place, until ZelkoraReleaseOneFrame gives it back or the buffers are
   released. One frame is handed out at a time, across both cameras: while one is held, a further
   call prints a message naming it and returns -1, and nothing reaches the driver. */
ZELKORA_API int32_t ZelkoraGetOneFrame(int32_t CamId, uint8_t** data, uint32_t* index, uint32_t* bytes);
ZELKORA_API int32_t ZelkoraReleaseOneFrame(int32_t CamId, uint32_t index);
/* Saves one frame as "./<buffer index>.mjpg"; returns the buffer index. */
ZELKORA_API int32_t ZelkoraGetAndReleaseframe(int32_t CamId);

/* Self-development mode (while on, the four set-up operations above refuse). ZelkoraOpenCamKey
 * reads the calibration piece of camera 0 and turns the mode on; returns 0. ZelkoraCloseCamKey
 * turns it off; returns 0, or -1 when the mode was not on. */
ZELKORA_API int32_t ZelkoraOpenCamKey(void);
ZELKORA_API int32_t ZelkoraCloseCamKey(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELKORA_CAPTURE_H */
