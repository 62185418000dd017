// SPDX-License-Identifier: LicenseRef-zelkora
// The chip profiles: one row per family, every figure the family differs by written out, as a
// serial-flash programmer lists its chips. A new family is a new row here, a line in Chip_Profiles
// below and its class (docs/adding-a-chip-family.md).
#include "Chip_Profile.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "Extension_Unit/camera_controls.h"
#include "Flash_Port_Frames.h"

namespace {

using Chip = Extension_Unit_Base_Class::Chip_Enum;
using namespace download_step;
namespace port = zelkora::port;
namespace sel = zelkora::selector;

// clang-format off
const Chip_Profile kProfile2620 = {
    .family = Chip::SPCA2620,
    .name = "KRV_8M_1",
    .chip_name = "SPCA2620",
    .identification = {
        .preset_code = 0x00,
        .reads_ids = false,
        .decides_by_ids = false,
        .logs = false,
        .rules = {
            {0xC5, kAnyByte, kAnyByte, Chip::SPCA2092},
            {0xC9, kAnyByte, kAnyByte, Chip::SPCA2085},
            {0xD2, kAnyByte, kAnyByte, Chip::SPCA2620},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT2, .unit = zelkora::kUnit4},
    .flash_port = {
        .method = Flash_Id_Method::Command_Table,
        .types = {{SF_PM25LD512, SF_PMC}, {SF_PM25LV512, SF_PMC}, {SF_SST25VF512, SF_SST},
                  {SF_EN25Q40A, SF_EON},   {SF_AT25SF041, SF_UNKNOW}},  // others: MX
        .pmc_loaded_as_mx = false,
        .refusal = ZK_ERR_FLASH_TYPE,
    },
    .frame_length = {
        .clears_2501 = false,
        .length_goes_on = false,
        .length_rows = {
            // request         selector          length preset send SF_ReadId
            {zelkora::kGetLen, sel::kReadIdMode, 2, 1,    false},
            {zelkora::kSetCur, sel::kReadIdMode, 1, 0,    true},
            {zelkora::kGetLen, sel::kFrameData,  2, 1024, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x0F, 0x0E}, .exid_piece = 13, .exid_offset = 0xE00},
    .mem_piece = {
        .read = {.prepares = false, .type_failure = Piece_Type_Failure::Returned, .length = {Piece_Length_Source::Asked_Quiet, 1024}, .end_trace = false},
        .write = {.prepares = false, .length = {Piece_Length_Source::Fixed, 1024}, .erase_len_checked = true, .erase_trace = false,
                  .erase_wait_us = 0, .frame_trace = false},
    },
    .flash_reg = {.read = std::nullopt, .write = std::nullopt},  // nothing sent
    .download = {
        .image = zelkora::image::kChipByte2610,
        .buffer = 4096,
        .length = Download_Row::Length_Source::Camera,
        .usual_length = 1024,
        .steps = Erase_Trace | Erase_Debug | Piece_Trace,
        .erase_wait_us = 0,
        .piece_debug = Download_Row::Piece_Debug::None,
        .rom = Download_Row::Rom_Work::Blank_And_Restart,
    },
    .restart = {
        .writes = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}},
        .failure = ZK_ERR_TRANSFER,  // at the first write that fails; the later ones are not sent
    },
    .update = {.clears_start = true, .restarts_first = true, .loader_in_place = false},  // Set_Rom_Code blanks the start and restarts
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 3, 2},
        {F_I2C_R_id, 3, 2},
        {F_DEBUG_id, 3, 2},
        {F_UART_W_id, 1, 2},
        {F_UART_R_id, 1, 2},
        {F_WEX_UART, 2, 2},
        {F_DORV_AP, 3, 2},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};

