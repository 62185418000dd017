// SPDX-License-Identifier: LicenseRef-zelkora
// Maintenance API: counting cameras, device points and the identity queries.
#include "camera_api/Camera_Api.h"

#include <cstring>
#include <mutex>

#include "Extension_Unit_Integrate/Extunit.h"
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "base/C_Boundary.h"

namespace {

// The registry of the maintenance side: from the first counting call to Camera_UnInit,
// Camera_UNInit or Camera_Reset.
PVOID pAss = nullptr;

// Guards pAss and what it holds; the calls that take it do not talk to cameras under it,
// except the counts (chip detection of new cameras) and Camera_Reset.
std::recursive_mutex& registry_mutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex();
    return *mutex;
}

using Registry_Lock = std::lock_guard<std::recursive_mutex>;

int32_t count_cameras() {
    Registry_Lock lock(registry_mutex());
    if (pAss == nullptr) pAss = CreatCameraASS();
    return GetCameraASSDeviceInit(pAss);
}

template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
    size_t n = strnlen(src, (M < N ? M : N) - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, N - n);
}

}  // namespace

extern "C" {

int32_t Camera_Count(int* Number) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        int32_t count = count_cameras();
        if (Number == nullptr) return -1;  // counted, but nowhere to say how many
        // A count that could not be made (no registry) is no count of zero cameras.
        *Number = count < 0 ? 0 : count;
        return count < 0 ? -1 : 0;
    });
}

int32_t Camera_Count_At(const char* location, int* Number) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (location == nullptr) return Camera_Count(Number);
        zelkora::Search_Scope only(location);
        return Camera_Count(Number);
    });
}

int32_t Camera_Poll_Camera_Count(void) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { return count_cameras(); });
}

int32_t Camera_Init(DWORD) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { return count_cameras(); });
}

int32_t Camera_UnInit(void) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        Registry_Lock lock(registry_mutex());
        DelCameraASS(pAss);
        pAss = nullptr;
        return 0;
    });
}

int32_t Camera_Reset(void) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        Registry_Lock lock(registry_mutex());
        if (pAss == nullptr) return -1;
        int32_t n = CameraASSSize(pAss);
        for (int32_t i = 0; i < n; ++i) {
            if (void* device = GetCameraASSEXUnit(pAss, static_cast<uint32_t>(i))) reset(device);
        }
        DelCameraASS(pAss);
        pAss = nullptr;
        return n;
    });
}

pDevice_Point Camera_Device_Point_Init(int tar_device_index) {
    return zelkora::c_boundary<pDevice_Point>(nullptr, [&]() -> pDevice_Point {
        Registry_Lock lock(registry_mutex());
        if (tar_device_index < 0 || tar_device_index >= CameraASSSize(pAss)) return nullptr;
        auto* point = new Device_Point();
        point->Falsh_R = Camera_Flash_R_Api;
        point->Falsh_W = Camera_Flash_W_Api;
        point->pInfo = Camera_Get_information_Api;
        point->Set_ISP_Reg = Camera_Set_ISP_Reg_Api;
        point->Get_ISP_Reg = Camera_Get_ISP_Reg_Api;
        point->Set_Sensor_Reg = Camera_Set_Sensor_Reg_Api;
        point->Get_Sensor_Reg = Camera_Get_Sensor_Reg_Api;
        point->Input_Gpio_Get = Camera_Get_Input_GPIO_Api;
        point->Output_Gpio_set = Camera_Set_Output_GPIO_Api;
        point->Input_Gpio_init = Camera_Input_GPIO_Init_Api;
        point->Output_Gpio_init = Camera_Output_GPIO_Init_Api;
        point->pInfoStr = Camera_Get_Info_String_Api;
        point->pExid_R = Camera_Get_ExID_Api;
        point->pExid_W = Camera_Set_ExID_Api;
        point->pCustomer = Camera_Customer_Api;
        // Asked while p_device is still null, so always 0xFF: the flash type was identified when
        // the protocol object was made and is not asked again here.
        point->FlashType = static_cast<BYTE>(Read_Flash_type(point->p_device));
        point->p_device = GetCameraASSEXUnit(pAss, static_cast<uint32_t>(tar_device_index));
        point->u_index = static_cast<uint32_t>(tar_device_index);
        // The point keeps its object alive after the camera has gone, until it is released.
        zelkora::Camera_Instance_Table::instance().hold(
            point, static_cast<Extension_Unit_Base_Protocol*>(point->p_device));
        return point;
    });
}

void Camera_Device_Point_UnInit(pDevice_Point* PPDevice) {
    zelkora::c_boundary_void([&] {
        if (PPDevice == nullptr || *PPDevice == nullptr) return;
        zelkora::Camera_Instance_Table::instance().release(*PPDevice);
        delete *PPDevice;
        *PPDevice = nullptr;
    });
}

int32_t Camera_Get_information_Api(pDevice_Point pMes, info_camera_os* pinfo) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || pinfo == nullptr) return -1;
        Registry_Lock lock(registry_mutex());
        v4l2_dev_sys_data_t record = GetCameraASSDeviceInfo(pAss, pMes->u_index);
        pinfo->vid = record.Vid;
        pinfo->pid = record.Pid;
        pinfo->bcdDevice = record.Bcd;
        copy_text(pinfo->device, record.device);
        pinfo->icType = 0;
        pinfo->busnum = record.busnum;
        pinfo->devnum = record.devnum;
        copy_text(pinfo->location, record.location);
        return 0;
    });
}

int32_t Camera_Get_Camera_String(uint32_t index, info_camera_String* Str) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        Registry_Lock lock(registry_mutex());
        if (pAss == nullptr || Str == nullptr) return -1;
        v4l2_dev_sys_data_t record = GetCameraASSDeviceInfo(pAss, index);
        copy_text(Str->iManufacturer, record.iManufacturer);
        copy_text(Str->iProduct, record.iProduct);
        copy_text(Str->iSerialNumber, record.iSerialNumber);
        return 0;
    });
}

int32_t Camera_Get_Info_String_Api(pDevice_Point pMes, info_camera_String* Str) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || Str == nullptr) return -1;
        Registry_Lock lock(registry_mutex());
        v4l2_dev_sys_data_t record = GetCameraASSDeviceInfo(pAss, pMes->u_index);
        copy_text(Str->iManufacturer, record.iManufacturer);
        copy_text(Str->iProduct, record.iProduct);
        copy_text(Str->iSerialNumber, record.iSerialNumber);
        return 0;
    });
}

}  // extern "C"

int32_t Camera_UNInit() {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { return Camera_UnInit(); });
}
