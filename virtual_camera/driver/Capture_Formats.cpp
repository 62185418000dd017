// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's format table and uvcvideo's choice of the nearest frame size.
#include "driver/Capture_Formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vcam {

namespace {

const Format_Row kFormats[] = {
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", V4L2_FMT_FLAG_COMPRESSED, Frame_Format::Mjpeg},
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 0, Frame_Format::Yuyv},
};

const Capture_Size kDefaultSizes[] = {
    {640, 480}, {928, 400}, {1280, 720}, {1920, 1080}, {320, 240},
};

}  // namespace

const Format_Row* format_rows() { return kFormats; }

size_t format_count() { return std::size(kFormats); }

const Format_Row* format_row(uint32_t code) {
    for (const auto& row : kFormats)
        if (row.code == code) return &row;
    return nullptr;
}

std::vector<Capture_Size> default_sizes() { return {std::begin(kDefaultSizes), std::end(kDefaultSizes)}; }

uint32_t image_size(uint32_t, uint32_t width, uint32_t height) {
    // YUYV is two bytes a pixel; an MJPEG frame never needs more than that either.
    return width * height * 2;
}

void fill_pix(v4l2_pix_format& pix, uint32_t code, uint32_t width, uint32_t height) {
    memset(&pix, 0, sizeof(pix));
    pix.width = width;
    pix.height = height;
    pix.pixelformat = code;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = code == V4L2_PIX_FMT_YUYV ? width * 2 : 0;  // none for compressed formats
    pix.sizeimage = image_size(code, width, height);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

void adjust_pix(v4l2_pix_format& pix, const std::vector<Capture_Size>& sizes) {
    uint32_t code = format_row(pix.pixelformat) ? pix.pixelformat : kFormats[0].code;
    // The nearest frame size as uvcvideo measures it: the area the two rectangles do not share.
    const Capture_Size* best = &sizes.front();
    uint64_t best_distance = UINT64_MAX;
    for (const auto& size : sizes) {
        uint64_t w = pix.width, h = pix.height;
        uint64_t common = std::min<uint64_t>(w, size.width) * std::min<uint64_t>(h, size.height);
        uint64_t distance = w * h + static_cast<uint64_t>(size.width) * size.height - 2 * common;
        if (distance < best_distance) {
            best_distance = distance;
            best = &size;
        }
    }
    fill_pix(pix, code, best->width, best->height);
}

bool capture_type(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

}  // namespace vcam
