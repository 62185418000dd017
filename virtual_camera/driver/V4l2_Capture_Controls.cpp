// The capture node's controls as uvcvideo maps them from the processing unit: query, get,
// set and try, singly and as extended controls, with the V4L2 core's checks before them.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/User_Memory.h"
#include "driver/V4l2_Capture.h"
#include "model/Camera_Model.h"
#include "model/Standard_Controls.h"

namespace vcam {

namespace {

int fail(int error) {
    errno = error;
    return -1;
}

constexpr uint32_t kMaxControls = 1024;  // V4L2_CID_MAX_CTRLS

// The control for a queryctrl id: the next one above it with V4L2_CTRL_FLAG_NEXT_CTRL.
const Standard_Control* find_control(uint32_t id) {
    const bool next = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    id &= V4L2_CTRL_ID_MASK;
    for (const auto& control : standard_controls()) {
        if (next ? control.v4l2_id > id : control.v4l2_id == id) return &control;
    }
    return nullptr;
}

// The control class uvcvideo reports before the first control of it: every processing-unit
// control is a user control.
constexpr uint32_t kUserClass = V4L2_CID_USER_CLASS;

// The class for a queryctrl id, if one comes before `found_id` (the next control's id).
bool find_class(uint32_t id, uint32_t found_id) {
    const bool next = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    id &= V4L2_CTRL_ID_MASK;
    return next ? kUserClass > id && kUserClass < found_id : kUserClass == id;
}

// uvcvideo's rounding to the step and clamping to the range.
int32_t adjusted(const Standard_Control& c, int32_t value) {
    const uint32_t steps = (static_cast<uint32_t>(value - c.minimum) + c.resolution / 2) / c.resolution;
    int32_t v = static_cast<int32_t>(c.minimum + steps * static_cast<uint32_t>(c.resolution));
    if (c.signed_data) return v < c.minimum ? c.minimum : v > c.maximum ? c.maximum : v;
    const uint32_t u = static_cast<uint32_t>(v);
    return u < static_cast<uint32_t>(c.minimum)   ? c.minimum
           : u > static_cast<uint32_t>(c.maximum) ? c.maximum
                                                  : v;
}

// The V4L2 core's check of an extended request before the driver sees it.
bool core_accepts(v4l2_ext_controls& c, unsigned long ioctl) {
    c.reserved[0] = 0;
    for (uint32_t i = 0; i < c.count; ++i) c.controls[i].reserved2[0] = 0;
    switch (c.which) {
        case V4L2_CTRL_WHICH_DEF_VAL:
            if (ioctl == VIDIOC_S_EXT_CTRLS || ioctl == VIDIOC_TRY_EXT_CTRLS) {
                c.error_idx = c.count;
                return false;
            }
            return true;
        case V4L2_CTRL_WHICH_CUR_VAL:
            return true;
        case V4L2_CTRL_WHICH_REQUEST_VAL:
            c.error_idx = c.count;
            return false;
        default:
            break;
    }
    for (uint32_t i = 0; i < c.count; ++i) {
        if (V4L2_CTRL_ID2WHICH(c.controls[i].id) != c.which) {
            c.error_idx = ioctl == VIDIOC_TRY_EXT_CTRLS ? i : c.count;
            return false;
        }
    }
    return true;
}

}  // namespace

void V4l2_Capture::fill_queryctrl(const Standard_Control& c, v4l2_queryctrl& q) const {
    memset(&q, 0, sizeof(q));
    q.id = c.v4l2_id;
    q.type = V4L2_CTRL_TYPE_INTEGER;
    snprintf(reinterpret_cast<char*>(q.name), sizeof(q.name), "%s", c.name);
    q.minimum = c.minimum;
    q.maximum = c.maximum;
    q.step = c.resolution;
    q.default_value = c.default_value;
}

int V4l2_Capture::queryctrl(Open_File&, void* arg) {
    auto* q = static_cast<v4l2_queryctrl*>(arg);
    if (model_ == nullptr) return fail(EINVAL);
    const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    const Standard_Control* c = find_control(q->id);
    if (find_class(q->id, next && c ? c->v4l2_id : 0)) {
        memset(q, 0, sizeof(*q));
        q->id = kUserClass;
        snprintf(reinterpret_cast<char*>(q->name), sizeof(q->name), "User Controls");
        q->type = V4L2_CTRL_TYPE_CTRL_CLASS;
        q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
        return 0;
    }
    if (c == nullptr) return fail(EINVAL);
    fill_queryctrl(*c, *q);
    return 0;
}

int V4l2_Capture::query_ext_ctrl(Open_File& file, void* arg) {
    auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
    // uvcvideo answers it from its queryctrl.
    v4l2_queryctrl plain{};
    plain.id = q->id;
    if (queryctrl(file, &plain) != 0) return -1;
    memset(q, 0, sizeof(*q));
    q->id = plain.id;
    q->type = plain.type;
    memcpy(q->name, plain.name, sizeof(q->name));
    q->minimum = plain.minimum;
    q->maximum = plain.maximum;
    q->step = static_cast<uint64_t>(plain.step);
    q->default_value = plain.default_value;
    q->flags = plain.flags;
    q->elem_size = 4;
    q->elems = 1;
    return 0;
}

int V4l2_Capture::querymenu(Open_File&, void*) {
    return fail(EINVAL);  // no menu controls
}

int V4l2_Capture::g_ctrl(Open_File& file, void* arg) {
    auto* ctrl = static_cast<v4l2_control*>(arg);
    v4l2_ext_control one{};
    one.id = ctrl->id;
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_ID2WHICH(ctrl->id);
    request.count = 1;
    request.controls = &one;
    if (!core_accepts(request, VIDIOC_G_CTRL)) return fail(EINVAL);
    if (ext_ctrls(file, request, VIDIOC_G_EXT_CTRLS) != 0) return -1;
    ctrl->value = one.value;
    return 0;
}

int V4l2_Capture::s_ctrl(Open_File& file, void* arg) {
    auto* ctrl = static_cast<v4l2_control*>(arg);
    v4l2_ext_control one{};
    one.id = ctrl->id;
    one.value = ctrl->value;
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_ID2WHICH(ctrl->id);
    request.count = 1;
    request.controls = &one;
    if (!core_accepts(request, VIDIOC_S_CTRL)) return fail(EINVAL);
    if (ext_ctrls(file, request, VIDIOC_S_EXT_CTRLS) != 0) return -1;
    ctrl->value = one.value;
    return 0;
}

int V4l2_Capture::g_ext_ctrls(Open_File& file, void* arg) { return checked_ext_ctrls(file, arg, VIDIOC_G_EXT_CTRLS); }
int V4l2_Capture::s_ext_ctrls(Open_File& file, void* arg) { return checked_ext_ctrls(file, arg, VIDIOC_S_EXT_CTRLS); }
int V4l2_Capture::try_ext_ctrls(Open_File& file, void* arg) {
    return checked_ext_ctrls(file, arg, VIDIOC_TRY_EXT_CTRLS);
}

int V4l2_Capture::checked_ext_ctrls(Open_File& file, void* arg, unsigned long ioctl) {
    auto* request = static_cast<v4l2_ext_controls*>(arg);
    // The core copies the array in and out before and after the driver.
    if (request->count > kMaxControls) return fail(EINVAL);
    if (request->count > 0 &&
        !user_memory_ok(request->controls, sizeof(v4l2_ext_control) * request->count, true))
        return fail(EFAULT);
    request->error_idx = request->count;
    if (!core_accepts(*request, ioctl)) return fail(EINVAL);
    return ext_ctrls(file, *request, ioctl);
}

// uvcvideo's handlers: every control is checked first (error_idx then points past the
// request, or at the control for TRY), then read or set in order.
int V4l2_Capture::ext_ctrls(Open_File& file, v4l2_ext_controls& request, unsigned long ioctl) {
    uint32_t i = 0;
    int error = 0;
    for (; i < request.count; ++i) {
        if (model_ != nullptr && request.controls[i].id == kUserClass) {
            error = EACCES;  // a class is no control to read or set
            break;
        }
        if (model_ == nullptr || standard_control_by_id(request.controls[i].id) == nullptr) {
            error = EINVAL;
            break;
        }
    }
    request.error_idx = ioctl == VIDIOC_TRY_EXT_CTRLS ? i : request.count;
    if (error != 0) return fail(error);
    for (i = 0; i < request.count; ++i) {
        v4l2_ext_control& ctrl = request.controls[i];
        const Standard_Control& c = *standard_control_by_id(ctrl.id);
        if (ioctl == VIDIOC_G_EXT_CTRLS) {
            ctrl.value = request.which == V4L2_CTRL_WHICH_DEF_VAL ? c.default_value
                                                                  : standard_value(*model_, c.selector);
        } else {
            ctrl.value = adjusted(c, ctrl.value);
        }
    }
    if (ioctl == VIDIOC_S_EXT_CTRLS) {
        for (i = 0; i < request.count; ++i) {
            const Standard_Control& c = *standard_control_by_id(request.controls[i].id);
            set_standard_value(*model_, c.selector, static_cast<int16_t>(request.controls[i].value));
        }
        for (i = 0; i < request.count; ++i)
            raise_control_events(file, *standard_control_by_id(request.controls[i].id), request.controls[i].value);
    }
    request.error_idx = 0;
    return 0;
}

}  // namespace vcam
