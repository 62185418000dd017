// Everything one chip family differs by, in one record handed to its protocol object when it is
// made. Each part's type is declared next to the code that reads it. Every member after the
// names is a reference, so a profile that leaves out any part does not compile.
#ifndef ZELKORA_CHIP_PROFILE_H
#define ZELKORA_CHIP_PROFILE_H

#include "Chip_Download.h"
#include "Chip_Flash_Pieces.h"
#include "Chip_Flash_Reg.h"
#include "Chip_Gpio.h"
#include "Chip_Identification.h"
#include "Chip_Mem_Piece.h"
#include "Chip_Register_Unit.h"
#include "Flash_Identification.h"
#include "Passageway_Table.h"

struct Chip_Profile {
    const char* name;       // the model name This_is gives
    const char* chip_name;  // the chip Camera_Get_Chip_Name gives
    const Chip_Test_Row& identification;
    const Register_Unit& registers;
    const Flash_Port_Kind& flash_port;
    const Frame_Length_Source& frame_length;
    const Piece_Table& pieces;
    const Mem_Piece_Behaviour& mem_piece;
    const Flash_Reg_Sequences& flash_reg;
    const Download_Row& download;
    const Restart_Way& restart;
    const Update_Preparation& update;
    const Passageway_Table& passageways;
    const Gpio_Lines& gpio;
};

// One profile per protocol class (Chip_Profiles.cpp).
extern const Chip_Profile kProfile2620;
extern const Chip_Profile kProfile2650;
extern const Chip_Profile kProfile2281;
extern const Chip_Profile kProfile2085;
extern const Chip_Profile kProfile2092;
extern const Chip_Profile kProfile2282;

#endif
