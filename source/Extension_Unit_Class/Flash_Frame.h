// SPDX-License-Identifier: LicenseRef-zelkora
// The flash controls' single requests on one channel, and the frame move the flash pieces and
// the download share: an address latched on 0x0E, then its bytes on 0x0F.
#ifndef ZELKORA_FLASH_FRAME_H
#define ZELKORA_FLASH_FRAME_H

#include <cstdint>

#include "Extension_Unit/ext_unit.h"

struct Flash_Frame_Requests {
    ExtUnit& channel;
    uint16_t unit;

    // The answer is read into the request's own word and not compared.
    int32_t get_len(uint16_t selector, uint32_t preset);
    // The four address bytes, little-endian.
    int32_t set_address(uint16_t selector, uint32_t address);
    int32_t set_data(uint16_t selector, uint8_t* data, uint16_t length);
    int32_t get_data(uint16_t selector, uint8_t* data, uint16_t length);

    // One frame written or read: its address on 0x0E, then its `length` bytes on 0x0F. Stops at
    // the first failing request and returns its status, so that data never moves at an address
    // that was not latched. `first_status`, when given, receives the first request's status.
    int32_t move_frame(uint32_t address, uint8_t* data, uint16_t length, bool write,
                       int32_t* first_status = nullptr);
};

#endif
