// SPDX-License-Identifier: LicenseRef-zelkora
// The host's class-specific requests to the gadget camera's control interface.
#pragma once

#include <cstdint>

#include "Uvc_Device.h"

namespace gadget_test {

constexpr uint8_t kClassIn = 0xA1, kClassOut = 0x21;

// `request` to control `selector` of unit or terminal `entity`.
inline zelkora_gadget::Setup_Packet control_request(uint8_t request_type, uint8_t request, uint8_t entity,
                                                    uint8_t selector, uint16_t length) {
    zelkora_gadget::Setup_Packet s;
    s.request_type = request_type;
    s.request = request;
    s.value = static_cast<uint16_t>(selector << 8);
    s.index = static_cast<uint16_t>(entity << 8 | zelkora_gadget::kControlInterface);
    s.length = length;
    return s;
}

}  // namespace gadget_test
