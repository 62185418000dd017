// SPDX-License-Identifier: LicenseRef-zelkora
// What uvcvideo's metadata node offers (V4L2_META_FMT_UVC) and the record it keeps of each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcam {

// One format, buffers of a fixed size.
constexpr uint32_t kMetaBufferSize = 10 * 1024;
constexpr const char* kMetaDescription = "UVC Payload Header Metadata";

// struct uvc_meta_buf of the video frame `sequence` stamped `stamp_ns`.
std::vector<uint8_t> metadata_record(uint64_t stamp_ns, uint32_t sequence);

}  // namespace vcam
