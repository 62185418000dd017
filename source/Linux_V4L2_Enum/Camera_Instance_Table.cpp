// SPDX-License-Identifier: LicenseRef-zelkora
// The camera instance table: one long-lived descriptor and protocol object per camera instance.
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"

#include <algorithm>
#include <cstring>

#include <sys/file.h>
#include <sys/ioctl.h>

#include <linux/videodev2.h>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Class/Protocol_Release.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "Linux_V4L2_Enum/Held_Camera.h"

namespace zelkora {

namespace {

bool answers_querycap(int fd) {
    v4l2_capability cap{};
    return fd >= 0 && ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
}

}  // namespace

namespace {

thread_local const std::string* search_location = nullptr;

}  // namespace

Search_Scope::Search_Scope(const std::string& location) : location_(location), outer_(search_location) {
    search_location = &location_;
}

Search_Scope::~Search_Scope() { search_location = outer_; }

const std::string* Search_Scope::current() { return search_location; }

Camera_Instance_Table& Camera_Instance_Table::instance() {
    // Never destroyed: the protocol objects it keeps must outlive every handle, up to exit.
    static Camera_Instance_Table* table = [] {
        auto* made = new Camera_Instance_Table();
        // The objects the enumerations hand out are this table's to forget when a caller
        // deletes one.
        set_protocol_release([](const Extension_Unit_Base_Protocol* object) { instance().forget(object); });
        return made;
    }();
    return *table;
}

Camera_Instance_Table::Walk::Walk(Camera_Instance_Table& table) : table_(table), lock_(table.mutex_) {
    for (Instance& instance : table_.live_) instance.seen = false;
    for (Failed_Node& failed : table_.failed_) failed.seen = false;
}

Camera_Instance_Table::Walk::~Walk() { table_.end_walk(); }

void Camera_Instance_Table::end_walk() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->seen) {
            ++it;
        } else {
            retire(it);
            it = live_.erase(it);
        }
    }
    // A node that has gone is forgotten: one at its place later is probed afresh.
    failed_.erase(
        std::remove_if(failed_.begin(), failed_.end(), [](const Failed_Node& f) { return !f.seen; }),
        failed_.end());
    collect();
}

Extension_Unit_Base_Protocol* Camera_Instance_Table::Walk::known(const Node_Identity& node,
                                                                 v4l2_dev_sys_data_t& record) {
    for (Instance& instance : table_.live_) {
        const Camera_Identity& id = instance.identity;
        if (!(instance.walked == node)) continue;
        // A camera busy at the last count is probed afresh: it may be free now.
        if (instance.held) return nullptr;
        v4l2_capability cap{};
        if (ioctl(instance.fd.get(), VIDIOC_QUERYCAP, &cap) != 0) return nullptr;
        const auto* bus = reinterpret_cast<const char*>(cap.bus_info);
        if (id.bus_info.compare(0, std::string::npos, bus, strnlen(bus, sizeof(cap.bus_info))) != 0)
            return nullptr;
        instance.seen = true;
        record = instance.record;
        return instance.object;
    }
    return nullptr;
}

bool Camera_Instance_Table::Walk::failed_before(const Node_Identity& node) {
    for (Failed_Node& failed : table_.failed_) {
        if (!(failed.identity == node)) continue;
        failed.seen = true;
        return true;
    }
    return false;
}

void Camera_Instance_Table::Walk::note_failed(const Node_Identity& node) {
    table_.failed_.push_back(Failed_Node{node, true});
}

