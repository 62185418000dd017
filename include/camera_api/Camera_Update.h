/* Firmware update of the maintenance API: image classification, acceptance and Camera_Updata. */
#ifndef ZELKORA_CAMERA_UPDATE_H
#define ZELKORA_CAMERA_UPDATE_H

#include <stdbool.h>
#include <stdint.h>

#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Chip-family numbers of FirmwareType. */
typedef enum ISP_TYPE {
    SPCA_UNKNOWNIC = 100,
    SPCA_AllIC = 101,
    SPCA_2000BC = 102,
    SPCA_2000D = 103,
    SPCA_2080 = 104,
    SPCA_2088 = 105,
    SPCA_2082 = 106,
    SPCA_2085 = 107,
    SPCA_2089 = 108,
    SPCA_2610 = 109,
    SPCA_2650 = 110,
    SPCA_2720 = 111,
    SPCA_2110 = 112,
    SPCA_2120 = 113,
    SPCA_2282 = 114
} ISP_TYPE;

/* The family an image is made for: an ISP_TYPE value, that value plus 0x100 or 0xFF00 for
   images of the family that are no complete image of it, or -1 for no known image. */
ZELKORA_API int32_t FirmwareType(const uint8_t* data, uint32_t size);

/* 1 when Camera_Updata would accept the image (always with EN true), -5 when not.
   Dev_ID is not consulted. */
ZELKORA_API int8_t FW_Support_Device(uint8_t* FW, uint32_t size, uint32_t Dev_ID, bool EN);

/* Writes the image FW of SIZE bytes into the camera of pMes; *pf_Schedule follows the progress
   in percent. 0: done; -4: pMes carries flash type 0; -5: image refused (also one larger
   than its chip's flash window); -6: the camera did not come back after its restart; -8: the
   camera's state refuses an update; any other value is the download's failure (-1 read-back
   difference, -2 image not of the chip's kind, -3 request failure, -7 no chip protocol).
   After any result other than -4, -5 and -8 the camera may have restarted: handles made
   before the call, pMes included, belong to an enumeration that is gone; count again and
   make new handles. No descriptor stays open when the call returns. */
ZELKORA_API int32_t Camera_Updata(pDevice_Point pMes, uint8_t* FW, uint32_t SIZE, float* pf_Schedule);

#ifdef __cplusplus
}
#endif

#endif
