// SPDX-License-Identifier: LicenseRef-zelkora
// The busy stand-in of a camera held elsewhere at its count: nothing reaches the camera.
#include "Linux_V4L2_Enum/Held_Camera.h"

#include "Extension_Unit_Class/Serial_Flash.h"
#include "Linux_V4L2_Enum/Camera_Lock_Status.h"

namespace zelkora {

// Refuses each status-returning operation with CAMERA_STATUS_BUSY before looking at its arguments,
// so output buffers keep whatever the caller had in them and null pointers do no harm. The three
// methods whose return type cannot carry that status answer with an unknown command, an empty
// string or null instead. No state is kept, so calls may come in any order, and is_held_camera
// tells these objects from real protocol objects by their dynamic type.
int32_t Held_Camera::Read_ISP_Register(uint16_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Write_ISP_Register(uint16_t, uint8_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Read_Sensor_Register(uint16_t, uint16_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Write_Sensor_Register(uint16_t, uint16_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Read_ISP_Mem_Piece(uint16_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Write_ISP_Mem_Piece(uint16_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Set_Flash_type(bool) { return CAMERA_STATUS_BUSY; }
// The result is a flash command, not a status, so busy shows up here as an unknown type and
// command; the type is stored only when the caller passed somewhere to put it.
Serial_Flash_Command Held_Camera::Read_Flash_type(uint8_t* pSF_type) {
    if (pSF_type != nullptr) *pSF_type = SF_UNKNOW;
    return SF_UNKNOW_CMD;
}
int32_t Held_Camera::Read_Flash_type() { return CAMERA_STATUS_BUSY; }
// The length is left unassigned, so a caller must check the status before using it.
int32_t Held_Camera::Get_Flash_Length_Mes(uint16_t&) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Set_Rom_Code(uint8_t*, uint32_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Download_Firmware(uint8_t*, uint32_t, float*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::reset() { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Read_Exid(uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Write_Exid(uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Read_Flash_Piece(uint16_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Write_Flash_Piece(uint16_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Output_GPIO_Init_Api(uint32_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Input_GPIO_Init_Api(uint32_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Set_Output_GPIO_Api(uint32_t, uint8_t) { return CAMERA_STATUS_BUSY; }
int32_t Held_Camera::Get_Input_GPIO_Api(uint32_t, uint8_t*) { return CAMERA_STATUS_BUSY; }
// A literal rather than null: it can be read as a C string and outlives the object.
const char* Held_Camera::This_is() { return ""; }
void* Held_Camera::KROV_Customer_Protocol(uint16_t, uint8_t*, uint8_t) { return nullptr; }

// A null object gives false, since dynamic_cast of a null pointer yields null.
bool is_held_camera(const Extension_Unit_Base_Protocol* object) {
    return dynamic_cast<const Held_Camera*>(object) != nullptr;
}

}  // namespace zelkora
