// SPDX-License-Identifier: LicenseRef-zelkora
// The camera device registry (CameraDevice, its C handle functions) and the flat call layer.
#include "Extension_Unit_Integrate/Extunit.h"

#include <cstring>

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "base/C_Boundary.h"

// Keeps the cameras found by the latest enumeration in two lists and exposes them, with the calls
// on a single camera, as C functions. A caller creates a registry, fills it through
// GetCameraASSDeviceInit, takes a protocol object by index and passes that pointer as `pdev` to
// the flat calls. One walk fills both lists in the same order, so an index names the same camera
// in each. The objects belong to the process-wide instance table; a registry only holds them
// there, under the address of its `exunit_list`.
CameraDevice::CameraDevice() = default;

CameraDevice::~CameraDevice() { UNInit(); }

// Rebuilds both lists from a new walk, so an index taken earlier may now name another camera. The
// result is 0 when no camera is found or udev gives no context.
uint32_t CameraDevice::Init() {
    // List entries only: the protocol objects stay alive for handles made earlier.
    UNInit();
    USB_Video_Enum enumeration(&exunit_list);
    // The records are copied out because `enumeration` ends with this function.
    deviceInfo_list = enumeration.C_Dev_Mes.V4l2_dev_message;
    return enumeration.C_Dev_Mes.S_V4L2_Device_List_Index.num_devices;
}

void CameraDevice::UNInit() {
    deviceInfo_list.clear();
    // Emptied before the release below, which can delete objects whose camera has gone: the list
    // must not be left pointing at them.
    exunit_list.clear();
    // The list held its objects (the enumeration made it their holder); an object of a camera
    // that has gone lives on only while a device point holds it.
    zelkora::Camera_Instance_Table::instance().release(&exunit_list);
}

uint32_t CameraDevice::Size() { return static_cast<uint32_t>(deviceInfo_list.size()); }

// The pointer is borrowed. A camera that still answers keeps its object across another Init; one
// that has gone may have its object freed then, unless another holder keeps it.
Extension_Unit_Base_Protocol* CameraDevice::GetEXUnit(uint32_t index) {
    if (index >= exunit_list.size()) return nullptr;
    return exunit_list[index];
}

// An index past the end gives an all-zero record. Its `valid` is 0, while the enumeration sets 1
// in each record it makes.
v4l2_dev_sys_data_t CameraDevice::GetDeviceInfo(uint32_t index) {
    v4l2_dev_sys_data_t record;
    memset(&record, 0, sizeof(record));
    if (index < deviceInfo_list.size()) record = deviceInfo_list[index];
    return record;
}

namespace {
CameraDevice* registry(PVOID p) { return static_cast<CameraDevice*>(p); }
Extension_Unit_Base_Protocol* protocol(PVOID p) { return static_cast<Extension_Unit_Base_Protocol*>(p); }

// The operations only the chip protocols have; another protocol object answers -7.
template <typename Call>
int32_t chip_call(PVOID pdev, Piece_Keeping* keep, Call call) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (keep != nullptr) keep->state = PIECE_UNTOUCHED;
        if (pdev == nullptr) return -1;
        zelkora::Camera_Guard guard(pdev);
        if (guard.status() != 0) return guard.status();
        auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(protocol(pdev));
        if (chip == nullptr) return ZK_ERR_UNSUPPORTED;
        return call(*chip);
    });
}

}  // namespace

extern "C" {

PVOID CreatCameraASS(void) {
    return zelkora::c_boundary<PVOID>(nullptr, [&]() -> PVOID { return new CameraDevice(); });
}

// A registry not yet initialised gives 0; -1 means a null handle or a caught exception.
int32_t CameraASSSize(PVOID p) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return p ? static_cast<int32_t>(registry(p)->Size()) : -1; });
}

void* GetCameraASSEXUnit(PVOID p, uint32_t index) {
    return zelkora::c_boundary<void*>(nullptr, [&]() -> void* {
        if (p == nullptr || index >= registry(p)->Size()) return nullptr;
        return registry(p)->GetEXUnit(index);
    });
}

v4l2_dev_sys_data_t GetCameraASSDeviceInfo(PVOID p, uint32_t index) {
    if (p == nullptr) {
        v4l2_dev_sys_data_t zero;
        memset(&zero, 0, sizeof(zero));
        return zero;
    }
    return registry(p)->GetDeviceInfo(index);
}

int32_t GetCameraASSDeviceInit(PVOID p) {
    return zelkora::c_boundary<int32_t>(
        -1, [&]() -> int32_t { return p ? static_cast<int32_t>(registry(p)->Init()) : -1; });
}

// The registry itself survives and can be initialised again.
void GetCameraASSDeviceUNInit(PVOID p) {
    zelkora::c_boundary_void([&] {
        if (p) registry(p)->UNInit();
    });
}

void DelCameraASS(PVOID p) {
    zelkora::c_boundary_void([&] { delete registry(p); });
}

