// SPDX-License-Identifier: LicenseRef-zelkora
// How a chip family reads and replaces one whole ISP memory piece: its preparation, where
// the frame length comes from, and which failures it traces.
#ifndef ZELKORA_CHIP_MEM_PIECE_H
#define ZELKORA_CHIP_MEM_PIECE_H

#include <unistd.h>

#include <cstdint>

// What a non-zero Set_Flash_type result does. Every family stops: a command table that did
// not load reads with the wrong command and would deliver bytes the flash does not hold.
enum class Piece_Type_Failure { Returned, Traced_Returned };

// Where the frame length L comes from, and what a failed length query does.
enum class Piece_Length_Source {
    Fixed,         // L = preset, not asked
    Asked_Quiet,   // asked; a failure leaves whatever the query stored and is not reported
    Asked_Traced,  // asked; a failure writes a trace line and goes on with what it stored
    Asked_Needed,  // asked; a failure writes a trace line and ends the operation with it
};

struct Piece_Length_Rule {
    Piece_Length_Source source;
    uint16_t preset;
};

struct Piece_Read_Row {
    bool prepares;  // Read_Flash_Reg first (result not used)
    Piece_Type_Failure type_failure;
    Piece_Length_Rule length;
    bool end_trace;
};

struct Piece_Write_Row {
    bool prepares;  // Write_Flash_Reg after the first trace line (result not used)
    Piece_Length_Rule length;
    bool erase_len_checked;  // a failed GET_LEN on the erase control ends the write
    bool erase_trace;        // trace line when the erase request fails
    useconds_t erase_wait_us;
    bool frame_trace;  // trace line when a frame request fails
};

struct Mem_Piece_Behaviour {
    Piece_Read_Row read;
    Piece_Write_Row write;
};

#endif