// The SPCA2650 download blanks the start itself (its Set_Rom_Code) before it erases; the sector
// erase of a memory piece runs for 10 ms.
const Chip_Profile kProfile2650 = {
    .family = Chip::SPCA2650,
    .name = "KROV_56_2",
    .chip_name = "SPCA2650",
    .identification = {
        .preset_code = 0xFE,
        .reads_ids = true,
        .decides_by_ids = false,
        .logs = true,
        .rules = {
            {0x00, kAnyByte, kAnyByte, Chip::SPCA2650},
            {0x04, kAnyByte, kAnyByte, Chip::SPCA2650},
            {0xA8, kAnyByte, kAnyByte, Chip::SPCA2281},
            {0xC5, kAnyByte, kAnyByte, Chip::SPCA2092},
            {0xC9, kAnyByte, kAnyByte, Chip::SPCA2085},
            {0xD2, kAnyByte, kAnyByte, Chip::SPCA2620},
            {0xFF, kAnyByte, kAnyByte, Chip::SPCA2282},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT2, .unit = zelkora::kUnit4},
    .flash_port = {
        .method = Flash_Id_Method::Port_2650,
        .types = {{SF_PM25LD512, SF_PMC}},  // others: MX
        .pmc_loaded_as_mx = false,
        .refusal = ZK_ERR_FLASH_TYPE,
    },
    .frame_length = {
        .clears_2501 = false,
        .length_goes_on = false,
        .length_rows = {
            // request         selector         length preset send SF_ReadId
            {zelkora::kGetLen, sel::kFrameData, 2, 1,    false},
            {zelkora::kGetLen, sel::kFrameData, 2, 4096, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x2E, 0x2D, 0x2C}, .exid_piece = 47, .exid_offset = 0},
    .mem_piece = {
        .read = {.prepares = true, .type_failure = Piece_Type_Failure::Returned, .length = {Piece_Length_Source::Fixed, 1024}, .end_trace = false},
        .write = {.prepares = true, .length = {Piece_Length_Source::Asked_Needed, 1024}, .erase_len_checked = false, .erase_trace = true,
                  .erase_wait_us = 10000, .frame_trace = false},
    },
    .flash_reg = {
        // Status register <- 0x00 whatever the flash: B-ID only opens the port's conversation.
        .read = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{kAnyFlashType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}},
        },
        .write = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{kAnyFlashType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}},
        },
    },
    .download = {
        .image = zelkora::image::kSignature2650,
        .buffer = 1024,
        .length = Download_Row::Length_Source::Fixed_1024,
        .usual_length = 1024,
        .steps = Reset_On_Refusal | Unprotect_First | Erase_Trace,
        .erase_wait_us = 0,
        .piece_debug = Download_Row::Piece_Debug::First_Status,
        .rom = Download_Row::Rom_Work::Blank_Only,
    },
    .restart = {
        .writes = {{zelkora::reg::kRestart2650, 0xA5}},
        .failure = ZK_ERR_FLASH_IO,
    },
    .update = {.clears_start = true, .restarts_first = true, .loader_in_place = false},  // 0x20D8 <- 0x5A restarts into the loader
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 1, 2},
        {F_I2C_R_id, 1, 2},
        {F_DEBUG_id, 5, 2},
        {F_UART_W_id, 1, 2},
        {F_UART_R_id, 1, 2},
        {F_WEX_UART, 2, 2},
        {F_DORV_AP, 5, 2},
        {F_KROV_CUSTOMER, 28, 3},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};

