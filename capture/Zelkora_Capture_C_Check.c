// SPDX-License-Identifier: LicenseRef-zelkora
/* Compiled as C at every build, so that the capture header stays usable from C programs. */
#include "Zelkora_Capture.h"

int32_t zelkora_capture_c_check(void) {
    CamParam param = {400, 928, 0};
    uint8_t* frame = 0;
    uint32_t index = 0, bytes = 0;
    if (ZelkoraInitSdkEnv() != 0 || ZelkoraInitCamera(0) != 0 || ZelkoraSetCamParam(0, &param) != 0)
        return -1;
    if (ZelkoraGetOneFrame(0, &frame, &index, &bytes) != 0) return -1;
    return ZelkoraReleaseOneFrame(0, index) + (int32_t)gCamCtx.bufferCount[0] + (usr_buf[0] != 0) +
           SdkEnvEnable + OpenCamKey;
}
