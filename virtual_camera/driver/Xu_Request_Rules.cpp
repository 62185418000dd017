// SPDX-License-Identifier: LicenseRef-zelkora
// The emulated uvcvideo's checks of an extension-unit request and the transfer to the camera.
#include "driver/Xu_Request_Rules.h"

#include <cerrno>
#include <cstring>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include "driver/User_Memory.h"
#include "driver/Video_Node.h"
#include "model/Camera_Model.h"
#include "model/Faults.h"
#include "model/Request_Log.h"

namespace vcam {

int carry_xu_request(const Video_Node& n, Camera_Model* camera, uvc_xu_control_query* q,
                     Fault_Injector& faults, Request_Log& log) {
    Event e{Event_Kind::Xu_Query};
    e.camera = n.camera;
    e.unit = q->unit;
    e.selector = q->selector;
    e.query = q->query;
    e.size = q->size;
    auto finish = [&](int error) {
        e.error = error;
        log.add(e);
        if (error == 0) return 0;
        errno = error;
        return -1;
    };
    if (n.kind != Node_Kind::Camera) return finish(n.kind == Node_Kind::No_Querycap ? ENOTTY : ENOENT);
    Camera_Model& m = *camera;
    // The driver's rules: an unknown unit or control is ENOENT, a size that does not match
    // the query's length ENOBUFS, a bad buffer EFAULT, an unsupported request EBADRQC.
    if (!m.has_unit(q->unit)) return finish(ENOENT);
    Xu_Control* c = m.control(q->unit, q->selector);
    if (c == nullptr) return finish(ENOENT);
    uint16_t size = 0;
    switch (q->query) {
        case UVC_GET_LEN:
            size = 2;
            break;
        case UVC_GET_INFO:
            size = 1;
            break;
        case UVC_GET_CUR:
        case UVC_SET_CUR:
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_RES:
        case UVC_GET_DEF:
            size = c->length;
            break;
        default:
            return finish(EINVAL);
    }
    if (size != q->size) return finish(ENOBUFS);
    if (q->query == UVC_SET_CUR && !c->set) return finish(EBADRQC);
    if (q->query == UVC_GET_CUR && !c->get) return finish(EBADRQC);
    if (!user_memory_ok(q->data, size, q->query != UVC_SET_CUR)) return finish(EFAULT);
    if (q->query == UVC_SET_CUR) e.data.assign(q->data, q->data + size);
    // The USB transfer: this is where a camera can fail (injected faults).
    if (int error = faults.check(n.camera, q->unit, q->selector, q->query)) return finish(error);
    int error = 0;
    switch (q->query) {
        case UVC_GET_LEN:
            q->data[0] = c->length & 0xFF;
            q->data[1] = c->length >> 8;
            break;
        case UVC_GET_INFO:
            q->data[0] = (c->get ? UVC_CONTROL_CAP_GET : 0) | (c->set ? UVC_CONTROL_CAP_SET : 0);
            break;
        case UVC_GET_CUR:
            error = c->get(q->data, size);
            break;
        case UVC_SET_CUR:
            error = c->set(q->data, size);
            break;
        default:
            memset(q->data, 0, size);
            break;
    }
    if (q->query != UVC_SET_CUR && error == 0) e.data.assign(q->data, q->data + size);
    return finish(error);
}

}  // namespace vcam
