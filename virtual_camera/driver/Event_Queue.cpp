// SPDX-License-Identifier: LicenseRef-zelkora
// A file's V4L2 events: the core's bookkeeping (v4l2-event) for one file handle.
#include "driver/Event_Queue.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vcam {

namespace {

// Control events keep every change a replaced event told of.
void merge_changes(const v4l2_event& older, v4l2_event& newer) {
    if (older.type == V4L2_EVENT_CTRL && newer.type == V4L2_EVENT_CTRL)
        newer.u.ctrl.changes |= older.u.ctrl.changes;
}

}  // namespace

Event_Queue::Event_Queue() : signal_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Event_Queue::Subscription* Event_Queue::find(uint32_t type, uint32_t id) {
    for (auto& s : subscriptions_)
        if (s.type == type && s.id == id) return &s;
    return nullptr;
}

const Event_Queue::Subscription* Event_Queue::find(uint32_t type, uint32_t id) const {
    for (const auto& s : subscriptions_)
        if (s.type == type && s.id == id) return &s;
    return nullptr;
}

bool Event_Queue::subscribe(uint32_t type, uint32_t id, uint32_t flags, size_t capacity) {
    if (find(type, id) != nullptr) return false;
    subscriptions_.push_back(Subscription{type, id, flags, std::max<size_t>(capacity, 1), {}});
    return true;
}

void Event_Queue::drop(Subscription& subscription) {
    for (auto it : subscription.held) available_.erase(it);
    subscription.held.clear();
}

void Event_Queue::unsubscribe(uint32_t type, uint32_t id) {
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (type == V4L2_EVENT_ALL || (it->type == type && it->id == id)) {
            drop(*it);
            it = subscriptions_.erase(it);
        } else {
            ++it;
        }
    }
    update_signal();
}

bool Event_Queue::subscribed(uint32_t type, uint32_t id, uint32_t* flags) const {
    const Subscription* s = find(type, id);
    if (s != nullptr && flags != nullptr) *flags = s->flags;
    return s != nullptr;
}

void Event_Queue::queue(const v4l2_event& event, uint64_t now_ns) {
    Subscription* s = find(event.type, event.id);
    if (s == nullptr) return;
    Pending pending{event, now_ns, s};
    pending.event.sequence = sequence_++;
    if (s->held.size() == s->capacity) {
        // Full: the oldest goes. A subscription of one event hands what it told of to the new
        // one; else the next oldest takes it over.
        auto oldest = s->held.front();
        s->held.pop_front();
        if (s->held.empty())
            merge_changes(oldest->event, pending.event);
        else
            merge_changes(oldest->event, s->held.front()->event);
        available_.erase(oldest);
    }
    s->held.push_back(available_.insert(available_.end(), pending));
    update_signal();
}

bool Event_Queue::dequeue(v4l2_event& event) {
    if (available_.empty()) return false;
    Pending& first = available_.front();
    first.owner->held.pop_front();
    event = first.event;
    event.timestamp.tv_sec = static_cast<time_t>(first.timestamp_ns / 1000000000ull);
    event.timestamp.tv_nsec = static_cast<long>(first.timestamp_ns % 1000000000ull);
    available_.pop_front();
    event.pending = static_cast<uint32_t>(available_.size());
    update_signal();
    return true;
}

void Event_Queue::update_signal() {
    if (!signal_fd_.valid()) return;
    const bool want = !available_.empty();
    if (want == signalled_) return;
    uint64_t count = 1;
    // Raw calls: in an interposed process the interposer must not see the world's own descriptor.
    if (want)
        syscall(SYS_write, signal_fd_.get(), &count, sizeof(count));
    else
        syscall(SYS_read, signal_fd_.get(), &count, sizeof(count));
    signalled_ = want;
}

}  // namespace vcam
