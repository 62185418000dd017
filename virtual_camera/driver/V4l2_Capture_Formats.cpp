// SPDX-License-Identifier: LicenseRef-zelkora
// Format negotiation on the capture node: formats, frame sizes and intervals, the input and
// the crop rectangles uvcvideo does not have.
#include "driver/V4l2_Capture.h"

#include <linux/videodev2.h>

#include <cstdio>
#include <cstring>

#include "driver/Call_Failure.h"

namespace vcam {

int V4l2_Capture::enum_fmt(Open_File&, void* arg) {
    auto* desc = static_cast<v4l2_fmtdesc*>(arg);
    if (!capture_type(desc->type) || desc->index >= format_count()) return fail(EINVAL);
    const Format_Row& row = format_rows()[desc->index];
    uint32_t index = desc->index, type = desc->type;
    memset(desc, 0, sizeof(*desc));
    desc->index = index;
    desc->type = type;
    desc->flags = row.flags;
    snprintf(reinterpret_cast<char*>(desc->description), sizeof(desc->description), "%s", row.description);
    desc->pixelformat = row.code;
    return 0;
}

int V4l2_Capture::g_fmt(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    fill_pix(format->fmt.pix, pixelformat_, width_, height_);
    return 0;
}

int V4l2_Capture::s_fmt(Open_File& file, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // uvcvideo refuses a new format while buffers exist: their size was made for the old one.
    if (!buffers_.empty()) return fail(EBUSY);
    adjust_pix(format->fmt.pix, sizes_);
    pixelformat_ = format->fmt.pix.pixelformat;
    width_ = format->fmt.pix.width;
    height_ = format->fmt.pix.height;
    return 0;
}

int V4l2_Capture::try_fmt(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    adjust_pix(format->fmt.pix, sizes_);
    return 0;
}

int V4l2_Capture::enum_framesizes(Open_File&, void* arg) {
    auto* size = static_cast<v4l2_frmsizeenum*>(arg);
    if (!format_row(size->pixel_format) || size->index >= sizes_.size()) return fail(EINVAL);
    uint32_t index = size->index, code = size->pixel_format;
    memset(size, 0, sizeof(*size));
    size->index = index;
    size->pixel_format = code;
    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size->discrete.width = sizes_[index].width;
    size->discrete.height = sizes_[index].height;
    return 0;
}

int V4l2_Capture::enum_frameintervals(Open_File&, void* arg) {
    auto* interval = static_cast<v4l2_frmivalenum*>(arg);
    bool known_size = false;
    for (const auto& size : sizes_)
        known_size |= size.width == interval->width && size.height == interval->height;
    if (!format_row(interval->pixel_format) || !known_size || interval->index != 0) return fail(EINVAL);
    interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    interval->discrete.numerator = 1;
    interval->discrete.denominator = fps_;
    memset(interval->reserved, 0, sizeof(interval->reserved));
    return 0;
}

int V4l2_Capture::g_parm(Open_File&, void* arg) {
    auto* parm = static_cast<v4l2_streamparm*>(arg);
    if (!capture_type(parm->type)) return fail(EINVAL);
    memset(&parm->parm, 0, sizeof(parm->parm));
    parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    parm->parm.capture.timeperframe.numerator = 1;
    parm->parm.capture.timeperframe.denominator = fps_;
    return 0;
}

int V4l2_Capture::s_parm(Open_File& file, void* arg) {
    if (!capture_type(static_cast<v4l2_streamparm*>(arg)->type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    if (streaming_) return fail(EBUSY);
    // The camera has one frame interval per size: any request gets that one.
    return g_parm(file, arg);
}

int V4l2_Capture::enum_input(Open_File&, void* arg) {
    auto* input = static_cast<v4l2_input*>(arg);
    if (input->index != 0) return fail(EINVAL);
    memset(input, 0, sizeof(*input));
    // uvcvideo gives the input terminal's name, which 6.1 makes "Input 1" (see Camera_Media.cpp).
    snprintf(reinterpret_cast<char*>(input->name), sizeof(input->name), "Input 1");
    input->type = V4L2_INPUT_TYPE_CAMERA;
    return 0;
}

int V4l2_Capture::g_input(Open_File&, void* arg) {
    *static_cast<int*>(arg) = 0;
    return 0;
}

int V4l2_Capture::s_input(Open_File& file, void* arg) {
    if (acquire(file) < 0) return -1;
    return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
}

// uvcvideo knows no cropping: the default and the bounds are the whole current frame, and
// there is no active rectangle to read or set.
int V4l2_Capture::g_selection(Open_File&, void* arg) {
    auto* selection = static_cast<v4l2_selection*>(arg);
    if (selection->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
    if (selection->target != V4L2_SEL_TGT_CROP_DEFAULT && selection->target != V4L2_SEL_TGT_CROP_BOUNDS)
        return fail(EINVAL);
    selection->r = {0, 0, width_, height_};
    memset(selection->reserved, 0, sizeof(selection->reserved));
    return 0;
}

// The core's answer from the selection: square pixels, the bounds and the default rectangle.
int V4l2_Capture::cropcap(Open_File& file, void* arg) {
    auto* cap = static_cast<v4l2_cropcap*>(arg);
    cap->pixelaspect = {1, 1};
    v4l2_selection selection{};
    selection.type =
        cap->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE ? uint32_t{V4L2_BUF_TYPE_VIDEO_CAPTURE} : cap->type;
    selection.target = V4L2_SEL_TGT_CROP_BOUNDS;
    if (g_selection(file, &selection) != 0) return -1;
    cap->bounds = selection.r;
    selection.target = V4L2_SEL_TGT_CROP_DEFAULT;
    if (g_selection(file, &selection) != 0) return -1;
    cap->defrect = selection.r;
    return 0;
}

int V4l2_Capture::g_crop(Open_File& file, void* arg) {
    // The core asks the selection for the active rectangle, which uvcvideo refuses.
    auto* crop = static_cast<v4l2_crop*>(arg);
    v4l2_selection selection{};
    selection.type = crop->type;
    selection.target = V4L2_SEL_TGT_CROP;
    return g_selection(file, &selection);
}

}  // namespace vcam
