// SPDX-License-Identifier: LicenseRef-zelkora
// Serial-flash command sets, types and part numbers shared by the chip protocols.
#ifndef ZELKORA_SERIAL_FLASH_H
#define ZELKORA_SERIAL_FLASH_H

#include <cstdint>
#include "zelkora_export.h"

// Command bytes the ISP uses for each flash function; 0xFF means "no command".
typedef struct SerialFlashCommand {
    uint8_t SF_Read;
    uint8_t SF_FastRead;
    uint8_t SF_RDSR;
    uint8_t SF_WREN;
    uint8_t SF_WRDI;
    uint8_t SF_SectorErase;
    uint8_t SF_BlockErase;
    uint8_t SF_ChipErase;
    uint8_t SF_Program;
    uint8_t SF_AAIProgram;
    uint8_t SF_EWSR;
    uint8_t SF_WRSR;
    uint8_t SF_ReadId;  // 1 in the SST set, 0 otherwise; sent before a frame-length query
    uint8_t SF_TYPE;    // the set's Serial_Flash_Type
} Serial_Flash_Command;

static_assert(sizeof(Serial_Flash_Command) == 14, "one byte per field");

enum Serial_Flash_Type : uint32_t {
    SF_PMC = 0,
    SF_SST = 1,
    SF_MX = 2,
    SF_EON = 3,
    SF_AMIC = 4,
    SF_MX32 = 5,
    SF_UNKNOW = 6,
};

// Numbered 0 to 77 in this order; the numbers are what Read_Flash_type() returns.
enum Serial_Flash_Part : uint32_t {
    SF_UNDEFINED,
    SF_MX25L512,
    SF_GD25Q512,
    SF_FM25F005,
    SF_FM25F01,
    SF_MD25D512,
    SF_MD25D10,
    SF_MX25L1006E,
    SF_GT25F512,
    SF_PM25LQ512,
    SF_W25X05CL,
    SF_MK25D40,
    SF_ZB25D16,
    SF_MK25D16,
    SF_GD25D10B,
    SF_BY25Q512,
    SF_GD25D05,
    SF_IS25LQ040B,
    SF_IS25LQ512,
    SF_MX25V1006F,
    SF_W25X10CL,
    SF_MK25D80,
    SF_MK25D40BT,
    SF_T25S80XZ,
    SF_P25Q40H,
    SF_T25S80PW,
    SF_P25Q05H,
    SF_P25Q10H,
    SF_MX25L4006E,
    SF_PM25WQ080,
    SF_PM25LQ080,
    SF_GD25LQ128,
    SF_GD25LQ80,
    SF_W25Q80BW,
    SF_GD25Q16C,
    SF_GD25Q20C,
    SF_LE25U20AMB,
    SF_BG25Q40A,
    SF_GD25Q40C,
    SF_BH25D40A,
    SF_GD25D20C,
    SF_MX25L2006E,
    SF_MX25V2033FM1L,
    SF_P25Q21H,
    SF_FM25W04,
    SF_FM25Q04,
    SF_FM25W02,
    SF_MX25V2035F,
    SF_W25X40CLSNIG,
    SF_W25X20CLSNIG,
    SF_MX25U3235F,
    SF_XT25F01,
    SF_XT25F01C_D,
    SF_BH25D05,
    SF_BH25D10B,
    SF_MX25V8035F,
    SF_MX25L6406E,
    SF_FH25V08,
    SF_P25Q80H,
    SF_GD25Q80CTIG,
    SF_EN25Q80C,
    SF_MX25V4035F,
    SF_MX25L5121E,
    SF_MX25L1021E,
    SF_KH25L5121E,
    SF_KH25L1021E,
    SF_SST25VF512,
    SF_PM25LD512,
    SF_PM25LD256,
    SF_PM25LV512,
    SF_AT25F512B,
    SF_AT25SF041,
    SF_EN25F05,
    SF_EN25F40,
    SF_EN25F10A,
    SF_EN25F20A,
    SF_EN25Q40A,
    SF_AMICA25LS512,
};
static_assert(SF_AMICA25LS512 == 77, "78 parts, numbered from 0");

extern ZELKORA_API const Serial_Flash_Command SF_PMC_CMD;
extern ZELKORA_API const Serial_Flash_Command SF_SST_CMD;
extern ZELKORA_API const Serial_Flash_Command SF_MX_CMD;
extern ZELKORA_API const Serial_Flash_Command SF_EON_CMD;
extern ZELKORA_API const Serial_Flash_Command SF_AMIC_CMD;
extern ZELKORA_API const Serial_Flash_Command SF_MX32_CMD;
// Every command byte 0xFF (none), SF_ReadId 0, SF_TYPE SF_UNKNOW: what a part without a set gets.
extern ZELKORA_API const Serial_Flash_Command SF_UNKNOW_CMD;

extern ZELKORA_API const char Serial_Flash_Type_Name[7][256];
// The name of a type; any value past SF_UNKNOW gives "SF_UNKNOW".
ZELKORA_API const char* Put_Serial_Flash_Type_Name(uint32_t SF_type);

#endif
