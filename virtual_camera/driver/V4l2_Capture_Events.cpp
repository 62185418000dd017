// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's events as uvcvideo gives them: control events only, one held per
// subscription (a newer one replaces it, keeping what it told of), an initial one on request,
// and none to the file that made the change unless it asked for feedback.
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/Call_Failure.h"
#include "driver/V4l2_Capture.h"
#include "model/Camera_Model.h"
#include "model/Standard_Controls.h"
#include "model/Virtual_Clock.h"

namespace vcam {

namespace {

// uvcvideo subscribes with no room asked for, which the core makes one event.
constexpr size_t kEventsPerSubscription = 1;

}  // namespace

namespace {

v4l2_event event_of(const v4l2_queryctrl& query, int32_t value, uint32_t changes) {
    v4l2_event event{};
    event.type = V4L2_EVENT_CTRL;
    event.id = query.id;
    event.u.ctrl.changes = changes;
    event.u.ctrl.type = query.type;
    event.u.ctrl.value = value;
    event.u.ctrl.flags = query.flags;
    event.u.ctrl.minimum = query.minimum;
    event.u.ctrl.maximum = query.maximum;
    event.u.ctrl.step = query.step;
    event.u.ctrl.default_value = query.default_value;
    return event;
}

}  // namespace

v4l2_event V4l2_Capture::control_event(const Standard_Control& control, int32_t value,
                                       uint32_t changes) const {
    v4l2_queryctrl query{};
    fill_queryctrl(control, query);
    return event_of(query, value, changes);
}

void V4l2_Capture::queue_control_event(const Open_File* setter, uint32_t id, const v4l2_event& event) {
    const uint64_t now = Virtual_Clock::instance().now_ns();
    for (Open_File* file : files_) {
        uint32_t flags = 0;
        if (!file->events.subscribed(V4L2_EVENT_CTRL, id, &flags)) continue;
        if (file == setter && (flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK) == 0) continue;
        file->events.queue(event, now);
    }
}

void V4l2_Capture::raise_mapped_events(const Open_File& setter, const Xu_Mapping& m, int32_t value) {
    v4l2_queryctrl query{};
    if (fill_mapped_queryctrl(m, query) != 0) return;
    queue_control_event(&setter, m.id, event_of(query, value, V4L2_EVENT_CTRL_CH_VALUE));
}

int V4l2_Capture::subscribe_event(Open_File& file, void* arg) {
    auto* sub = static_cast<v4l2_event_subscription*>(arg);
    if (sub->type != V4L2_EVENT_CTRL || model_ == nullptr) return fail(EINVAL);
    const bool control_class = sub->id == V4L2_CID_USER_CLASS || sub->id == V4L2_CID_CAMERA_CLASS;
    const Standard_Control* control = standard_control_by_id(sub->id);
    const Xu_Mapping* mapped = control == nullptr ? mapping_for(sub->id) : nullptr;
    if (!control_class && control == nullptr && mapped == nullptr) return fail(EINVAL);
    // Subscribed already: nothing changes, no second initial event.
    if (!file.events.subscribe(sub->type, sub->id, sub->flags, kEventsPerSubscription)) return 0;
    if (mapped != nullptr && (sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) != 0) {
        // The value only where the camera gave it.
        v4l2_queryctrl query{};
        int32_t value = 0;
        if (fill_mapped_queryctrl(*mapped, query) == 0) {
            const bool read = (mapped->info & UVC_CONTROL_CAP_GET) && mapped_value(*mapped, value) == 0;
            file.events.queue(event_of(query, read ? value : 0,
                                       V4L2_EVENT_CTRL_CH_FLAGS | (read ? V4L2_EVENT_CTRL_CH_VALUE : 0u)),
                              Virtual_Clock::instance().now_ns());
        }
        return 0;
    }
    // A class has no value: its subscription stays silent.
    if (control != nullptr && (sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) != 0)
        file.events.queue(control_event(*control, current_value(*control),
                                        V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS),
                          Virtual_Clock::instance().now_ns());
    return 0;
}

int V4l2_Capture::unsubscribe_event(Open_File& file, void* arg) {
    const auto* sub = static_cast<const v4l2_event_subscription*>(arg);
    // The core's answer whether or not the file was subscribed.
    file.events.unsubscribe(sub->type, sub->id);
    return 0;
}

int V4l2_Capture::dqevent(Open_File& file, void* arg) {
    auto* event = static_cast<v4l2_event*>(arg);
    Waiting_Call waiting(file);  // as a blocking dequeue of buffers is
    while (!file.events.dequeue(*event)) {
        if ((fcntl(file.fd, F_GETFL) & O_NONBLOCK) != 0) return fail(ENOENT);
        // A blocking file waits for another thread or process to change a control; the file's
        // close or the camera's departure ends the wait.
        if (!wait_unlocked || disconnected_ || std::find(files_.begin(), files_.end(), &file) == files_.end())
            return fail(ENODEV);
        wait_unlocked(UINT64_MAX);
    }
    return 0;
}

void V4l2_Capture::raise_control_events(const Open_File& setter, const Standard_Control& control,
                                        int32_t value) {
    queue_control_event(&setter, control.v4l2_id, control_event(control, value, V4L2_EVENT_CTRL_CH_VALUE));
}

}  // namespace vcam
