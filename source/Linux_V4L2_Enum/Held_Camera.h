// SPDX-License-Identifier: LicenseRef-zelkora
// The stand-in for a camera another process held as a writer when it was counted: it keeps
// the camera's place (its index) in the count, and every operation on it answers busy.
#ifndef ZELKORA_HELD_CAMERA_H
#define ZELKORA_HELD_CAMERA_H

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"

namespace zelkora {

class Held_Camera final : public Extension_Unit_Base_Protocol {
public:
    int32_t Read_ISP_Register(uint16_t, uint8_t*) override;
    int32_t Write_ISP_Register(uint16_t, uint8_t) override;
    int32_t Read_Sensor_Register(uint16_t, uint16_t*) override;
    int32_t Write_Sensor_Register(uint16_t, uint16_t) override;
    int32_t Read_ISP_Mem_Piece(uint16_t, uint8_t*) override;
    int32_t Write_ISP_Mem_Piece(uint16_t, uint8_t*) override;
    int32_t Set_Flash_type(bool) override;
    Serial_Flash_Command Read_Flash_type(uint8_t* pSF_type) override;
    int32_t Read_Flash_type() override;
    int32_t Get_Flash_Length_Mes(uint16_t&) override;
    int32_t Set_Rom_Code(uint8_t*, uint32_t) override;
    int32_t Download_Firmware(uint8_t*, uint32_t, float*) override;
    int32_t reset() override;
    int32_t Read_Exid(uint8_t*) override;
    int32_t Write_Exid(uint8_t*) override;
    int32_t Read_Flash_Piece(uint16_t, uint8_t*) override;
    int32_t Write_Flash_Piece(uint16_t, uint8_t*) override;
    int32_t Output_GPIO_Init_Api(uint32_t) override;
    int32_t Input_GPIO_Init_Api(uint32_t) override;
    int32_t Set_Output_GPIO_Api(uint32_t, uint8_t) override;
    int32_t Get_Input_GPIO_Api(uint32_t, uint8_t*) override;
    // The chip is not known: an empty model name.
    const char* This_is() override;
    void* KROV_Customer_Protocol(uint16_t, uint8_t*, uint8_t) override;
};

bool is_held_camera(const Extension_Unit_Base_Protocol* object);

}  // namespace zelkora

#endif
