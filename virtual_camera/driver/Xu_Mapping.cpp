// SPDX-License-Identifier: LicenseRef-zelkora
// The bits of an extension-unit control a mapped V4L2 control stands for.
#include "driver/Xu_Mapping.h"

namespace vcam {

int32_t Xu_Mapping::get(const std::vector<uint8_t>& data) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const unsigned bit = offset + i;
        // Bits past the end of the data read as 0. With offset 4 and size 8, the bytes A0 05 give
        // 0x5A.
        if (bit / 8 < data.size() && ((data[bit / 8] >> (bit % 8)) & 1)) value |= 1u << i;
    }
    // Fills the bits above the sign bit: an 8-bit 0xF0 becomes -16. Size 32 is left out because
    // shifting by 32 is undefined.
    if (data_type == UVC_CTRL_DATA_TYPE_SIGNED && size > 0 && size < 32 && (value & (1u << (size - 1))))
        value |= ~0u << size;
    return static_cast<int32_t>(value);
}

void Xu_Mapping::set(int32_t value, std::vector<uint8_t>& data) const {
    for (unsigned i = 0; i < size; ++i) {
        const unsigned bit = offset + i;
        // Later bits lie further on still, so none of them could fit either.
        if (bit / 8 >= data.size()) break;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((static_cast<uint32_t>(value) >> i) & 1)
            data[bit / 8] |= mask;
        else
            data[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

}  // namespace vcam
