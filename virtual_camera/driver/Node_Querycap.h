// SPDX-License-Identifier: LicenseRef-zelkora
// VIDIOC_QUERYCAP as the emulated uvcvideo answers it for a node.
#pragma once

namespace vcam {

struct Video_Node;

// `camera_has_metadata`: the node's camera has a metadata node too. 0, or -1 with errno set.
int node_querycap(const Video_Node& node, bool camera_has_metadata, void* arg);

}  // namespace vcam
