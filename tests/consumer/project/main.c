// SPDX-License-Identifier: LicenseRef-zelkora
/* An outside C program that uses an installed libzelkora: counts cameras and opens the SDK. */
#include <stdio.h>

#include "Zelkora_Capture.h"
#include "camera_api/Camera_Api.h"

const char* consumer_flash_type_name(unsigned int type); /* headers.cpp (CMake build only) */

int main(void) {
    int32_t env = ZelkoraInitSdkEnv();
    int32_t cameras = Camera_Poll_Camera_Count();
    printf("zelkora consumer: sdk env %d, cameras %d\n", (int)env, (int)cameras);
#ifdef CONSUMER_WITH_CXX
    printf("zelkora consumer: flash type 1 is %s\n", consumer_flash_type_name(1));
#endif
    Camera_UnInit();
    ZelkoraDeInitSdkEnv();
    return env == 0 && cameras >= 0 ? 0 : 1;
}
