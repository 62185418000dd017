// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's controls as uvcvideo maps them from the camera terminal and the processing
// unit: query, menus, get, set and try, singly and as extended controls, with the V4L2 core's
// checks before them.
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/Call_Failure.h"
#include "driver/User_Memory.h"
#include "driver/V4l2_Capture.h"
#include "model/Camera_Model.h"
#include "model/Standard_Controls.h"
#include "model/Usb_Descriptors.h"

namespace vcam {

namespace {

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

// The control classes uvcvideo knows, each reported before the first control of it when the
// camera has one.
const struct {
    uint32_t id;
    const char* name;
} kClasses[] = {
    {V4L2_CID_CAMERA_CLASS, "Camera Controls"},
    {V4L2_CID_USER_CLASS, "User Controls"},
};

bool class_present(uint32_t class_id) {
    for (const auto& control : standard_controls())
        if ((V4L2_CTRL_ID2WHICH(control.v4l2_id) | 1) == class_id) return true;
    return false;
}

// The class for a queryctrl id: the one asked for, or with V4L2_CTRL_FLAG_NEXT_CTRL the lowest
// one above the id that comes before `found_id` (the next control's id).
const char* find_class(uint32_t id, uint32_t found_id, uint32_t* class_id) {
    const bool next = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    id &= V4L2_CTRL_ID_MASK;
    const char* found = nullptr;
    for (const auto& c : kClasses) {
        if (!class_present(c.id)) continue;
        const bool match =
            next ? c.id > id && c.id < found_id && (found == nullptr || c.id < *class_id) : c.id == id;
        if (match) {
            found = c.name;
            *class_id = c.id;
        }
    }
    return found;
}

bool is_menu(const Standard_Control& c) { return !c.menu.empty(); }

// The V4L2 value of a UVC value: a menu's index, the value itself otherwise.
int32_t v4l2_value(const Standard_Control& c, int32_t uvc) {
    for (size_t i = 0; i < c.menu.size(); ++i)
        if (c.menu[i].uvc_value == uvc) return static_cast<int32_t>(i);
    return uvc;
}

int32_t default_v4l2_value(const Standard_Control& c) {
    return (c.requests & kAnswersDef) ? v4l2_value(c, c.default_value) : 0;
}

// Whether the user may set the control now: its master is at the manual value, in this request
// (its last mention there) or else in the camera.
bool accessible(const Camera_Model& model, const Standard_Control& c, const v4l2_ext_controls& request) {
    if (c.master_id == 0 || standard_control_by_id(c.master_id) == nullptr) return true;
    for (uint32_t i = request.count; i-- > 0;)
        if (request.controls[i].id == c.master_id) return request.controls[i].value == c.master_manual;
    return !standard_control_automatic(model, c);
}

// uvcvideo's adjustment of a value to set: integers rounded to the step and clamped to the
// range, booleans clamped; a menu index must name an entry the camera offers. Returns 0 or
// the errno, and the UVC value to write.
int adjusted(const Standard_Control& c, int32_t& value, int32_t& uvc) {
    switch (c.type) {
        case Control_Type::Boolean:
            value = value < 0 ? 0 : value > 1 ? 1 : value;
            uvc = value;
            return 0;
        case Control_Type::Enum:
        case Control_Type::Bitmask:
            if (value < 0 || static_cast<size_t>(value) >= c.menu.size()) return ERANGE;
            uvc = c.menu[static_cast<size_t>(value)].uvc_value;
            if (c.type == Control_Type::Bitmask && (c.requests & kAnswersRes) && (uvc & c.resolution) == 0)
                return EINVAL;
            return 0;
        case Control_Type::Signed:
        case Control_Type::Unsigned:
            break;
    }
    const uint32_t step = c.resolution == 0 ? 1 : static_cast<uint32_t>(c.resolution);
    const uint32_t steps = (static_cast<uint32_t>(value - c.minimum) + step / 2) / step;
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(c.minimum) + steps * step);
    if (c.type == Control_Type::Signed) {
        v = v < c.minimum ? c.minimum : v > c.maximum ? c.maximum : v;
    } else {
        const uint32_t u = static_cast<uint32_t>(v);
        v = u < static_cast<uint32_t>(c.minimum)   ? c.minimum
            : u > static_cast<uint32_t>(c.maximum) ? c.maximum
                                                   : v;
    }
    value = uvc = v;
    return 0;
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
    snprintf(reinterpret_cast<char*>(q.name), sizeof(q.name), "%s", c.name);
    if (is_menu(c)) {
        q.type = V4L2_CTRL_TYPE_MENU;
        q.maximum = static_cast<int32_t>(c.menu.size()) - 1;
        q.step = 1;
    } else if (c.type == Control_Type::Boolean) {
        q.type = V4L2_CTRL_TYPE_BOOLEAN;
        q.maximum = 1;
        q.step = 1;
    } else {
        q.type = V4L2_CTRL_TYPE_INTEGER;
        q.minimum = c.minimum;
        q.maximum = c.maximum;
        q.step = c.resolution;
    }
    q.default_value = default_v4l2_value(c);
    if (standard_control_automatic(*model_, c)) q.flags |= V4L2_CTRL_FLAG_INACTIVE;
}

int V4l2_Capture::queryctrl(Open_File&, void* arg) {
    auto* q = static_cast<v4l2_queryctrl*>(arg);
    if (model_ == nullptr) return fail(EINVAL);
    const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    const Standard_Control* c = find_control(q->id);
    // A mapped control comes in its id's place among the others.
    const Xu_Mapping* m = mapping_for(q->id);
    if (m != nullptr && c != nullptr) {
        if (next && m->id < c->v4l2_id)
            c = nullptr;
        else
            m = nullptr;
    }
    const uint32_t found_id = c ? c->v4l2_id : m ? m->id : 0;
    uint32_t class_id = 0;
    if (const char* name = find_class(q->id, next ? found_id : 0, &class_id)) {
        memset(q, 0, sizeof(*q));
        q->id = class_id;
        snprintf(reinterpret_cast<char*>(q->name), sizeof(q->name), "%s", name);
        q->type = V4L2_CTRL_TYPE_CTRL_CLASS;
        q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
        return 0;
    }
    if (m != nullptr) {
        const int error = fill_mapped_queryctrl(*m, *q);
        return error == 0 ? 0 : fail(error);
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

// A menu's entries by index; those of a Bitmask menu the camera does not offer are refused.
int V4l2_Capture::querymenu(Open_File&, void* arg) {
    auto* m = static_cast<v4l2_querymenu*>(arg);
    const uint32_t id = m->id, index = m->index;
    memset(m, 0, sizeof(*m));
    m->id = id;
    m->index = index;
    if (const Xu_Mapping* mapped = mapping_for(id)) {
        if (mapped->v4l2_type != V4L2_CTRL_TYPE_MENU || index >= mapped->menu.size()) return fail(EINVAL);
        snprintf(reinterpret_cast<char*>(m->name), sizeof(m->name), "%s",
                 reinterpret_cast<const char*>(mapped->menu[index].name));
        return 0;
    }
    const Standard_Control* c = model_ == nullptr ? nullptr : standard_control_by_id(id);
    if (c == nullptr || !is_menu(*c) || index >= c->menu.size()) return fail(EINVAL);
    const Menu_Entry& entry = c->menu[index];
    if (c->type == Control_Type::Bitmask && (c->requests & kAnswersRes) &&
        (entry.uvc_value & c->resolution) == 0)
        return fail(EINVAL);
    snprintf(reinterpret_cast<char*>(m->name), sizeof(m->name), "%s", entry.name);
    return 0;
}

// The core turns VIDIOC_G_CTRL and VIDIOC_S_CTRL into an extended request of one control.
int V4l2_Capture::single_ctrl(Open_File& file, v4l2_control& ctrl, unsigned long ioctl,
                              unsigned long ext_ioctl) {
    v4l2_ext_control one{};
    one.id = ctrl.id;
    one.value = ctrl.value;
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_ID2WHICH(ctrl.id);
    request.count = 1;
    request.controls = &one;
    if (!core_accepts(request, ioctl)) return fail(EINVAL);
    if (ext_ctrls(file, request, ext_ioctl) != 0) return -1;
    ctrl.value = one.value;
    return 0;
}

int V4l2_Capture::g_ctrl(Open_File& file, void* arg) {
    return single_ctrl(file, *static_cast<v4l2_control*>(arg), VIDIOC_G_CTRL, VIDIOC_G_EXT_CTRLS);
}

int32_t V4l2_Capture::current_value(const Standard_Control& control) const {
    return v4l2_value(control, standard_value(*model_, control));
}

int V4l2_Capture::s_ctrl(Open_File& file, void* arg) {
    return single_ctrl(file, *static_cast<v4l2_control*>(arg), VIDIOC_S_CTRL, VIDIOC_S_EXT_CTRLS);
}

int V4l2_Capture::g_ext_ctrls(Open_File& file, void* arg) {
    return checked_ext_ctrls(file, arg, VIDIOC_G_EXT_CTRLS);
}
int V4l2_Capture::s_ext_ctrls(Open_File& file, void* arg) {
    return checked_ext_ctrls(file, arg, VIDIOC_S_EXT_CTRLS);
}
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
// request, or at the control for TRY), then read, or adjusted in order (error_idx at the
// control, past the request for SET) and, for SET, sent to the camera.
int V4l2_Capture::ext_ctrls(Open_File& file, v4l2_ext_controls& request, unsigned long ioctl) {
    uint32_t i = 0;
    int error = 0;
    for (; i < request.count; ++i) {
        const uint32_t id = request.controls[i].id;
        uint32_t class_id = 0;
        if (model_ != nullptr && find_class(id, 0, &class_id) != nullptr) {
            error = EACCES;  // a class is no control to read or set
            break;
        }
        const Standard_Control* c = model_ == nullptr ? nullptr : standard_control_by_id(id);
        if (c == nullptr) {
            const Xu_Mapping* m = mapping_for(id);
            // Reading wants GET_CUR of the control, setting and trying SET_CUR.
            const uint8_t needed = ioctl == VIDIOC_G_EXT_CTRLS ? UVC_CONTROL_CAP_GET : UVC_CONTROL_CAP_SET;
            if (m == nullptr) {
                error = EINVAL;
                break;
            }
            if (!(m->info & needed) && request.which != V4L2_CTRL_WHICH_DEF_VAL) {
                error = EACCES;
                break;
            }
            continue;
        }
        if (ioctl == VIDIOC_S_EXT_CTRLS && !accessible(*model_, *c, request)) {
            error = EACCES;
            break;
        }
    }
    request.error_idx = ioctl == VIDIOC_TRY_EXT_CTRLS ? i : request.count;
    if (error != 0) return fail(error);
    if (ioctl == VIDIOC_G_EXT_CTRLS) {
        for (i = 0; i < request.count; ++i) {
            v4l2_ext_control& ctrl = request.controls[i];
            if (const Xu_Mapping* m = standard_control_by_id(ctrl.id) ? nullptr : mapping_for(ctrl.id)) {
                int32_t value = 0;
                v4l2_queryctrl q{};
                const int failed = request.which == V4L2_CTRL_WHICH_DEF_VAL ? fill_mapped_queryctrl(*m, q)
                                                                            : mapped_value(*m, value);
                if (failed != 0) {
                    request.error_idx = i;
                    return fail(failed);
                }
                ctrl.value = request.which == V4L2_CTRL_WHICH_DEF_VAL ? q.default_value : value;
                continue;
            }
            const Standard_Control& c = *standard_control_by_id(ctrl.id);
            ctrl.value = request.which == V4L2_CTRL_WHICH_DEF_VAL ? default_v4l2_value(c)
                                                                  : v4l2_value(c, standard_value(*model_, c));
        }
        if (request.which != V4L2_CTRL_WHICH_DEF_VAL) request.error_idx = 0;
        return 0;
    }
    std::vector<int32_t> uvc(request.count);
    for (i = 0; i < request.count; ++i) {
        v4l2_ext_control& ctrl = request.controls[i];
        int32_t value = ctrl.value;  // the structure is packed
        const Standard_Control* standard = standard_control_by_id(ctrl.id);
        error =
            standard ? adjusted(*standard, value, uvc[i]) : mapped_set(*mapping_for(ctrl.id), value, false);
        ctrl.value = value;
        if (error != 0) {
            request.error_idx = ioctl == VIDIOC_S_EXT_CTRLS ? request.count : i;
            return fail(error);
        }
    }
    request.error_idx = 0;
    return ioctl == VIDIOC_S_EXT_CTRLS ? commit(file, request, uvc) : 0;
}

// uvcvideo's commit: one SET_CUR per control, the last value the request gave it, entity by
// entity along the chain from the output terminal (the processing unit before the camera
// terminal), each entity's controls in the order of their bmControls bits. The firmware refuses
// a control its automatic mode holds (wrong state: EILSEQ); the controls sent before it stay
// set (and tell their subscribers), the rest are dropped, and error_idx names the refused
// control's first place.
int V4l2_Capture::commit(const Open_File& setter, v4l2_ext_controls& request,
                         const std::vector<int32_t>& uvc) {
    std::vector<uint32_t> order;  // the last mention of each control
    for (uint32_t i = 0; i < request.count; ++i) {
        bool later = false;
        for (uint32_t j = i + 1; j < request.count; ++j)
            later = later || request.controls[j].id == request.controls[i].id;
        if (!later) order.push_back(i);
    }
    auto rank = [&request](uint32_t i) {
        const Standard_Control& c = *standard_control_by_id(request.controls[i].id);
        return (c.entity == usb::kProcessingUnit ? 0 : 1) * 64 + c.control_bit;
    };
    // Controls mapped onto extension units first: their units come before the processing unit
    // on the way from the output terminal; the last unit first, each unit's by selector.
    std::vector<uint32_t> mapped;
    for (uint32_t i : order)
        if (standard_control_by_id(request.controls[i].id) == nullptr) mapped.push_back(i);
    std::stable_sort(mapped.begin(), mapped.end(), [this, &request](uint32_t a, uint32_t b) {
        const Xu_Mapping& x = *mapping_for(request.controls[a].id);
        const Xu_Mapping& y = *mapping_for(request.controls[b].id);
        return x.unit != y.unit ? x.unit > y.unit : x.selector < y.selector;
    });
    for (uint32_t i : mapped) {
        int32_t value = request.controls[i].value;
        const Xu_Mapping& m = *mapping_for(request.controls[i].id);
        if (int error = mapped_set(m, value, true)) {
            request.error_idx = i;
            return fail(error);
        }
        raise_mapped_events(setter, m, request.controls[i].value);
    }
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&request](uint32_t i) {
                                   return standard_control_by_id(request.controls[i].id) == nullptr;
                               }),
                order.end());
    std::stable_sort(order.begin(), order.end(),
                     [&rank](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    for (uint32_t i : order) {
        const Standard_Control& c = *standard_control_by_id(request.controls[i].id);
        if (standard_control_automatic(*model_, c)) {
            uint32_t first = 0;
            while (request.controls[first].id != c.v4l2_id) ++first;
            request.error_idx = first;
            return fail(EILSEQ);
        }
        set_standard_value(*model_, c, uvc[i]);
        raise_control_events(setter, c, request.controls[i].value);
    }
    return 0;
}

}  // namespace vcam
