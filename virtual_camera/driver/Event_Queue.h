// SPDX-License-Identifier: LicenseRef-zelkora
// The V4L2 events of one open file, kept as the V4L2 core keeps them per file handle: the
// subscriptions, the events each holds, the file's sequence, and a descriptor that is readable
// exactly while an event is pending, which front-ends report as the node's exceptional condition
// (POLLPRI): a timer cannot signal that.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>

#include "base/Unique_Fd.h"

namespace vcam {

class Event_Queue {
public:
    Event_Queue();
    Event_Queue(const Event_Queue&) = delete;
    Event_Queue& operator=(const Event_Queue&) = delete;

    // Readable while an event is pending (-1 when none could be made).
    int signal_fd() const { return signal_fd_.get(); }

    // False when the file is subscribed already (the core then leaves everything as it is).
    // Each subscription holds up to `capacity` events; a newer one replaces the oldest.
    bool subscribe(uint32_t type, uint32_t id, uint32_t flags, size_t capacity);
    // V4L2_EVENT_ALL ends every subscription; the events they held go with them.
    void unsubscribe(uint32_t type, uint32_t id);
    // The flags of a subscription, or false when there is none.
    bool subscribed(uint32_t type, uint32_t id, uint32_t* flags = nullptr) const;
    // Queued only where subscribed; `now_ns` is its timestamp.
    void queue(const v4l2_event& event, uint64_t now_ns);
    // The oldest pending event with the count still pending; false when there is none.
    bool dequeue(v4l2_event& event);
    size_t pending() const { return available_.size(); }

private:
    struct Subscription;
    struct Pending {
        v4l2_event event;
        uint64_t timestamp_ns;
        Subscription* owner;
    };
    struct Subscription {
        uint32_t type, id, flags;
        size_t capacity;
        std::deque<std::list<Pending>::iterator> held;  // oldest first
    };
    Subscription* find(uint32_t type, uint32_t id);
    const Subscription* find(uint32_t type, uint32_t id) const;
    void drop(Subscription& subscription);
    // The descriptor follows the queue: readable exactly while something is pending.
    void update_signal();

    std::list<Subscription> subscriptions_;
    std::list<Pending> available_;  // in the order they are dequeued
    uint32_t sequence_ = 0;         // of the next event queued
    zelkora::Unique_Fd signal_fd_;
    bool signalled_ = false;
};

}  // namespace vcam