// Every call that talks to the camera holds the camera's lock for its whole length, and lets
// no exception out (C_Boundary.h). A read waits its turn behind other reads; only a writer
// makes it busy.
#define ZK_FLAT_ACCESS(pdev, access, call)                     \
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t { \
        if ((pdev) == nullptr) return -1;                      \
        zelkora::Camera_Guard guard(pdev, access);             \
        if (guard.status() != 0) return guard.status();        \
        return protocol(pdev)->call;                           \
    })
#define ZK_FLAT_CALL(pdev, call) ZK_FLAT_ACCESS(pdev, zelkora::Access::Write, call)
#define ZK_FLAT_READ(pdev, call) ZK_FLAT_ACCESS(pdev, zelkora::Access::Read, call)

int32_t Read_ISP_Register(PVOID pdev, uint16_t addr, uint8_t* val) {
    ZK_FLAT_READ(pdev, Read_ISP_Register(addr, val));
}
int32_t Write_ISP_Register(PVOID pdev, uint16_t addr, uint8_t val) {
    ZK_FLAT_CALL(pdev, Write_ISP_Register(addr, val));
}
int32_t Read_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t* val) {
    ZK_FLAT_READ(pdev, Read_Sensor_Register(addr, val));
}
int32_t Write_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t val) {
    ZK_FLAT_CALL(pdev, Write_Sensor_Register(addr, val));
}
int32_t Read_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff) {
    ZK_FLAT_READ(pdev, Read_ISP_Mem_Piece(index_piece, read_buff));
}
int32_t Write_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff) {
    ZK_FLAT_CALL(pdev, Write_ISP_Mem_Piece(index_piece, read_buff));
}
int32_t Read_ISP_Mem_Window(PVOID pdev, uint16_t first_piece, uint32_t count, uint8_t* read_buff) {
    return chip_call(pdev, nullptr, [&](Extension_Unit_Chip_Protocol& chip) {
        return chip.Read_ISP_Mem_Pieces(first_piece, count, read_buff);
    });
}
int32_t Write_Flash_Piece_Keeping(PVOID pdev, uint16_t index, uint8_t* Write_buff, Piece_Keeping* keep) {
    return chip_call(pdev, keep, [&](Extension_Unit_Chip_Protocol& chip) {
        return chip.Write_Flash_Piece_Keeping(index, Write_buff, keep);
    });
}
int32_t Write_Exid_Keeping(PVOID pdev, uint8_t* val, Piece_Keeping* keep) {
    return chip_call(pdev, keep,
                     [&](Extension_Unit_Chip_Protocol& chip) { return chip.Write_Exid_Keeping(val, keep); });
}
int32_t Set_Rom_Code(PVOID pdev, uint8_t* FW, uint32_t size) { ZK_FLAT_CALL(pdev, Set_Rom_Code(FW, size)); }
int32_t Download_Firmware(PVOID pdev, uint8_t* FW, uint32_t size, float* pf_Schedule) {
    ZK_FLAT_CALL(pdev, Download_Firmware(FW, size, pf_Schedule));
}
int32_t reset(PVOID pdev) { ZK_FLAT_CALL(pdev, reset()); }
int32_t Read_Exid(PVOID pdev, uint8_t* val) { ZK_FLAT_READ(pdev, Read_Exid(val)); }
int32_t Write_Exid(PVOID pdev, uint8_t* val) { ZK_FLAT_CALL(pdev, Write_Exid(val)); }
int32_t Read_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Read_buff) {
    ZK_FLAT_READ(pdev, Read_Flash_Piece(index, Read_buff));
}
int32_t Read_Flash_type(PVOID pdev) { ZK_FLAT_READ(pdev, Read_Flash_type()); }
int32_t Write_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Write_buff) {
    ZK_FLAT_CALL(pdev, Write_Flash_Piece(index, Write_buff));
}
int32_t Output_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID) {
    ZK_FLAT_CALL(pdev, Output_GPIO_Init_Api(GPIO_ID));
}
int32_t Input_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID) {
    ZK_FLAT_CALL(pdev, Input_GPIO_Init_Api(GPIO_ID));
}
int32_t Set_Output_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t status) {
    ZK_FLAT_CALL(pdev, Set_Output_GPIO_Api(GPIO_ID, status));
}
int32_t Get_Input_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t* status) {
    ZK_FLAT_READ(pdev, Get_Input_GPIO_Api(GPIO_ID, status));
}
// The model name is the object's own; the camera is not asked.
const char* This_is(PVOID pdev) {
    return zelkora::c_boundary<const char*>(
        "", [&]() -> const char* { return pdev ? protocol(pdev)->This_is() : ""; });
}
void* KROV_Customer_Protocol(PVOID pdev, uint16_t id, uint8_t* pdata, uint8_t len) {
    return zelkora::c_boundary<void*>(nullptr, [&]() -> void* {
        if (pdev == nullptr) return nullptr;
        zelkora::Camera_Guard guard(pdev);
        if (guard.status() != 0) return nullptr;
        return protocol(pdev)->KROV_Customer_Protocol(id, pdata, len);
    });
}

}  // extern "C"
