// SPDX-License-Identifier: LicenseRef-zelkora
/* Public C header of the camera maintenance API: counting, device points, queries, camera operations.

   Threads. Every function of the maintenance side (this API, the update, the registry and flat
   layer of Extunit.h, SetLog) may be called from several threads at once:
   - Calls on different cameras run side by side.
   - Calls on one camera are serialised: each camera operation holds the camera's lock for its
     whole length (Camera_Lock.h), across processes too; a second one waits for it up to
     the library's lock wait (CAMERA_LOCK_DEFAULT_WAIT_MS or ZELKORA_LOCK_WAIT_MS) for a writer
     and then fails with CAMERA_STATUS_BUSY, sending nothing; a read waits its turn behind reads.
   - Counts, device points and the queries may run beside camera operations and beside each other.
   - A device point belongs to its caller: it is not released while another thread still uses it.
   - An object of a camera that has gone stays valid while a device point made on it lives; a
     pointer taken from GetCameraASSEXUnit without a device point lasts until that registry's
     next count. Delete_Extension_Unit is for an object no other thread is using.
   - The debug report of the customer functions answers in one buffer for the whole process.
   - SetLog may be called at any time; the lines of different threads do not mix.

   Exceptions. No exception leaves a function of C linkage or a function a device point points
   at: a failure inside (running out of memory) gives the function's failure value (-1, or null
   for the functions returning a pointer; Camera_Count returns -1 and stores 0). */
#ifndef ZELKORA_CAMERA_API_H
#define ZELKORA_CAMERA_API_H

#include <stdint.h>

#include "Extension_Unit/zelkora_types.h"
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _Device_Point_ Device_Point, *pDevice_Point;

/* The identity of one camera. */
typedef struct _info_camera_os {
    WORD vid;
    WORD pid;
    WORD bcdDevice;
    char deviceID[260]; /* never written */
    char device[260];   /* the node path */
    BYTE icType;        /* always 0 */
    uint64_t busnum;
    uint64_t devnum;
    char location[260]; /* the V4L2 bus text */
} info_camera_os;

/* The USB strings of one camera. */
typedef struct _info_camera_String {
    char iManufacturer[260];
    char iProduct[260];
    char iSerialNumber[260];
} info_camera_String;

typedef int32_t (*H_Fun_IPb)(pDevice_Point pMes, int piece_Index, BYTE* buff);
typedef int32_t (*H_Fun_Cinfo)(pDevice_Point pMes, info_camera_os* pinfo);
typedef int32_t (*H_Fun_CinfoStr)(pDevice_Point pMes, info_camera_String* Str);
typedef int32_t (*H_Fun_WB)(pDevice_Point pMes, WORD addr, BYTE val);
typedef int32_t (*H_Fun_WPb)(pDevice_Point pMes, WORD addr, BYTE* val);
typedef int32_t (*H_Fun_BWW)(pDevice_Point pMes, BYTE slaveID, WORD addr, WORD value);
typedef int32_t (*H_Fun_BWPw)(pDevice_Point pMes, BYTE slaveID, WORD addr, WORD* value);
typedef int32_t (*Input_GPIO_Get)(pDevice_Point pMes, ULONG GPIO_ID, BYTE* status);
typedef int32_t (*Output_GPIO_Set)(pDevice_Point pMes, ULONG GPIO_ID, BYTE status);
typedef int32_t (*Input_GPIO_Init)(pDevice_Point pMes, ULONG GPIO_ID);
typedef int32_t (*Output_GPIO_Init)(pDevice_Point pMes, ULONG GPIO_ID);
typedef int32_t (*pExID)(pDevice_Point pMes, BYTE* EXID);
typedef void* (*pCUSTOMERFun)(pDevice_Point pMes, WORD type, BYTE* pVal, BYTE len);

