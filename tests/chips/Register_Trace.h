// SPDX-License-Identifier: LicenseRef-zelkora
// Turns the request log back into ISP register accesses, to compare port frames with tables.
#pragma once

#include <linux/usb/video.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "model/Request_Log.h"

namespace chips_test {

struct Access {
    bool write;
    uint16_t addr;
    uint8_t value;  // written; 0 for reads
    bool operator==(const Access& o) const { return write == o.write && addr == o.addr && value == o.value; }
};

inline void PrintTo(const Access& a, std::ostream* os) {
    char text[32];
    snprintf(text, sizeof text, a.write ? "W %04X <- %02X" : "R %04X", a.addr, a.value);
    *os << text;
}

inline Access W(uint16_t addr, uint8_t value) { return {true, addr, value}; }
inline Access R(uint16_t addr) { return {false, addr, 0}; }

// Every four requests on selectors 2/3 are one access: GET_LEN 2, SET_CUR 2 (address),
// GET_LEN 3, GET_CUR or SET_CUR 3. Requests on other selectors are skipped.
inline std::vector<Access> isp_accesses(const std::vector<vcam::Event>& events) {
    std::vector<Access> out;
    uint16_t addr = 0;
    for (const auto& e : events) {
        if (e.selector == 2 && e.query == UVC_SET_CUR && e.data.size() == 2)
            addr = static_cast<uint16_t>(e.data[0] | e.data[1] << 8);
        if (e.selector != 3) continue;
        if (e.query == UVC_SET_CUR) out.push_back({true, addr, e.data.empty() ? uint8_t{0} : e.data[0]});
        if (e.query == UVC_GET_CUR) out.push_back({false, addr, 0});
    }
    return out;
}

}  // namespace chips_test
