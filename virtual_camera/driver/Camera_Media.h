// SPDX-License-Identifier: LicenseRef-zelkora
// The media graph uvcvideo registers for a camera, described from its nodes and USB identity.
#pragma once

#include "driver/Media_Device.h"

namespace vcam {

class Camera_Model;
struct Video_Node;

// `video`: the camera's capture node; `metadata`: its metadata node (null in the one-node layout).
Media_Description describe_camera_media(const Camera_Model& camera, const Video_Node& video,
                                        const Video_Node* metadata);

}  // namespace vcam
