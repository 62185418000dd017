// SPDX-License-Identifier: LicenseRef-zelkora
// How a chip family identifies its serial flash and asks the frame length.
#ifndef ZELKORA_FLASH_IDENTIFICATION_H
#define ZELKORA_FLASH_IDENTIFICATION_H

#include <cstdint>
#include <vector>

#include "Extension_Unit_Class/Serial_Flash.h"

struct Flash_Type_Rule {
    Serial_Flash_Part part;
    Serial_Flash_Type type;
};

// SPCA2620/SPCA2085 ask the flash through the ISP's command table; SPCA2650 and SPCA2281 run
// their own serial-flash ports.
enum class Flash_Id_Method { Command_Table, Port_2650, Port_2281 };

// The flash-port kind: how the part is read and what it is driven as.
struct Flash_Port_Kind {
    Flash_Id_Method method;
    std::vector<Flash_Type_Rule> types;  // parts not listed are driven as MX
    bool pmc_loaded_as_mx;               // the ISP is given the MX set for a PMC flash
    int32_t refusal;                     // Set_Flash_type for a flash without a set
};

// One request of the frame-length query; `send_read_id` rows carry SF_ReadId.
struct Frame_Length_Row {
    uint8_t request;
    uint16_t selector;
    uint16_t length;
    uint32_t preset;
    bool send_read_id;
};

// Where Get_Flash_Length_Mes takes the frame length from.
struct Frame_Length_Source {
    bool clears_2501;     // written 0 before the frame-length query
    bool length_goes_on;  // a failed length request is logged and the next one still sent;
                          // the length is then always taken from the last request's word
    std::vector<Frame_Length_Row> length_rows;  // the answer of the last row is the frame length
};

#endif
