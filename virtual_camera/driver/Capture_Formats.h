// SPDX-License-Identifier: LicenseRef-zelkora
// The image formats and frame sizes of the capture node, and the format uvcvideo picks for a request.
#pragma once

#include <cstdint>
#include <vector>

#include "model/Frame_Source.h"

struct v4l2_pix_format;

namespace vcam {

struct Format_Row {
    uint32_t code;
    const char* description;
    uint32_t flags;
    Frame_Format frame;
};

struct Capture_Size {
    uint32_t width, height;
};

// The formats the camera offers, in the order ENUM_FMT lists them.
const Format_Row* format_rows();
size_t format_count();
// Null for a pixel code the camera does not offer.
const Format_Row* format_row(uint32_t code);
// The frame sizes a camera offers unless its scenario names others; the first is the default.
std::vector<Capture_Size> default_sizes();

// The bytes a frame of the format needs at most.
uint32_t image_size(uint32_t code, uint32_t width, uint32_t height);
void fill_pix(v4l2_pix_format& pix, uint32_t code, uint32_t width, uint32_t height);
// The format the driver would set for a request: the nearest of `sizes`, a known pixel code.
void adjust_pix(v4l2_pix_format& pix, const std::vector<Capture_Size>& sizes);

bool capture_type(uint32_t type);

}  // namespace vcam
