// SPDX-License-Identifier: LicenseRef-zelkora
// Everything one chip family differs by, in one record handed to its protocol object when it is
// made. Each part's type is declared next to the code that reads it; the profile holds every
// part by value, so a family's row in Chip_Profiles.cpp is the whole of its figures.
#ifndef ZELKORA_CHIP_PROFILE_H
#define ZELKORA_CHIP_PROFILE_H

#include "Chip_Download.h"
#include "Chip_Flash_Pieces.h"
#include "Chip_Flash_Reg.h"
#include "Chip_Gpio.h"
#include "Chip_Identification.h"
#include "Chip_Mem_Piece.h"
#include "Chip_Register_Unit.h"
#include "Extension_Unit_Class/Chip_Profile_List.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Flash_Identification.h"
#include "Passageway_Table.h"

// Chip_Profiles.cpp is built with missing-field-initializers as an error: a row that leaves a
// part (or a field of one) out does not build, instead of running with zeros.
struct Chip_Profile {
    Extension_Unit_Base_Class::Chip_Enum family;  // the chip code the detection stores
    const char* name;                             // the model name This_is gives
    const char* chip_name;                        // the chip Camera_Get_Chip_Name gives
    Chip_Test_Row identification;
    Register_Unit registers;
    Flash_Port_Kind flash_port;
    Frame_Length_Source frame_length;
    Piece_Table pieces;
    Mem_Piece_Behaviour mem_piece;
    Flash_Reg_Sequences flash_reg;
    Download_Row download;
    Restart_Way restart;
    Update_Preparation update;
    Passageway_Table passageways;
    Gpio_Lines gpio;
};

// The profile of a chip code (Chip_Enum), which the family's class is made with; it exists
// for every family that Chip_Profiles lists.
const Chip_Profile& Profile_Of(Extension_Unit_Base_Class::Chip_Enum family);

#endif
