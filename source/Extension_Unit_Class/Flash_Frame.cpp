// SPDX-License-Identifier: LicenseRef-zelkora
// Single requests of the flash controls and the shared frame move.
#include "Flash_Frame.h"

#include "Extension_Unit/camera_controls.h"

namespace sel = zelkora::selector;

// Only the status leaves this method: the answer sits in the local request and is gone on return.
int32_t Flash_Frame_Requests::get_len(uint16_t selector, uint32_t preset) {
    Windows_UVC_xu_control request = zelkora::xu_get_len(selector, unit, preset);
    request.p_data = reinterpret_cast<uint8_t*>(&request.u_rev);
    return channel.EXT_UNIT_IO(&request);
}

int32_t Flash_Frame_Requests::set_address(uint16_t selector, uint32_t address) {
    // Shifting fixes the byte order whatever the host's: address 0x00012000 becomes 00 20 01 00.
    uint8_t bytes[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    Windows_UVC_xu_control request = zelkora::xu_set_cur(selector, unit, sizeof(bytes), address);
    request.p_data = bytes;
    return channel.EXT_UNIT_IO(&request);
}

int32_t Flash_Frame_Requests::set_data(uint16_t selector, uint8_t* data, uint16_t length) {
    Windows_UVC_xu_control request = zelkora::xu_set_cur(selector, unit, length);
    request.p_data = data;
    return channel.EXT_UNIT_IO(&request);
}

int32_t Flash_Frame_Requests::get_data(uint16_t selector, uint8_t* data, uint16_t length) {
    Windows_UVC_xu_control request = zelkora::xu_get_cur(selector, unit, length);
    request.p_data = data;
    return channel.EXT_UNIT_IO(&request);
}

int32_t Flash_Frame_Requests::move_frame(uint32_t address, uint8_t* data, uint16_t length, bool write,
                                         int32_t* first_status) {
    int32_t status = get_len(sel::kFrameAddress, 4);
    // Stored before the early return, so it is filled on failure too. If a later request fails it
    // holds 0 while the return value does not, which tells the two cases apart.
    if (first_status != nullptr) *first_status = status;
    if (status != 0) return status;
    if ((status = set_address(sel::kFrameAddress, address)) != 0) return status;
    // 1024 is only the query's preset; the transfer below moves `length` bytes, which is not
    // checked against it here.
    if ((status = get_len(sel::kFrameData, 1024)) != 0) return status;
    return write ? set_data(sel::kFrameData, data, length) : get_data(sel::kFrameData, data, length);
}
