// SPDX-License-Identifier: LicenseRef-zelkora
// A control a program maps onto an extension unit (UVCIOC_CTRL_MAP) and the unit control's range answers.
#pragma once

#include <linux/uvcvideo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

// `size` bits from `offset` of the unit's control `selector`, whose `length` bytes and
// GET_INFO the camera told.
struct Xu_Mapping {
    uint32_t id = 0;
    std::string name;
    uint8_t unit = 0, selector = 0, size = 0, offset = 0, info = 0;
    uint32_t v4l2_type = 0, data_type = 0;
    uint16_t length = 0;
    std::vector<uvc_menu_info> menu;
    // The mapped value in the control's bytes (sign-extended for signed data).
    int32_t get(const std::vector<uint8_t>& data) const;
    // Writes `value` into the mapped bits of the control's bytes, leaving the others.
    void set(int32_t value, std::vector<uint8_t>& data) const;
};

// An extension-unit control's GET_DEF, GET_MIN, GET_MAX and GET_RES answers, asked of the
// camera once, as uvcvideo caches them.
struct Xu_Range {
    std::vector<uint8_t> def, min, max, res;
};

}  // namespace vcam