const Chip_Profile kProfile2281 = {
    .family = Chip::SPCA2281,
    .name = "KRV_3M_1",
    .chip_name = "SPCA2281",
    .identification = {
        .preset_code = 0x00,
        .reads_ids = false,
        .decides_by_ids = false,
        .logs = false,
        .rules = {
            {0xA8, kAnyByte, kAnyByte, Chip::SPCA2281},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT1, .unit = zelkora::kUnit3},
    .flash_port = {
        .method = Flash_Id_Method::Port_2281,
        .types = {{SF_PM25LD512, SF_PMC}},  // others: MX
        .pmc_loaded_as_mx = true,
        .refusal = ZK_ERR_TRANSFER,
    },
    .frame_length = {
        .clears_2501 = false,
        .length_goes_on = true,
        .length_rows = {
            // request         selector          length preset send SF_ReadId
            {zelkora::kGetLen, sel::kReadIdMode, 2, 1,    false},
            {zelkora::kSetCur, sel::kReadIdMode, 1, 0,    true},
            {zelkora::kGetLen, sel::kFrameData,  2, 4096, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x0D, 0x0C}, .exid_piece = 6, .exid_offset = 0x316},
    .mem_piece = {
        .read = {.prepares = true, .type_failure = Piece_Type_Failure::Returned, .length = {Piece_Length_Source::Asked_Traced, 4096}, .end_trace = false},
        .write = {.prepares = false, .length = {Piece_Length_Source::Asked_Traced, 4096}, .erase_len_checked = false, .erase_trace = false,
                  .erase_wait_us = 0, .frame_trace = false},
    },
    .flash_reg = {
        // MX: a write enable and a status read, the enable withdrawn again. Nothing is
        // programmed: a page-program frame here would overwrite the firmware's first bytes.
        .read = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{Flash_Type_Bit(SF_PMC), {port::kFrame_A_Probe, port::kFrame_A_ID, port::kFrame_A_Id_Registers}},
                        {Flash_Type_Bit(SF_MX), {port::kFrame_A_WREN, port::kFrame_A_RDSR, port::kFrame_A_Loose_Wrdi}}},
        },
        .write = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{kAnyFlashType, {port::kFrame_A_RDSR, port::kFrame_A_WREN, port::kFrame_A_WRSR, port::kFrame_A_RDSR}}},
        },
    },
    .download = {
        .image = zelkora::image::kChipByte2088,
        .buffer = 4096,
        .length = Download_Row::Length_Source::Asked_Then_4096,
        .usual_length = 4096,
        .steps = Trace_After_Buffers | Step_After_Buffers | Trace_After_Erase,
        .erase_wait_us = 10000,
        .piece_debug = Download_Row::Piece_Debug::Index,
        .rom = Download_Row::Rom_Work::Restart_Only,
    },
    .restart = {
        .writes = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}},
        .failure = ZK_ERR_TRANSFER,  // at the first write that fails; the later ones are not sent
    },
    .update = {.clears_start = false, .restarts_first = false, .loader_in_place = false},  // downloaded as it runs
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 1, 3},
        {F_I2C_R_id, 1, 3},
        {F_DEBUG_id, 1, 3},
        {F_UART_W_id, 1, 3},
        {F_UART_R_id, 1, 3},
        {F_WEX_UART, 2, 3},
        {F_DORV_AP, 1, 3},
        {F_KROV_CUSTOMER, 28, 3},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};

const Chip_Profile kProfile2085 = {
    .family = Chip::SPCA2085,
    .name = "KRV_1080P_1",
    .chip_name = "SPCA2085",
    .identification = {
        .preset_code = 0x00,
        .reads_ids = true,
        .decides_by_ids = true,
        .logs = true,
        .rules = {
            {0xC9, 1, 0, Chip::SPCA2085},
            {0xD2, 0, 0, Chip::SPCA2620},
            {0xC5, 1, 0, Chip::SPCA2092},
            {kAnyByte, 0, 2, Chip::SPCA2650},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT2, .unit = zelkora::kUnit4},
    .flash_port = {
        .method = Flash_Id_Method::Command_Table,
        .types = {{SF_PM25LD512, SF_PMC}, {SF_PM25LV512, SF_PMC}, {SF_SST25VF512, SF_SST},
                  {SF_EN25Q40A, SF_EON},   {SF_AT25SF041, SF_UNKNOW}},  // others: MX
        .pmc_loaded_as_mx = false,
        .refusal = ZK_ERR_FLASH_TYPE,
    },
    .frame_length = {
        .clears_2501 = true,
        .length_goes_on = true,
        .length_rows = {
            // request         selector          length preset send SF_ReadId
            {zelkora::kGetLen, sel::kReadIdMode, 2, 1,    false},
            {zelkora::kSetCur, sel::kReadIdMode, 1, 0,    true},
            {zelkora::kGetLen, sel::kFrameData,  2, 1024, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x0F, 0x0E}, .exid_piece = 13, .exid_offset = 0xE00},
    .mem_piece = {
        .read = {.prepares = false, .type_failure = Piece_Type_Failure::Traced_Returned, .length = {Piece_Length_Source::Fixed, 1024}, .end_trace = true},
        .write = {.prepares = false, .length = {Piece_Length_Source::Fixed, 1024}, .erase_len_checked = false, .erase_trace = true,
                  .erase_wait_us = 0, .frame_trace = true},
    },
    .flash_reg = {
        .read = Flash_Reg_Sequence{
            .traced = false,
            .by_type = {{Flash_Type_Bit(SF_PMC) | Flash_Type_Bit(SF_MX), {port::kFrame_C_Registers}}},
        },
        .write = std::nullopt,
    },
    .download = {
        .image = zelkora::image::kChipByte2085,
        .buffer = 4096,
        .length = Download_Row::Length_Source::Camera,
        .usual_length = 1024,
        .steps = Step_After_Buffers | Piece_Trace,
        .erase_wait_us = 0,
        .piece_debug = Download_Row::Piece_Debug::None,
        .rom = Download_Row::Rom_Work::Blank_And_Restart,
    },
    .restart = {
        .writes = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}},
        .failure = ZK_ERR_TRANSFER,  // at the first write that fails; the later ones are not sent
    },
    .update = {.clears_start = true, .restarts_first = true, .loader_in_place = false},  // Set_Rom_Code blanks the start and restarts
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 1, 2},
        {F_I2C_R_id, 1, 2},
        {F_DEBUG_id, 3, 2},
        {F_UART_W_id, 1, 2},
        {F_UART_R_id, 1, 2},
        {F_WEX_UART, 2, 2},
        {F_DORV_AP, 3, 2},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};

