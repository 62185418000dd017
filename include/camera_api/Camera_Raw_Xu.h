// SPDX-License-Identifier: LicenseRef-zelkora
/* Raw extension-unit requests for experts: one GET_CUR or SET_CUR on a camera's unit. */
#ifndef ZELKORA_CAMERA_RAW_XU_H
#define ZELKORA_CAMERA_RAW_XU_H

#include <stdint.h>

#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GET_CUR (Camera_Xu_Get_Cur) or SET_CUR (Camera_Xu_Set_Cur) of `length` bytes at `data` on
   `selector` of extension unit 3 or 4 of the camera, holding the camera's lock. 0; -1 for a
   null device point or buffer, a length of 0 or a unit other than 3 and 4; CAMERA_STATUS_BUSY
   while another writer holds the camera; else the transport's negative status (a length that
   is not the control's own is refused by the driver). */
ZELKORA_API int32_t Camera_Xu_Get_Cur(pDevice_Point pMes, uint8_t unit, uint8_t selector, BYTE* data,
                                      uint16_t length);
ZELKORA_API int32_t Camera_Xu_Set_Cur(pDevice_Point pMes, uint8_t unit, uint8_t selector, BYTE* data,
                                      uint16_t length);

#ifdef __cplusplus
}
#endif

#endif
