// SPDX-License-Identifier: LicenseRef-zelkora
// The metadata node (uvcvideo since Linux 4.16): its one format and the records of the capture
// node's frames it delivers.
#include "driver/V4l2_Capture.h"

#include <linux/videodev2.h>

#include <cstdio>
#include <cstring>

#include "driver/Call_Failure.h"
#include "driver/Metadata_Format.h"

namespace vcam {

int V4l2_Capture::enum_fmt_meta(Open_File&, void* arg) {
    auto* desc = static_cast<v4l2_fmtdesc*>(arg);
    if (!queue_type(desc->type) || desc->index != 0) return fail(EINVAL);
    uint32_t type = desc->type;
    memset(desc, 0, sizeof(*desc));
    desc->type = type;
    desc->pixelformat = V4L2_META_FMT_UVC;
    snprintf(reinterpret_cast<char*>(desc->description), sizeof(desc->description), "%s", kMetaDescription);
    return 0;
}

int V4l2_Capture::g_fmt_meta(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!queue_type(format->type)) return fail(EINVAL);
    memset(&format->fmt.meta, 0, sizeof(format->fmt.meta));
    format->fmt.meta.dataformat = V4L2_META_FMT_UVC;
    format->fmt.meta.buffersize = kMetaBufferSize;
    return 0;
}

int V4l2_Capture::try_fmt_meta(Open_File& file, void* arg) {
    // There is one format, whatever is asked for.
    return g_fmt_meta(file, arg);
}

int V4l2_Capture::s_fmt_meta(Open_File& file, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!queue_type(format->type)) return fail(EINVAL);
    if (busy_for(file) || !buffers_.empty()) return fail(EBUSY);
    return g_fmt_meta(file, arg);
}

void V4l2_Capture::record_frame(uint64_t stamp_ns, uint32_t sequence, bool error) {
    if (!streaming_ || queued_.empty()) return;
    const uint32_t index = queued_.front();
    queued_.pop_front();
    Buffer& b = buffers_[index];
    const bool written = deliver(b, metadata_record(stamp_ns, sequence));
    b.error = error || !written;
    // As the video buffer it came with.
    b.sequence = sequence;
    b.timestamp_ns = stamp_ns;
    done_.push_back(index);
    arm_readiness();
}

}  // namespace vcam
