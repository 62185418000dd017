// SPDX-License-Identifier: LicenseRef-zelkora
// The emulated uvcvideo capture device: its making, its request table and the files open on it.
#include "driver/V4l2_Capture.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

#include "driver/Call_Failure.h"
#include "driver/User_Memory.h"

namespace vcam {

V4l2_Capture::V4l2_Capture(const nlohmann::json& config, Role role)
    : role_(role), pixelformat_(V4L2_PIX_FMT_MJPEG), width_(0), height_(0) {
    if (config.contains("fps") && config["fps"].is_number_integer() && config["fps"].get<int64_t>() > 0 &&
        config["fps"].get<int64_t>() <= 1000)
        fps_ = config["fps"].get<uint32_t>();
    if (config.contains("sizes")) {
        for (const auto& size : config["sizes"])
            if (size.is_array() && size.size() == 2 && size[0].get<uint32_t>() > 0 &&
                size[1].get<uint32_t>() > 0)
                sizes_.push_back({size[0].get<uint32_t>(), size[1].get<uint32_t>()});
    }
    if (sizes_.empty()) sizes_ = default_sizes();
    width_ = sizes_.front().width;
    height_ = sizes_.front().height;
}

V4l2_Capture::~V4l2_Capture() { free_buffers(); }

bool V4l2_Capture::queue_type(uint32_t type) const { return type == buffer_type(); }

uint32_t V4l2_Capture::buffer_type() const {
    return role_ == Role::Metadata ? V4L2_BUF_TYPE_META_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

const std::vector<V4l2_Capture::Handler_Row>& V4l2_Capture::handlers() const {
    // The metadata node answers formats and buffers only: no inputs, rates or frame sizes.
    // The rows marked true are refused to a file below the highest priority of the camera,
    // as the V4L2 core refuses them.
    static const std::vector<Handler_Row> metadata_rows = {
        {VIDIOC_G_PRIORITY, &V4l2_Capture::g_priority},
        {VIDIOC_S_PRIORITY, &V4l2_Capture::s_priority, true},
        {VIDIOC_ENUM_FMT, &V4l2_Capture::enum_fmt_meta},
        {VIDIOC_G_FMT, &V4l2_Capture::g_fmt_meta},
        {VIDIOC_S_FMT, &V4l2_Capture::s_fmt_meta, true},
        {VIDIOC_TRY_FMT, &V4l2_Capture::try_fmt_meta},
        {VIDIOC_REQBUFS, &V4l2_Capture::reqbufs, true},
        {VIDIOC_CREATE_BUFS, &V4l2_Capture::create_bufs, true},
        {VIDIOC_QUERYBUF, &V4l2_Capture::querybuf},
        {VIDIOC_QBUF, nullptr, false, &V4l2_Capture::qbuf},
        {VIDIOC_DQBUF, &V4l2_Capture::dqbuf},
        // No VIDIOC_EXPBUF: uvcvideo's metadata node has no handler for it (ENOTTY).
        {VIDIOC_STREAMON, &V4l2_Capture::streamon, true},
        {VIDIOC_STREAMOFF, &V4l2_Capture::streamoff, true},
    };
    if (role_ == Role::Metadata) return metadata_rows;
    static const std::vector<Handler_Row> rows = {
        {VIDIOC_G_PRIORITY, &V4l2_Capture::g_priority},
        {VIDIOC_S_PRIORITY, &V4l2_Capture::s_priority, true},
        {VIDIOC_ENUM_FMT, &V4l2_Capture::enum_fmt},
        {VIDIOC_G_FMT, &V4l2_Capture::g_fmt},
        {VIDIOC_S_FMT, &V4l2_Capture::s_fmt, true},
        {VIDIOC_TRY_FMT, &V4l2_Capture::try_fmt},
        {VIDIOC_ENUM_FRAMESIZES, &V4l2_Capture::enum_framesizes},
        {VIDIOC_ENUM_FRAMEINTERVALS, &V4l2_Capture::enum_frameintervals},
        {VIDIOC_G_PARM, &V4l2_Capture::g_parm},
        {VIDIOC_S_PARM, &V4l2_Capture::s_parm, true},
        {VIDIOC_ENUMINPUT, &V4l2_Capture::enum_input},
        {VIDIOC_G_INPUT, &V4l2_Capture::g_input},
        {VIDIOC_S_INPUT, &V4l2_Capture::s_input, true},
        {VIDIOC_G_SELECTION, &V4l2_Capture::g_selection},
        {UVCIOC_CTRL_MAP, &V4l2_Capture::ctrl_map},
        {VIDIOC_CROPCAP, &V4l2_Capture::cropcap},
        {VIDIOC_G_CROP, &V4l2_Capture::g_crop},
        {VIDIOC_REQBUFS, &V4l2_Capture::reqbufs, true},
        {VIDIOC_CREATE_BUFS, &V4l2_Capture::create_bufs, true},
        {VIDIOC_QUERYBUF, &V4l2_Capture::querybuf},
        {VIDIOC_QBUF, nullptr, false, &V4l2_Capture::qbuf},
        {VIDIOC_DQBUF, &V4l2_Capture::dqbuf},
        {VIDIOC_EXPBUF, &V4l2_Capture::expbuf},
        {VIDIOC_STREAMON, &V4l2_Capture::streamon, true},
        {VIDIOC_STREAMOFF, &V4l2_Capture::streamoff, true},
        {VIDIOC_QUERYCTRL, &V4l2_Capture::queryctrl},
        {VIDIOC_QUERY_EXT_CTRL, &V4l2_Capture::query_ext_ctrl},
        {VIDIOC_QUERYMENU, &V4l2_Capture::querymenu},
        {VIDIOC_G_CTRL, &V4l2_Capture::g_ctrl},
        {VIDIOC_S_CTRL, &V4l2_Capture::s_ctrl, true},
        {VIDIOC_G_EXT_CTRLS, &V4l2_Capture::g_ext_ctrls},
        {VIDIOC_S_EXT_CTRLS, &V4l2_Capture::s_ext_ctrls, true},
        {VIDIOC_TRY_EXT_CTRLS, &V4l2_Capture::try_ext_ctrls},
        {VIDIOC_SUBSCRIBE_EVENT, &V4l2_Capture::subscribe_event},
        {VIDIOC_UNSUBSCRIBE_EVENT, &V4l2_Capture::unsubscribe_event},
        {VIDIOC_DQEVENT, &V4l2_Capture::dqevent},
    };
    return rows;
}

int V4l2_Capture::ioctl(Open_File& file, unsigned long request, void* arg, const Caller_Context& caller) {
    for (const auto& row : handlers()) {
        if (row.request != request) continue;
        // The ioctl's own size and direction say what the kernel would copy in and out.
        size_t size = _IOC_SIZE(request);
        unsigned direction = _IOC_DIR(request);
        if (direction != _IOC_NONE && !user_memory_ok(arg, size, (direction & _IOC_READ) != 0))
            return fail(EFAULT);
        if (row.needs_priority && file.priority < priorities_->highest()) return fail(EBUSY);
        advance();
        int result =
            row.handle ? (this->*row.handle)(file, arg) : (this->*row.handle_for_caller)(file, arg, caller);
        int error = errno;
        arm_readiness();
        errno = error;
        return result;
    }
    return fail(ENOTTY);
}

void V4l2_Capture::on_open(Open_File& file) {
    files_.push_back(&file);
    priorities_->open(file);
}

void V4l2_Capture::on_close(Open_File& file) {
    files_.erase(std::remove(files_.begin(), files_.end(), &file), files_.end());
    priorities_->close(file);
    if (owner_ != &file) return;
    stop_stream();
    free_buffers();
    owner_ = nullptr;
}

void V4l2_Capture::disconnect() {
    disconnected_ = true;
    stop_stream();
    free_buffers();  // client mappings keep their pages
    owner_ = nullptr;
}

}  // namespace vcam
