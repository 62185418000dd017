// SPDX-License-Identifier: LicenseRef-zelkora
// A camera leaving the bus at its restart and coming back at the same location with a new address.
#include "driver/World.h"

#include "driver/V4l2_Capture.h"

namespace vcam {

void World::unplug(int camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Video_Node* n = node_of_camera(camera);
    if (n == nullptr || !n->present) return;
    Video_Node* meta = metadata_node_of_camera(camera);
    Video_Node* media = media_node_of_camera(camera);
    if (media) {  // removed from udev with its USB device
        media->present = false;
        ++media->generation;
        media->video_syspath.clear();
    }
    for (Video_Node* gone : {n, meta}) {
        if (gone == nullptr) continue;
        gone->present = false;
        ++gone->generation;
        if (gone->capture) gone->capture->disconnect();
    }
    wake_waiters();
    if (n->usb_syspath.empty()) {
        udev().remove(n->video_syspath);
        if (meta) udev().remove(meta->video_syspath);
    } else {
        udev().remove(n->usb_syspath);  // the metadata node goes with its USB device
    }
    for (Video_Node* gone : {n, meta}) {
        if (gone == nullptr) continue;
        gone->usb_syspath.clear();
        gone->video_syspath.clear();
    }
    Event e{Event_Kind::Unplug};
    e.camera = camera;
    log_.add(e);
    Camera_Model& m = *cameras_.at(camera);
    if (!m.never_returns) {
        replugs_.set(camera, clock().now_ns() + m.restart_delay_ns);
        schedule_replug();
    }
}

void World::schedule_replug() {
    replugs_.wake_thread(mutex_, [this] { tick(); });
}

void World::replug(int camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    replugs_.cancel(camera);
    Video_Node* n = node_of_camera(camera);
    if (n == nullptr || n->present) return;
    Camera_Model& m = *cameras_.at(camera);
    // A new USB device at the same location: the bus's next free address, 2 again after 127
    // (1 is the root hub's), as usbcore hands them out.
    auto taken = [&](int devnum) {
        for (size_t other = 0; other < cameras_.size(); ++other) {
            if (static_cast<int>(other) == camera) continue;
            const Video_Node* on = node_of_camera(static_cast<int>(other));
            const Usb_Identity& usb = cameras_[other]->usb;
            if (on && on->present && usb.busnum == m.usb.busnum && usb.devnum == devnum) return true;
        }
        return false;
    };
    int next = m.usb.devnum;
    for (int tries = 0; tries < 126; ++tries) {
        next = next >= 127 ? 2 : next + 1;
        if (!taken(next)) break;
    }
    m.usb.devnum = next;
    m.boot();
    attach_camera(camera);
    Event e{Event_Kind::Replug};
    e.camera = camera;
    log_.add(e);
}

void World::tick() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (replugs_.empty()) return;
    for (int camera : replugs_.due(clock().now_ns())) replug(camera);
}

}  // namespace vcam
