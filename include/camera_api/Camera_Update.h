// SPDX-License-Identifier: LicenseRef-zelkora
/* Firmware update of the maintenance API: image classification, acceptance and Camera_Updata. */
#ifndef ZELKORA_CAMERA_UPDATE_H
#define ZELKORA_CAMERA_UPDATE_H

#include <stdbool.h>
#include <stdint.h>

#include "Extension_Unit_Class/ISP_Type.h"
#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The family an image is made for: an ISP_TYPE value, that value plus 0x100 or 0xFF00 for
   images of the family that are no complete image of it, or -1 for no known image. */
ZELKORA_API int32_t FirmwareType(const uint8_t* data, uint32_t size);

/* 1 when Camera_Updata would accept the image (always with EN true), -5 when not.
   Dev_ID is not consulted. */
ZELKORA_API int8_t FW_Support_Device(uint8_t* FW, uint32_t size, uint32_t Dev_ID, bool EN);

/* Writes the image FW of SIZE bytes into the camera of pMes; *pf_Schedule follows the progress
   in percent. The whole firmware window of the chip is replaced, and with it the calibration
   piece and the extended ID that lie inside it: they read afterwards as the image has them
   (0xFF where it carries none). Each result means one thing:

   The flash holds the old image whole (a camera restarted for its download, Camera_Get_Update_Facts,
   may run its ROM loader until it next restarts):
     -2  the image is not of the chip's kind
     -4  pMes carries flash type 0, or the flash could not be set up for the download (flash
         type, piece length) before anything was written
     -5  the image is refused (also one larger than its chip's flash window); nothing sent
     -7  the handle has no chip protocol; nothing sent
     -8  the camera's state (register 0x2310) refuses an update; nothing written
     -9  CAMERA_STATUS_BUSY: another holder kept the camera; nothing sent
   The flash was changed, then the update failed:
     -1  a piece read back differently: the image's start (flash piece 0) is blank and the
         chip was restarted, so it comes back in its ROM loader
     -3  a request failed after the update had begun to change the flash (the start blanked,
         sectors erased or pieces written): the window holds neither image whole and its
         start is blank or erased; or the old image, when the failed request changed nothing;
         or the new one unverified, when the image start's last read-back failed and so did
         its blanking; the chip was not restarted by it
     -6  the camera was restarted and did not come back within the search's passes
   Done:
      0  the whole window is written and verified, and the chip told to restart into it.
   Memory running out inside the call gives -1 as well (the C boundary's answer).

   After any result but -5, -7, -8 and -9, handles made before the call, pMes included, may
   belong to an enumeration that is gone (the search for a restarted camera rebuilds the
   registry): count again and make new handles. No descriptor stays open when the call returns. */
ZELKORA_API int32_t Camera_Updata(pDevice_Point pMes, uint8_t* FW, uint32_t SIZE, float* pf_Schedule);

/* What the update does to a camera of this chip family before the new image is written: facts
   of the family, for telling the camera's state after a failed update. */
typedef struct Camera_Update_Facts {
    uint8_t clears_start;    /* 1: the stored image's start is blanked before the download writes */
    uint8_t restarts_first;  /* 1: the camera leaves USB and comes back before the download */
    uint8_t loader_in_place; /* 1: its ROM loader takes over without a restart and keeps the
                                firmware's USB identity, until the camera next restarts */
} Camera_Update_Facts;

/* Fills *facts for the camera of pMes without sending anything: 0; -1 for a null argument;
   -7 when the handle has no chip protocol. */
ZELKORA_API int32_t Camera_Get_Update_Facts(pDevice_Point pMes, Camera_Update_Facts* facts);

#ifdef __cplusplus
}
#endif

#endif
