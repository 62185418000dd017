// SPDX-License-Identifier: LicenseRef-zelkora
// The emulated uvcvideo's rules for one extension-unit request (UVCIOC_CTRL_QUERY) on a camera's bus.
#pragma once

struct uvc_xu_control_query;

namespace vcam {

class Camera_Model;
class Fault_Injector;
class Request_Log;
struct Video_Node;

// The program's request, or one the driver makes for a control mapped onto an extension unit,
// through `node` to `camera` (the node's camera model, null for a node of no camera). Logged
// whatever its outcome: 0, or -1 with errno set.
int carry_xu_request(const Video_Node& node, Camera_Model* camera, uvc_xu_control_query* query,
                     Fault_Injector& faults, Request_Log& log);

}  // namespace vcam
