// The per-camera lock records and the flock that goes with them.
#include "camera_api/Camera_Lock_Table.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "camera_api/Camera_Lock.h"

namespace zelkora {

namespace {

using Clock = std::chrono::steady_clock;

struct Record {
    std::thread::id owner;  // default: nobody
    uint32_t depth = 0;
    uint32_t waiters = 0;
    int flock_fd = -1;  // the descriptor the flock was taken through, -1 for none
    std::condition_variable released;
};

struct Lock_Table {
    std::mutex mutex;
    std::map<const Extension_Unit_Base_Protocol*, std::unique_ptr<Record>> records;
};

Lock_Table& table() {
    // Never destroyed: operations may still run while static objects go at exit.
    static Lock_Table* t = new Lock_Table();
    return *t;
}

// The camera's own long-lived descriptor: the one its channels talk through.
int node_descriptor(Extension_Unit_Base_Protocol* object) {
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(object);
    if (chip == nullptr || chip->pExtUnit == nullptr) return -1;
    return chip->pExtUnit->dev_fd;
}

void drop_if_idle(Lock_Table& t, const Extension_Unit_Base_Protocol* object, Record& record) {
    if (record.depth == 0 && record.waiters == 0) t.records.erase(object);
}

// Another process holds the node: try again until the deadline. The wait runs on the real
// clock, since the other holder does.
bool flock_until(int fd, Clock::time_point deadline) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // A descriptor that cannot be locked at all (the camera has gone) is no other writer:
        // the operation itself reports the camera's absence.
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        std::mutex pause_mutex;
        std::unique_lock<std::mutex> pause(pause_mutex);
        std::condition_variable().wait_for(pause, std::chrono::milliseconds(1));
    }
}

}  // namespace

namespace {

int32_t lock(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node, bool with_node) {
    if (object == nullptr) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto me = std::this_thread::get_id();
    Lock_Table& t = table();
    std::unique_lock<std::mutex> lock(t.mutex);
    auto it = t.records.find(object);
    // Made whole before it goes in: a failed allocation leaves no empty record behind.
    if (it == t.records.end()) it = t.records.emplace(object, std::make_unique<Record>()).first;
    Record& record = *it->second;
    if (record.owner == me) {
        ++record.depth;
        return 0;
    }
    ++record.waiters;
    const bool free = record.released.wait_until(lock, deadline, [&] { return record.depth == 0; });
    --record.waiters;
    if (!free) {
        drop_if_idle(t, object, record);
        return CAMERA_STATUS_BUSY;
    }
    record.owner = me;
    record.depth = 1;
    // Read only while owning: the instance table changes it under the same lock.
    const int fd = with_node ? node_descriptor(object) : -1;
    if (need_node && fd < 0) {
        record.owner = std::thread::id();
        record.depth = 0;
        record.released.notify_one();
        drop_if_idle(t, object, record);
        return -1;
    }
    lock.unlock();
    // Only this thread touches the record's flock while it owns the record.
    const bool node_held = fd < 0 || flock_until(fd, deadline);
    lock.lock();
    if (!node_held) {
        record.owner = std::thread::id();
        record.depth = 0;
        record.released.notify_one();
        drop_if_idle(t, object, record);
        return CAMERA_STATUS_BUSY;
    }
    record.flock_fd = fd;
    return 0;
}

}  // namespace

bool flock_node(int fd, uint32_t timeout_ms) {
    return flock_until(fd, Clock::now() + std::chrono::milliseconds(timeout_ms));
}

int32_t lock_camera(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node) {
    return lock(object, timeout_ms, need_node, true);
}

bool try_lock_in_process(Extension_Unit_Base_Protocol* object) { return lock(object, 0, false, false) == 0; }

int32_t unlock_camera(const Extension_Unit_Base_Protocol* object, bool collect) {
    {
        Lock_Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.records.find(object);
        if (it == t.records.end() || it->second->owner != std::this_thread::get_id()) return -1;
        Record& record = *it->second;
        if (--record.depth > 0) return 0;
        // A camera the instance table retired meanwhile has another descriptor (or none): the
        // old one's number may name another file by now, and its flock went with it.
        if (record.flock_fd >= 0 &&
            node_descriptor(const_cast<Extension_Unit_Base_Protocol*>(object)) == record.flock_fd)
            flock(record.flock_fd, LOCK_UN);
        record.flock_fd = -1;
        record.owner = std::thread::id();
        record.released.notify_one();
        drop_if_idle(t, object, record);
    }
    // The last use of a retired object may have been this one.
    if (collect) Camera_Instance_Table::instance().collect();
    return 0;
}

bool camera_lock_in_use(const Extension_Unit_Base_Protocol* object) {
    Lock_Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.records.count(object) != 0;
}

void forget_camera_lock(const Extension_Unit_Base_Protocol* object) {
    Lock_Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.records.find(object);
    // Waiters still sleep on the record: it stays, without owner, for them to find.
    if (it == t.records.end()) return;
    Record& record = *it->second;
    record.owner = std::thread::id();
    record.depth = 0;
    record.flock_fd = -1;
    record.released.notify_all();
    drop_if_idle(t, object, record);
}

Camera_Guard::Camera_Guard(void* object)
    : object_(static_cast<Extension_Unit_Base_Protocol*>(object)),
      status_(lock_camera(object_, CAMERA_LOCK_DEFAULT_WAIT_MS, false)) {}

Camera_Guard::~Camera_Guard() {
    if (status_ == 0) unlock_camera(object_);
}

}  // namespace zelkora
