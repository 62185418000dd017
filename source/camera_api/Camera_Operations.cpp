// SPDX-License-Identifier: LicenseRef-zelkora
// Maintenance API: camera operations on a device point, forwarded to the flat call layer.
#include "camera_api/Camera_Api.h"

#include <cstring>

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "base/C_Boundary.h"

namespace {

// The maker's own customer function: the application command channel F_DORV_AP.
constexpr uint16_t kMakerCustomerFunction = 0xF005;
constexpr size_t kCommandBlockSize = 16;

PVOID device_of(pDevice_Point pMes) { return pMes ? pMes->p_device : nullptr; }

// Piece indices travel as 16 bits; one outside them would silently name another piece
// (65536 would be piece 0, the calibration piece), so it is refused before it reaches the camera.
bool piece_index_ok(int piece_Index) { return piece_Index >= 0 && piece_Index <= 0xFFFF; }

// Line ids travel as 32 bits; a wider one is no line at all rather than the line its low bits name.
bool gpio_id_ok(ULONG GPIO_ID) { return GPIO_ID <= 0xFFFFFFFFull; }

}  // namespace

extern "C" {

int32_t Camera_Set_ISP_Reg_Api(pDevice_Point pMes, WORD addr, BYTE val) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return Write_ISP_Register(device_of(pMes), addr, val); });
}

int32_t Camera_Get_ISP_Reg_Api(pDevice_Point pMes, WORD addr, BYTE* val) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return Read_ISP_Register(device_of(pMes), addr, val); });
}

// The sensor's slave id is fixed in the camera firmware; the argument is not sent.
int32_t Camera_Set_Sensor_Reg_Api(pDevice_Point pMes, BYTE, WORD addr, WORD value) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return Write_Sensor_Register(device_of(pMes), addr, value); });
}

int32_t Camera_Get_Sensor_Reg_Api(pDevice_Point pMes, BYTE, WORD addr, WORD* value) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return Read_Sensor_Register(device_of(pMes), addr, value); });
}

int32_t Camera_Flash_R_Api(pDevice_Point pMes, int piece_Index, BYTE* buff) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        PVOID device = device_of(pMes);
        if (device == nullptr) return -1;
        if (!piece_index_ok(piece_Index)) return ZK_ERR_UNSUPPORTED;
        return Read_Flash_Piece(device, static_cast<uint16_t>(piece_Index), buff);
    });
}

int32_t Camera_Flash_W_Api(pDevice_Point pMes, int piece_Index, BYTE* buff) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        PVOID device = device_of(pMes);
        if (device == nullptr) return -1;
        if (!piece_index_ok(piece_Index)) return ZK_ERR_UNSUPPORTED;
        return Write_Flash_Piece(device, static_cast<uint16_t>(piece_Index), buff);
    });
}

int32_t Camera_Get_ExID_Api(pDevice_Point pMes, BYTE* EXID) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { return Read_Exid(device_of(pMes), EXID); });
}

int32_t Camera_Set_ExID_Api(pDevice_Point pMes, BYTE* EXID) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { return Write_Exid(device_of(pMes), EXID); });
}

int32_t Camera_Input_GPIO_Init_Api(pDevice_Point pMes, ULONG GPIO_ID) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (!gpio_id_ok(GPIO_ID)) return -1;
        return Input_GPIO_Init_Api(device_of(pMes), static_cast<uint32_t>(GPIO_ID));
    });
}

int32_t Camera_Output_GPIO_Init_Api(pDevice_Point pMes, ULONG GPIO_ID) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (!gpio_id_ok(GPIO_ID)) return -1;
        return Output_GPIO_Init_Api(device_of(pMes), static_cast<uint32_t>(GPIO_ID));
    });
}

int32_t Camera_Set_Output_GPIO_Api(pDevice_Point pMes, ULONG GPIO_ID, BYTE status) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (!gpio_id_ok(GPIO_ID)) return -1;
        return Set_Output_GPIO_Api(device_of(pMes), static_cast<uint32_t>(GPIO_ID), status);
    });
}

int32_t Camera_Get_Input_GPIO_Api(pDevice_Point pMes, ULONG GPIO_ID, BYTE* status) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (!gpio_id_ok(GPIO_ID)) return -1;
        return Get_Input_GPIO_Api(device_of(pMes), static_cast<uint32_t>(GPIO_ID), status);
    });
}

// Whatever the type asked for, the maker's channel is the one function this face offers.
// It always sends a 16-byte command block; of the caller's buffer only `len` bytes are read,
// a shorter block is filled up with zeros.
void* Camera_Customer_Api(pDevice_Point pMes, WORD, BYTE* pVal, BYTE len) {
    return zelkora::c_boundary<void*>(nullptr, [&]() -> void* {
        if (pVal == nullptr)
            return KROV_Customer_Protocol(device_of(pMes), kMakerCustomerFunction, nullptr, len);
        BYTE block[kCommandBlockSize] = {};
        memcpy(block, pVal, len < sizeof(block) ? len : sizeof(block));
        return KROV_Customer_Protocol(device_of(pMes), kMakerCustomerFunction, block, sizeof(block));
    });
}

}  // extern "C"
