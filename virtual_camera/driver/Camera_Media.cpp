// SPDX-License-Identifier: LicenseRef-zelkora
// A camera's media controller description: device information and its entity chain.
#include "driver/Camera_Media.h"

#include <cstdlib>

#include <linux/media.h>

#include "driver/Node_Table.h"
#include "driver/Video_Node.h"
#include "model/Camera_Model.h"

namespace vcam {

Media_Description describe_camera_media(const Camera_Model& model, const Video_Node& n,
                                        const Video_Node* meta) {
    Media_Description d;
    d.model = n.card;
    d.serial = model.usb.serial;
    d.bus_info = n.bus_info;
    d.hw_revision = static_cast<uint32_t>(strtoul(model.usb.bcd.c_str(), nullptr, 16));
    d.video_minor = static_cast<unsigned>(node_number(n.path));
    d.has_metadata = meta != nullptr;
    d.metadata_minor = meta ? static_cast<unsigned>(node_number(meta->path)) : 0;
    // The entities of the camera's control interface, as its descriptors chain them. uvcvideo 6.1
    // names the camera terminal "Camera 1" and then, for want of an else, "Input 1" over it: the
    // name the real driver gives (vm/results/media-ctl-uvcvideo.txt).
    d.chain = {{"Input 1", MEDIA_ENT_F_CAM_SENSOR},
               {"Processing 2", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER},
               {"Extension 3", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER},
               {"Extension 4", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER}};
    return d;
}

}  // namespace vcam