Extension_Unit_Base_Protocol* Camera_Instance_Table::Walk::attach(const Camera_Identity& identity,
                                                                  const Node_Identity& walked,
                                                                  Unique_Fd probe,
                                                                  const v4l2_dev_sys_data_t& record,
                                                                  bool& held_elsewhere) {
    held_elsewhere = false;
    auto& live = table_.live_;
    auto known =
        std::find_if(live.begin(), live.end(), [&](const Instance& i) { return i.identity == identity; });
    if (known != live.end()) {
        // The same USB identity whose own file no longer answers (the driver let go of it)
        // is a new instance all the same, and a camera busy at the last count is asked again.
        if (!known->held && answers_querycap(known->fd.get())) {
            known->seen = true;
            known->walked = walked;
            return known->object;
        }
        table_.retire(known);
        live.erase(known);
    }
    // Room first, so that a new object cannot be lost to a failed allocation.
    live.reserve(live.size() + 1);
    Instance instance{identity, Unique_Fd(), nullptr, true, record, false, walked};
    // Another process's download or register sequence must not meet our detection requests
    // half way: its latched address would move under it. Detection only reads, so it takes its
    // turn behind other readers; a camera a writer holds is not waited for (a search for one
    // camera must not wait on the others): it keeps its place in the count as busy. So does
    // a node another program locks for longer than the lock wait.
    Unique_Fd mark, turn;
    if (!flock_node_to_read(probe.get(), identity.node, 0, lock_wait_ms(), mark, turn)) {
        held_elsewhere = true;
        return nullptr;
    }
    Extension_Unit_Base_Protocol* object = Get_Extension_Unit(probe.get());
    flock(probe.get(), LOCK_UN);
    turn.reset();
    mark.reset();
    if (object == nullptr) return nullptr;
    set_camera_node(object, identity.node);
    instance.walked = walked;
    instance.fd = std::move(probe);
    instance.object = object;
    live.push_back(std::move(instance));
    return object;
}

Extension_Unit_Base_Protocol* Camera_Instance_Table::Walk::keep_place(const Camera_Identity& identity,
                                                                      const Node_Identity& walked,
                                                                      const v4l2_dev_sys_data_t& record) {
    auto& live = table_.live_;
    live.reserve(live.size() + 1);
    Instance instance{identity, Unique_Fd(), nullptr, true, record, false, walked};
    instance.object = new Held_Camera();
    instance.held = true;
    instance.walked = walked;
    live.push_back(std::move(instance));
    return live.back().object;
}

void Camera_Instance_Table::retire(std::vector<Instance>::iterator instance) {
    retired_.push_back(std::move(*instance));
    let_go(retired_.back());
}

// The camera has gone: its descriptor is closed and the object's channels point at -1, so that
// using it fails with EBADF instead of reaching whatever file takes the number next. An
// operation running on it meanwhile keeps the descriptor until it ends (collect tries again).
void Camera_Instance_Table::let_go(Instance& instance) {
    if (!instance.fd.valid() || !try_lock_in_process(instance.object)) return;
    if (auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(instance.object)) {
        if (Extension_Unit_Base_Class* holder = chip->pExtUnit) {
            holder->EXT_UNIT1.set_CameraControl(-1);
            holder->EXT_UNIT2.set_CameraControl(-1);
            holder->dev_fd = -1;
        }
    }
    instance.fd.reset();
    unlock_camera(instance.object, false);
}

void Camera_Instance_Table::hold(const void* holder, Extension_Unit_Base_Protocol* object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (holder == nullptr || !known(object)) return;
    auto range = holders_.equal_range(holder);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == object) return;
    holders_.emplace(holder, object);
}

void Camera_Instance_Table::release(const void* holder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holders_.erase(holder);
    collect();
}

bool Camera_Instance_Table::forget(const Extension_Unit_Base_Protocol* object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (object == nullptr || !known(object)) return false;
    auto is_it = [&](const Instance& i) { return i.object == object; };
    live_.erase(std::remove_if(live_.begin(), live_.end(), is_it), live_.end());
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), is_it), retired_.end());
    for (auto it = holders_.begin(); it != holders_.end();)
        it = it->second == object ? holders_.erase(it) : std::next(it);
    forget_camera_lock(object);
    return true;
}

void Camera_Instance_Table::collect() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = retired_.begin(); it != retired_.end();) {
        if (held(it->object) || camera_lock_in_use(it->object)) {
            let_go(*it);
            ++it;
            continue;
        }
        forget_camera_lock(it->object);
        delete it->object;  // its chip protocol releases the holder; the descriptor goes with `fd`
        it = retired_.erase(it);
    }
}

bool Camera_Instance_Table::held(const Extension_Unit_Base_Protocol* object) const {
    for (const auto& entry : holders_)
        if (entry.second == object) return true;
    return false;
}

bool Camera_Instance_Table::known(const Extension_Unit_Base_Protocol* object) const {
    auto is_it = [&](const Instance& i) { return i.object == object; };
    return std::any_of(live_.begin(), live_.end(), is_it) ||
           std::any_of(retired_.begin(), retired_.end(), is_it);
}

size_t Camera_Instance_Table::live_instances() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return live_.size();
}

size_t Camera_Instance_Table::retired_instances() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return retired_.size();
}

}  // namespace zelkora
