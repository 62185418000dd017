// SPDX-License-Identifier: LicenseRef-zelkora
/* Camera queries beyond the identity records: chip family and serial-flash part, by name. */
#ifndef ZELKORA_CAMERA_QUERIES_H
#define ZELKORA_CAMERA_QUERIES_H

#include <stdint.h>

#include "camera_api/Camera_Api.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The chip family of the camera's protocol object ("SPCA2650", ...), "" for a camera no chip
   class took. Does not address the camera. 0, or -1 for a null device point, object or buffer. */
ZELKORA_API int32_t Camera_Get_Chip_Name(pDevice_Point pMes, char* name, uint32_t size);

/* The serial-flash command-set type the camera was identified with ("SF_MX", ...). Does not
   address the camera. 0, or -1 as above. */
ZELKORA_API int32_t Camera_Get_Flash_Type_Name(pDevice_Point pMes, char* name, uint32_t size);

/* Identifies the serial-flash part again (asks the camera) and names it ("GD25Q40C";
   "UNDEFINED" when no rule knows the answer). 0, or -1 as above. */
ZELKORA_API int32_t Camera_Get_Flash_Part_Name(pDevice_Point pMes, char* name, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
