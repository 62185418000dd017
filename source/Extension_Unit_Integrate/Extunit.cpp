// The camera device registry (CameraDevice, its C handle functions) and the flat call layer.
#include "Extension_Unit_Integrate/Extunit.h"

#include <cstring>

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"

CameraDevice::CameraDevice() = default;

CameraDevice::~CameraDevice() { UNInit(); }

uint32_t CameraDevice::Init() {
    // List entries only: the protocol objects stay alive for handles made earlier.
    deviceInfo_list.clear();
    exunit_list.clear();
    USB_Video_Enum enumeration(&exunit_list);
    deviceInfo_list = enumeration.C_Dev_Mes.V4l2_dev_message;
    return enumeration.C_Dev_Mes.S_V4L2_Device_List_Index.num_devices;
}

void CameraDevice::UNInit() {
    deviceInfo_list.clear();
    exunit_list.clear();
}

uint32_t CameraDevice::Size() { return static_cast<uint32_t>(deviceInfo_list.size()); }

Extension_Unit_Base_Protocol* CameraDevice::GetEXUnit(uint32_t index) {
    if (index >= exunit_list.size()) return nullptr;
    return exunit_list[index];
}

v4l2_dev_sys_data_t CameraDevice::GetDeviceInfo(uint32_t index) {
    v4l2_dev_sys_data_t record;
    memset(&record, 0, sizeof(record));
    if (index < deviceInfo_list.size()) record = deviceInfo_list[index];
    return record;
}

namespace {
CameraDevice* registry(PVOID p) { return static_cast<CameraDevice*>(p); }
Extension_Unit_Base_Protocol* protocol(PVOID p) { return static_cast<Extension_Unit_Base_Protocol*>(p); }
}  // namespace

extern "C" {

PVOID CreatCameraASS(void) { return new CameraDevice(); }

int32_t CameraASSSize(PVOID p) { return p ? static_cast<int32_t>(registry(p)->Size()) : -1; }

void* GetCameraASSEXUnit(PVOID p, uint32_t index) {
    if (p == nullptr || index >= registry(p)->Size()) return nullptr;
    return registry(p)->GetEXUnit(index);
}

v4l2_dev_sys_data_t GetCameraASSDeviceInfo(PVOID p, uint32_t index) {
    if (p == nullptr) {
        v4l2_dev_sys_data_t zero;
        memset(&zero, 0, sizeof(zero));
        return zero;
    }
    return registry(p)->GetDeviceInfo(index);
}

int32_t GetCameraASSDeviceInit(PVOID p) { return p ? static_cast<int32_t>(registry(p)->Init()) : -1; }

void GetCameraASSDeviceUNInit(PVOID p) {
    if (p) registry(p)->UNInit();
}

void DelCameraASS(PVOID p) { delete registry(p); }

int32_t Read_ISP_Register(PVOID pdev, uint16_t addr, uint8_t* val) {
    return pdev ? protocol(pdev)->Read_ISP_Register(addr, val) : -1;
}
int32_t Write_ISP_Register(PVOID pdev, uint16_t addr, uint8_t val) {
    return pdev ? protocol(pdev)->Write_ISP_Register(addr, val) : -1;
}
int32_t Read_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t* val) {
    return pdev ? protocol(pdev)->Read_Sensor_Register(addr, val) : -1;
}
int32_t Write_Sensor_Register(PVOID pdev, uint16_t addr, uint16_t val) {
    return pdev ? protocol(pdev)->Write_Sensor_Register(addr, val) : -1;
}
int32_t Read_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff) {
    return pdev ? protocol(pdev)->Read_ISP_Mem_Piece(index_piece, read_buff) : -1;
}
int32_t Write_ISP_Mem_Piece(PVOID pdev, uint16_t index_piece, uint8_t* read_buff) {
    return pdev ? protocol(pdev)->Write_ISP_Mem_Piece(index_piece, read_buff) : -1;
}
int32_t Set_Rom_Code(PVOID pdev, uint8_t* FW, uint32_t size) {
    return pdev ? protocol(pdev)->Set_Rom_Code(FW, size) : -1;
}
int32_t Download_Firmware(PVOID pdev, uint8_t* FW, uint32_t size, float* pf_Schedule) {
    return pdev ? protocol(pdev)->Download_Firmware(FW, size, pf_Schedule) : -1;
}
int32_t reset(PVOID pdev) { return pdev ? protocol(pdev)->reset() : -1; }
int32_t Read_Exid(PVOID pdev, uint8_t* val) { return pdev ? protocol(pdev)->Read_Exid(val) : -1; }
int32_t Write_Exid(PVOID pdev, uint8_t* val) { return pdev ? protocol(pdev)->Write_Exid(val) : -1; }
int32_t Read_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Read_buff) {
    return pdev ? protocol(pdev)->Read_Flash_Piece(index, Read_buff) : -1;
}
int32_t Read_Flash_type(PVOID pdev) { return pdev ? protocol(pdev)->Read_Flash_type() : -1; }
int32_t Write_Flash_Piece(PVOID pdev, uint16_t index, uint8_t* Write_buff) {
    return pdev ? protocol(pdev)->Write_Flash_Piece(index, Write_buff) : -1;
}
int32_t Output_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID) {
    return pdev ? protocol(pdev)->Output_GPIO_Init_Api(GPIO_ID) : -1;
}
int32_t Input_GPIO_Init_Api(PVOID pdev, uint32_t GPIO_ID) {
    return pdev ? protocol(pdev)->Input_GPIO_Init_Api(GPIO_ID) : -1;
}
int32_t Set_Output_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t status) {
    return pdev ? protocol(pdev)->Set_Output_GPIO_Api(GPIO_ID, status) : -1;
}
int32_t Get_Input_GPIO_Api(PVOID pdev, uint32_t GPIO_ID, uint8_t* status) {
    return pdev ? protocol(pdev)->Get_Input_GPIO_Api(GPIO_ID, status) : -1;
}
const char* This_is(PVOID pdev) { return pdev ? protocol(pdev)->This_is() : ""; }
void* KROV_Customer_Protocol(PVOID pdev, uint16_t id, uint8_t* pdata, uint8_t len) {
    return pdev ? protocol(pdev)->KROV_Customer_Protocol(id, pdata, len) : nullptr;
}

}  // extern "C"
