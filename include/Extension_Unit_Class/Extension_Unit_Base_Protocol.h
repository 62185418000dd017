// SPDX-License-Identifier: LicenseRef-zelkora
// The protocol interface every chip protocol implements, its status codes and the fallback.
#ifndef ZELKORA_EXTENSION_UNIT_BASE_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_BASE_PROTOCOL_H

#include <cstdint>
#include <string>

#include "Extension_Unit_Class/Serial_Flash.h"
#include "zelkora_export.h"

class Extension_Unit_Base_Class;

// Status codes of the protocol layer and the maintenance API (0 is success).
enum Zelkora_Status : int32_t {
    ZK_OK = 0,
    ZK_ERR_TRANSFER = -1,       // register/GPIO transfer, bad GPIO line, no protocol, verify failure
    ZK_ERR_IMAGE = -2,          // image not of the chip's kind
    ZK_ERR_FLASH_IO = -3,       // transfer failure inside flash, piece and download sequences
    ZK_ERR_FLASH_TYPE = -4,     // flash type cannot be set or is SF_UNKNOW
    ZK_ERR_REFUSED_IMAGE = -5,  // refused by the update's acceptance test
    ZK_ERR_NOT_FOUND = -6,      // camera not found again after its restart
    ZK_ERR_UNSUPPORTED = -7,    // operation not supported, piece index out of range
    ZK_ERR_STATE = -8,          // update refused by the camera's state
};

class ZELKORA_API Extension_Unit_Base_Protocol {
public:
    virtual ~Extension_Unit_Base_Protocol() = default;
    virtual int32_t Read_ISP_Register(uint16_t addr, uint8_t* val) = 0;
    virtual int32_t Write_ISP_Register(uint16_t addr, uint8_t val) = 0;
    virtual int32_t Read_Sensor_Register(uint16_t addr, uint16_t* val) = 0;
    virtual int32_t Write_Sensor_Register(uint16_t addr, uint16_t val) = 0;
    virtual int32_t Read_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) = 0;
    virtual int32_t Write_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) = 0;
    virtual int32_t Set_Flash_type(bool ReSet) = 0;
    virtual Serial_Flash_Command Read_Flash_type(uint8_t* pSF_type) = 0;
    virtual int32_t Read_Flash_type() = 0;
    virtual int32_t Get_Flash_Length_Mes(uint16_t& Frame_Data_Length) = 0;
    virtual int32_t Set_Rom_Code(uint8_t* FW, uint32_t size) = 0;
    virtual int32_t Download_Firmware(uint8_t* FW, uint32_t size, float* pf_Schedule) = 0;
    virtual int32_t reset() = 0;
    virtual int32_t Read_Exid(uint8_t* val) = 0;
    virtual int32_t Write_Exid(uint8_t* val) = 0;
    virtual int32_t Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) = 0;
    virtual int32_t Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) = 0;
    virtual int32_t Output_GPIO_Init_Api(uint32_t GPIO_ID) = 0;
    virtual int32_t Input_GPIO_Init_Api(uint32_t GPIO_ID) = 0;
    virtual int32_t Set_Output_GPIO_Api(uint32_t GPIO_ID, uint8_t status) = 0;
    virtual int32_t Get_Input_GPIO_Api(uint32_t GPIO_ID, uint8_t* status) = 0;
    virtual const char* This_is() = 0;
    virtual void* KROV_Customer_Protocol(uint16_t id, uint8_t* pdata, uint8_t len) = 0;
};

// Stands in for a chip code that has no protocol class: every operation is unsupported.
class ZELKORA_API Extension_Unit_UNKNOW_Protocol : public Extension_Unit_Base_Protocol {
public:
    Extension_Unit_UNKNOW_Protocol();
    ~Extension_Unit_UNKNOW_Protocol() override;
    int32_t Read_ISP_Register(uint16_t addr, uint8_t* val) override;
    int32_t Write_ISP_Register(uint16_t addr, uint8_t val) override;
    int32_t Read_Sensor_Register(uint16_t addr, uint16_t* val) override;
    int32_t Write_Sensor_Register(uint16_t addr, uint16_t val) override;
    int32_t Read_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) override;
    int32_t Write_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) override;
    int32_t Set_Flash_type(bool ReSet) override;
    Serial_Flash_Command Read_Flash_type(uint8_t* pSF_type) override;
    int32_t Read_Flash_type() override;
    int32_t Get_Flash_Length_Mes(uint16_t& Frame_Data_Length) override;
    int32_t Set_Rom_Code(uint8_t* FW, uint32_t size) override;
    int32_t Download_Firmware(uint8_t* FW, uint32_t size, float* pf_Schedule) override;
    int32_t reset() override;
    int32_t Read_Exid(uint8_t* val) override;
    int32_t Write_Exid(uint8_t* val) override;
    int32_t Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) override;
    int32_t Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) override;
    int32_t Output_GPIO_Init_Api(uint32_t GPIO_ID) override;
    int32_t Input_GPIO_Init_Api(uint32_t GPIO_ID) override;
    int32_t Set_Output_GPIO_Api(uint32_t GPIO_ID, uint8_t status) override;
    int32_t Get_Input_GPIO_Api(uint32_t GPIO_ID, uint8_t* status) override;
    const char* This_is() override;
    void* KROV_Customer_Protocol(uint16_t id, uint8_t* pdata, uint8_t len) override;

    Extension_Unit_Base_Class* pExtUnit = nullptr;  // always null: this protocol talks to nothing
    std::string std_name;
};

extern "C" ZELKORA_API void Delete_Extension_Unit(void* p);

#endif
