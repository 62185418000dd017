// GPIO lines through ISP register bits (placeholder).
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

int32_t Extension_Unit_Chip_Protocol::Output_GPIO_Init_Api(uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Input_GPIO_Init_Api(uint32_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Set_Output_GPIO_Api(uint32_t, uint8_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Get_Input_GPIO_Api(uint32_t, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Get_GPIO(uint32_t, GPIO_CONTROL*) { return ZK_ERR_TRANSFER; }
int32_t Extension_Unit_Chip_Protocol::GPIO_Output_Init(GPIO_CONTROL) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Set_GPIO_Output(GPIO_CONTROL, uint8_t) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::GPIO_Input_Init(GPIO_CONTROL) { return ZK_ERR_UNSUPPORTED; }
int32_t Extension_Unit_Chip_Protocol::Get_GPIO_Input(GPIO_CONTROL, uint8_t*) { return ZK_ERR_UNSUPPORTED; }
