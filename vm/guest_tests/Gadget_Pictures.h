// SPDX-License-Identifier: LicenseRef-zelkora
// What a gadget camera sends: its distinct test pictures per size, and which of them a
// captured frame is.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Frame_Streamer.h"
#include "model/Frame_Source.h"

namespace zelkora_guest {

// The gadget's pictures for a setting, in the order it sends them.
inline std::vector<std::vector<uint8_t>> gadget_pictures(uint32_t width, uint32_t height) {
    vcam::Frame_Source source(zelkora_gadget::kJpegQuality);
    std::vector<std::vector<uint8_t>> pictures;
    for (uint64_t i = 0; i < zelkora_gadget::kDistinctFrames; ++i)
        pictures.push_back(source.render(vcam::Frame_Format::Mjpeg, width, height, i));
    return pictures;
}

// Index of the picture a frame is, or -1 when it is none of them (a frame cut or mixed).
inline int picture_of(const std::vector<std::vector<uint8_t>>& pictures, const uint8_t* data, size_t bytes) {
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].size() == bytes && memcmp(pictures[i].data(), data, bytes) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace zelkora_guest