// The SPCA2092 is an SPCA2085 under another model name; it has no chip test of its own.
const Chip_Profile kProfile2092 = {
    .family = Chip::SPCA2092,
    .name = "KRV_1080P_2",
    .chip_name = "SPCA2092",
    .identification = {
        .preset_code = 0x00,
        .reads_ids = true,
        .decides_by_ids = true,
        .logs = true,
        .rules = {
            {0xC9, 1, 0, Chip::SPCA2085},
            {0xD2, 0, 0, Chip::SPCA2620},
            {0xC5, 1, 0, Chip::SPCA2092},
            {kAnyByte, 0, 2, Chip::SPCA2650},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT2, .unit = zelkora::kUnit4},
    .flash_port = {
        .method = Flash_Id_Method::Command_Table,
        .types = {{SF_PM25LD512, SF_PMC}, {SF_PM25LV512, SF_PMC}, {SF_SST25VF512, SF_SST},
                  {SF_EN25Q40A, SF_EON},   {SF_AT25SF041, SF_UNKNOW}},  // others: MX
        .pmc_loaded_as_mx = false,
        .refusal = ZK_ERR_FLASH_TYPE,
    },
    .frame_length = {
        .clears_2501 = true,
        .length_goes_on = true,
        .length_rows = {
            // request         selector          length preset send SF_ReadId
            {zelkora::kGetLen, sel::kReadIdMode, 2, 1,    false},
            {zelkora::kSetCur, sel::kReadIdMode, 1, 0,    true},
            {zelkora::kGetLen, sel::kFrameData,  2, 1024, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x0F, 0x0E}, .exid_piece = 13, .exid_offset = 0xE00},
    .mem_piece = {
        .read = {.prepares = false, .type_failure = Piece_Type_Failure::Traced_Returned, .length = {Piece_Length_Source::Fixed, 1024}, .end_trace = true},
        .write = {.prepares = false, .length = {Piece_Length_Source::Fixed, 1024}, .erase_len_checked = false, .erase_trace = true,
                  .erase_wait_us = 0, .frame_trace = true},
    },
    .flash_reg = {
        .read = Flash_Reg_Sequence{
            .traced = false,
            .by_type = {{Flash_Type_Bit(SF_PMC) | Flash_Type_Bit(SF_MX), {port::kFrame_C_Registers}}},
        },
        .write = std::nullopt,
    },
    .download = {
        .image = zelkora::image::kChipByte2085,
        .buffer = 4096,
        .length = Download_Row::Length_Source::Camera,
        .usual_length = 1024,
        .steps = Step_After_Buffers | Piece_Trace,
        .erase_wait_us = 0,
        .piece_debug = Download_Row::Piece_Debug::None,
        .rom = Download_Row::Rom_Work::Blank_And_Restart,
    },
    .restart = {
        .writes = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}},
        .failure = ZK_ERR_TRANSFER,  // at the first write that fails; the later ones are not sent
    },
    .update = {.clears_start = true, .restarts_first = true, .loader_in_place = false},  // Set_Rom_Code blanks the start and restarts
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 1, 2},
        {F_I2C_R_id, 1, 2},
        {F_DEBUG_id, 3, 2},
        {F_UART_W_id, 1, 2},
        {F_UART_R_id, 1, 2},
        {F_WEX_UART, 2, 2},
        {F_DORV_AP, 3, 2},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};