/* One camera's handle; owned by the caller (Camera_Device_Point_Init / _UnInit). */
struct _Device_Point_ {
    uint32_t u_index; /* index in the registry of the enumeration it was made after */
    BYTE FlashType;   /* 0xFF */
    BYTE ISP_ID;      /* 0 */
    PVOID p_device;   /* the camera's protocol object, or null */
    H_Fun_IPb Falsh_R;
    H_Fun_IPb Falsh_W;
    H_Fun_Cinfo pInfo;
    H_Fun_WB Set_ISP_Reg;
    H_Fun_WPb Get_ISP_Reg;
    H_Fun_BWW Set_Sensor_Reg;
    H_Fun_BWPw Get_Sensor_Reg;
    Input_GPIO_Get Input_Gpio_Get;
    Output_GPIO_Set Output_Gpio_set;
    Input_GPIO_Init Input_Gpio_init;
    Output_GPIO_Init Output_Gpio_init;
    PVOID RES_1;
    PVOID RES_2;
    H_Fun_CinfoStr pInfoStr;
    pExID pExid_R;
    pExID pExid_W;
    PVOID respoint;
    pCUSTOMERFun pCustomer;
};

/* Counting and lifetime. Each counting call enumerates afresh. */
ZELKORA_API int32_t Camera_Count(int* Number);
ZELKORA_API int32_t Camera_Poll_Camera_Count(void);
/* Counts as Camera_Count does, for a search for the one camera at USB location `location` (the
   V4L2 bus text of info_camera_os.location): a video node elsewhere that this process has not
   identified yet is neither asked nor waited for; it keeps its place (index) as a busy camera
   (Camera_Is_Busy gives 1), although only identification would tell whether it is one, until
   a count without location identifies it. A null location counts as Camera_Count. */
ZELKORA_API int32_t Camera_Count_At(const char* location, int* Number);
ZELKORA_API int32_t Camera_Init(DWORD index);
ZELKORA_API int32_t Camera_UnInit(void);
ZELKORA_API int32_t Camera_Reset(void);
ZELKORA_API pDevice_Point Camera_Device_Point_Init(int tar_device_index);
ZELKORA_API void Camera_Device_Point_UnInit(pDevice_Point* PPDevice);

/* Queries: they read the registry's records, the camera is not addressed. */
ZELKORA_API int32_t Camera_Get_information_Api(pDevice_Point pMes, info_camera_os* pinfo);
ZELKORA_API int32_t Camera_Get_Info_String_Api(pDevice_Point pMes, info_camera_String* Str);
ZELKORA_API int32_t Camera_Get_Camera_String(uint32_t index, info_camera_String* Str);

/* Camera operations: -1 when the device point has no protocol object. */
ZELKORA_API int32_t Camera_Set_ISP_Reg_Api(pDevice_Point pMes, WORD addr, BYTE val);
ZELKORA_API int32_t Camera_Get_ISP_Reg_Api(pDevice_Point pMes, WORD addr, BYTE* val);
ZELKORA_API int32_t Camera_Set_Sensor_Reg_Api(pDevice_Point pMes, BYTE slaveID, WORD addr, WORD value);
ZELKORA_API int32_t Camera_Get_Sensor_Reg_Api(pDevice_Point pMes, BYTE slaveID, WORD addr, WORD* value);
ZELKORA_API int32_t Camera_Flash_R_Api(pDevice_Point pMes, int piece_Index, BYTE* buff);
ZELKORA_API int32_t Camera_Flash_W_Api(pDevice_Point pMes, int piece_Index, BYTE* buff);
ZELKORA_API int32_t Camera_Get_ExID_Api(pDevice_Point pMes, BYTE* EXID);
ZELKORA_API int32_t Camera_Set_ExID_Api(pDevice_Point pMes, BYTE* EXID);
ZELKORA_API int32_t Camera_Input_GPIO_Init_Api(pDevice_Point pMes, ULONG GPIO_ID);
ZELKORA_API int32_t Camera_Output_GPIO_Init_Api(pDevice_Point pMes, ULONG GPIO_ID);
ZELKORA_API int32_t Camera_Set_Output_GPIO_Api(pDevice_Point pMes, ULONG GPIO_ID, BYTE status);
ZELKORA_API int32_t Camera_Get_Input_GPIO_Api(pDevice_Point pMes, ULONG GPIO_ID, BYTE* status);
ZELKORA_API void* Camera_Customer_Api(pDevice_Point pMes, WORD type, BYTE* pVal, BYTE len);

#ifdef __cplusplus
}

/* The same as Camera_UnInit, with C++ linkage. */
ZELKORA_API int32_t Camera_UNInit();
#endif

#endif
