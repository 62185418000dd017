// SPDX-License-Identifier: LicenseRef-zelkora
// The camera device registry and the flat C call layer over protocol objects.
// Threads: the rule of camera_api/Camera_Api.h; each flat call that talks to the camera holds
// its lock (camera_api/Camera_Lock.h) and returns CAMERA_STATUS_BUSY (-9) when it stays held
// (KROV_Customer_Protocol: null).
#ifndef ZELKORA_EXTUNIT_H
#define ZELKORA_EXTUNIT_H

#include <stdint.h>
#include <stdio.h>

#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit/zelkora_types.h"
#include "Extension_Unit_Class/Piece_Keeping.h"
#include "Linux_V4L2_Enum/usb_video_enum.h"
#include "zelkora_export.h"

#ifdef __cplusplus
class Extension_Unit_Base_Protocol;

// The cameras of the last enumeration: one protocol object and one information record each,
// in two lists of equal length and matching order. The registry only refers to its protocol
// objects; the enumeration's camera instance table keeps them alive (see USB_Video_Enum).
class ZELKORA_API CameraDevice {
public:
    CameraDevice();
    ~CameraDevice();
    uint32_t Init();  // re-enumerates, returns the number of cameras
    void UNInit();
    uint32_t Size();
    Extension_Unit_Base_Protocol* GetEXUnit(uint32_t index);
    v4l2_dev_sys_data_t GetDeviceInfo(uint32_t index);

    List_Container<Extension_Unit_Base_Protocol*> exunit_list;
    List_Container<v4l2_dev_sys_data_t> deviceInfo_list;
};

extern "C" {
#endif

/* Registry functions over an opaque registry handle. */
ZELKORA_API PVOID CreatCameraASS(void);
ZELKORA_API int32_t CameraASSSize(PVOID p);
ZELKORA_API void* GetCameraASSEXUnit(PVOID p, uint32_t index);
ZELKORA_API v4l2_dev_sys_data_t GetCameraASSDeviceInfo(PVOID p, uint32_t index);
ZELKORA_API int32_t GetCameraASSDeviceInit(PVOID p);
ZELKORA_API void GetCameraASSDeviceUNInit(PVOID p);
ZELKORA_API void DelCameraASS(PVOID p);

/* Flat protocol call layer: pdev is a protocol object; null gives -1 and touches nothing. */
ZELKORA_API int32_t Read_ISP_Register(PVOID pdev, uint16_t addr, uint8_t* val);
ZELKORA_API int32_t Write_ISP_Register(PVOID pdev, uint16_t addr, uint8_t val);
ZELKORA_API int32_t Read_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t* val);
ZELKORA_API int32_t Write_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t val);
ZELKORA_API int32_t Read_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff);
ZELKORA_API int32_t Write_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff);
/* `count` consecutive pieces from `first_piece` into count * 4096 bytes with one preparation of the
   flash (a dump's whole window); -7 from a protocol without flash pieces. */
ZELKORA_API int32_t Read_ISP_Mem_Window(PVOID pdev, uint16_t first_piece, uint32_t count, uint8_t* read_buff);
ZELKORA_API int32_t Set_Rom_Code(PVOID pdev, uint8_t* FW, uint32_t size);
ZELKORA_API int32_t Download_Firmware(PVOID pdev, uint8_t* FW, uint32_t size, float* pf_Schedule);
ZELKORA_API int32_t reset(PVOID pdev);
ZELKORA_API int32_t Read_Exid(PVOID pdev, uint8_t* val);
ZELKORA_API int32_t Write_Exid(PVOID pdev, uint8_t* val);
ZELKORA_API int32_t Read_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Read_buff);
ZELKORA_API int32_t Read_Flash_type(PVOID pdev);
ZELKORA_API int32_t Write_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Write_buff);
/* Write_Flash_Piece and Write_Exid telling in *keep what the piece holds afterwards (see
   Extension_Unit_Class/Piece_Keeping.h): a failed write puts the previous content back, and
   where that fails too, keep->previous holds it for the caller to save. 0 only when the piece
   holds the new bytes (read back); -7 from a protocol without flash pieces (keep: PIECE_UNTOUCHED);
   CAMERA_STATUS_BUSY (keep: PIECE_UNTOUCHED) while another process holds the camera. */
ZELKORA_API int32_t Write_Flash_Piece_Keeping(PVOID pdev, uint16_t index, uint8_t* Write_buff,
                                              Piece_Keeping* keep);
ZELKORA_API int32_t Write_Exid_Keeping(PVOID pdev, uint8_t* val, Piece_Keeping* keep);
ZELKORA_API int32_t Output_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID);
ZELKORA_API int32_t Input_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID);
ZELKORA_API int32_t Set_Output_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t status);
ZELKORA_API int32_t Get_Input_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t* status);
ZELKORA_API const char* This_is(PVOID pdev); /* "" for null */
ZELKORA_API void* KROV_Customer_Protocol(PVOID pdev, uint16_t id, uint8_t* pdata,
                                         uint8_t len); /* null for null */

#ifdef __cplusplus
}
#endif

#endif