// The SPCA2282 runs the SPCA2650 protocol with its own chip test and passageway rows; its firmware
// registers the raw customer packet ahead of the command channel.
const Chip_Profile kProfile2282 = {
    .family = Chip::SPCA2282,
    .name = "KROV_1080p_3D",
    .chip_name = "SPCA2282",
    .identification = {
        .preset_code = 0x00,
        .reads_ids = true,
        .decides_by_ids = true,
        .logs = true,
        .rules = {
            {0xC5, 1, 0, Chip::SPCA2092},
            {0xC9, 1, 0, Chip::SPCA2085},
            {0xD2, 0, 0, Chip::SPCA2620},
            {0xFF, 0xFF, 0, Chip::SPCA2282},
            {kAnyByte, 0, 2, Chip::SPCA2650},
        },
    },
    .registers = {.channel = &Extension_Unit_Base_Class::EXT_UNIT2, .unit = zelkora::kUnit4},
    .flash_port = {
        .method = Flash_Id_Method::Port_2650,
        .types = {{SF_PM25LD512, SF_PMC}},  // others: MX
        .pmc_loaded_as_mx = false,
        .refusal = ZK_ERR_FLASH_TYPE,
    },
    .frame_length = {
        .clears_2501 = false,
        .length_goes_on = false,
        .length_rows = {
            // request         selector         length preset send SF_ReadId
            {zelkora::kGetLen, sel::kFrameData, 2, 1,    false},
            {zelkora::kGetLen, sel::kFrameData, 2, 4096, false},
        },
    },
    .pieces = {.Allow_Read_Flash_Piece_index = {0x2E, 0x2D, 0x2C}, .exid_piece = 47, .exid_offset = 0},
    .mem_piece = {
        .read = {.prepares = true, .type_failure = Piece_Type_Failure::Returned, .length = {Piece_Length_Source::Fixed, 1024}, .end_trace = false},
        .write = {.prepares = true, .length = {Piece_Length_Source::Asked_Needed, 1024}, .erase_len_checked = false, .erase_trace = true,
                  .erase_wait_us = 10000, .frame_trace = false},
    },
    .flash_reg = {
        // Status register <- 0x00 whatever the flash: B-ID only opens the port's conversation.
        .read = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{kAnyFlashType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}},
        },
        .write = Flash_Reg_Sequence{
            .traced = true,
            .by_type = {{kAnyFlashType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}},
        },
    },
    .download = {
        .image = zelkora::image::kSignature2650,
        .buffer = 1024,
        .length = Download_Row::Length_Source::Fixed_1024,
        .usual_length = 1024,
        .steps = Reset_On_Refusal | Unprotect_First | Erase_Trace,
        .erase_wait_us = 0,
        .piece_debug = Download_Row::Piece_Debug::First_Status,
        .rom = Download_Row::Rom_Work::Blank_Only,
    },
    .restart = {
        .writes = {{zelkora::reg::kRestart2650, 0xA5}},
        .failure = ZK_ERR_FLASH_IO,
    },
    .update = {.clears_start = true, .restarts_first = false, .loader_in_place = true},  // 0x20D8 <- 0x5A, the loader takes over in place
    .passageways = {.rows = {
        // function  selector  channel (2 = unit 3, 3 = unit 4)
        {F_I2C_W_id, 1, 2},
        {F_I2C_R_id, 1, 2},
        {F_DEBUG_id, 5, 2},
        {F_UART_W_id, 1, 2},
        {F_UART_R_id, 1, 2},
        {F_WEX_UART, 2, 2},
        {F_KROV_CUSTOMER, 28, 3},
        {F_DORV_AP, 5, 2},
    }},
    .gpio = {.ranges = {
        {0, 11, sGPIO_ID, false},              // GPIO 0..11
        {128, 129, sCGPIO_ID, false},          // CGPIO 0..1
        {256, UINT32_MAX, &sHighdrvi, true},   // the high-drive line
    }},
};
// clang-format on

const Chip_Profile* const kProfiles[] = {&kProfile2620, &kProfile2650, &kProfile2281,
                                         &kProfile2085, &kProfile2092, &kProfile2282};

}  // namespace

Chip_Profile_Range Chip_Profiles() { return {kProfiles, std::size(kProfiles)}; }

uint32_t Chip_Profile_Family(const Chip_Profile& profile) { return profile.family; }

const Chip_Profile* Find_Chip_Profile(uint32_t chip) {
    for (const Chip_Profile* profile : kProfiles)
        if (profile->family == chip) return profile;
    return nullptr;
}

const Chip_Profile& Profile_Of(Extension_Unit_Base_Class::Chip_Enum family) {
    const Chip_Profile* profile = Find_Chip_Profile(family);
    // Only a class whose family has no row asks in vain; the families test makes every class.
    if (profile == nullptr)
        throw std::out_of_range("no chip profile for chip code " + std::to_string(family));
    return *profile;
}
