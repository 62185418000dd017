// SPDX-License-Identifier: LicenseRef-zelkora
// Serial-flash command sets the ISP is loaded with, and the names of the flash types.
#include "Extension_Unit_Class/Serial_Flash.h"

// clang-format off
//                                    Read  Fast  RDSR  WREN  WRDI  SE    BE    CE    PP    AAI   EWSR  WRSR  RdId  TYPE
const Serial_Flash_Command SF_PMC_CMD = {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, SF_PMC};
const Serial_Flash_Command SF_SST_CMD = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01, SF_SST};
const Serial_Flash_Command SF_MX_CMD = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, SF_MX};
const Serial_Flash_Command SF_EON_CMD = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, SF_EON};
// AMIC A25L parts and the 32 Mbit Macronix parts speak the common JEDEC command set: 4 KB
// sector erase 0x20, 64 KB block erase 0xD8, chip erase 0xC7, no AAI programming.
const Serial_Flash_Command SF_AMIC_CMD = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, SF_AMIC};
const Serial_Flash_Command SF_MX32_CMD = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, SF_MX32};
// A part no set is known for: no command at all, so nothing defined can ever be sent for it.
const Serial_Flash_Command SF_UNKNOW_CMD = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, SF_UNKNOW};

// clang-format on

const char Serial_Flash_Type_Name[7][256] = {"SF_PMC",  "SF_SST",  "SF_MX",    "SF_EON",
                                             "SF_AMIC", "SF_MX32", "SF_UNKNOW"};

const char* Put_Serial_Flash_Type_Name(uint32_t SF_type) {
    // A type byte can come from anywhere (a caller's variable, a camera answer): never index
    // past the table.
    if (SF_type > SF_UNKNOW) SF_type = SF_UNKNOW;
    return Serial_Flash_Type_Name[SF_type];
}
