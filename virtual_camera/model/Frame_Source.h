// SPDX-License-Identifier: LicenseRef-zelkora
// The camera's video frames: a test pattern (moving colour bars and the frame number) that
// differs from frame to frame, as JPEG images or packed YUYV. Knows nothing of V4L2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcam {

enum class Frame_Format { Mjpeg, Yuyv };

class Frame_Source {
public:
    explicit Frame_Source(int jpeg_quality = 85) : quality_(jpeg_quality) {}

    // Frame number `sequence` at width x height. An MJPEG frame is one complete JPEG image;
    // a YUYV frame is width * height * 2 bytes. Empty when the frame cannot be made.
    std::vector<uint8_t> render(Frame_Format format, uint32_t width, uint32_t height, uint64_t sequence);

    // The RGB picture of frame `sequence` (3 bytes a pixel, rows top to bottom).
    static std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint64_t sequence);

private:
    int quality_;
};

}  // namespace vcam
