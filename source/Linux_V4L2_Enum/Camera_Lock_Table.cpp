// SPDX-License-Identifier: LicenseRef-zelkora
// The per-camera lock records, the flock that goes with them and the mark beside it.
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "Linux_V4L2_Enum/Held_Camera.h"
#include "base/Unique_Fd.h"

namespace zelkora {

namespace {

using Clock = std::chrono::steady_clock;

struct Record {
    std::thread::id owner;  // default: nobody
    uint32_t depth = 0;
    uint32_t waiters = 0;
    bool writing = false;  // the holder changes the camera or holds it for a job
    int flock_fd = -1;     // the descriptor the flock was taken through, -1 for none
    Unique_Fd mark;        // the holder's mark on the node's sysfs directory
    Unique_Fd turn;        // a reader's turn among readers
    std::condition_variable released;
};

struct Lock_Table {
    std::mutex mutex;
    std::map<const Extension_Unit_Base_Protocol*, std::unique_ptr<Record>> records;
    std::map<const Extension_Unit_Base_Protocol*, std::string> nodes;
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

void pause_a_moment() {
    std::mutex pause_mutex;
    std::unique_lock<std::mutex> pause(pause_mutex);
    std::condition_variable().wait_for(pause, std::chrono::milliseconds(1));
}

// The directory the readers' and writers' mark lives on: the node's sysfs device, which every
// program that may open the node can open too, and which no other program locks.
std::string mark_path(const std::string& node) {
    const size_t slash = node.rfind('/');
    if (node.empty() || slash == std::string::npos || slash + 1 >= node.size()) return std::string();
    return "/sys/class/video4linux/" + node.substr(slash + 1);
}

// Takes a flock on `fd` (LOCK_EX or LOCK_SH), trying until the deadline. False only when the
// wait ran out; a descriptor that cannot be locked at all (the camera has gone) is no other
// holder: the operation itself reports the camera's absence. The wait runs on the real clock,
// since the other holder does.
bool flock_until(int fd, int operation, Clock::time_point deadline) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        pause_a_moment();
    }
}

// The readers' turn on the wire: the exclusive flock of the node's "dev" attribute file in
// the mark directory, which only readers take, each for one read or read job. Waited for far
// longer than any queue of readers takes: reading never fails because someone else reads. The
// file is readable by every user, so the wait still ends: a turn nobody gives back within
// kReadersTurnLimit is gone without it, and the node's own lock orders what follows.
constexpr auto kReadersTurnLimit = std::chrono::minutes(10);

Unique_Fd take_readers_turn(const std::string& path) {
    Unique_Fd turn(open((path + "/dev").c_str(), O_RDONLY | O_CLOEXEC));
    if (!turn.valid()) return turn;
    const auto deadline = Clock::now() + kReadersTurnLimit;
    for (;;) {
        if (flock(turn.get(), LOCK_EX | LOCK_NB) == 0) return turn;
        if (errno != EWOULDBLOCK && errno != EINTR) return Unique_Fd();
        if (Clock::now() >= deadline) return Unique_Fd();
        pause_a_moment();
    }
}

// The mark, then the node. The mark is a reader-writer lock (its flock): readers share it, a
// writer holds it alone, so a reader that meets a writer there answers busy after
// `mark_deadline`. Readers then take their turn among themselves (take_readers_turn), so the
// node's exclusive flock, which gives the wire to one holder at a time, is held by another
// only where something else than this library's readers holds it (a writer that reaches it
// without the mark, another program): that is waited for up to node_wait_ms. Without a mark to
// be had (no sysfs) the node alone is the lock, as for any other program.
bool take_node(int fd, const std::string& node, Access access, Clock::time_point mark_deadline,
               uint32_t node_wait_ms, Unique_Fd& mark, Unique_Fd& turn) {
    const std::string path = mark_path(node);
    if (!path.empty()) mark.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mark.valid() && !flock_until(mark.get(), access == Access::Read ? LOCK_SH : LOCK_EX, mark_deadline)) {
        mark.reset();
        return false;
    }
    // Where the turn cannot be had at all, the node is the only order left.
    if (mark.valid() && access == Access::Read) turn = take_readers_turn(path);
    const auto node_deadline =
        mark.valid() ? Clock::now() + std::chrono::milliseconds(node_wait_ms) : mark_deadline;
    if (flock_until(fd, LOCK_EX, node_deadline)) return true;
    turn.reset();
    mark.reset();
    return false;
}

uint32_t wait_from_environment() {
    const char* text = getenv("ZELKORA_LOCK_WAIT_MS");
    if (text == nullptr || *text < '0' || *text > '9') return CAMERA_LOCK_DEFAULT_WAIT_MS;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 600000) return CAMERA_LOCK_DEFAULT_WAIT_MS;
    return static_cast<uint32_t>(value);
}

int32_t lock(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node, bool with_node,
             Access access) {
    if (object == nullptr) return -1;
    // Its camera was held by another writer when it was counted: nothing of it is known, and
    // nothing is sent to it.
    if (is_held_camera(object)) return CAMERA_STATUS_BUSY;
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
        record.writing = record.writing || access == Access::Write;
        return 0;
    }
    ++record.waiters;
    bool free = true;
    while (record.depth != 0) {
        // Behind another thread's read a read waits its turn; behind a write, up to the deadline.
        if (access == Access::Read && !record.writing) {
            record.released.wait(lock);
        } else if (record.released.wait_until(lock, deadline) == std::cv_status::timeout &&
                   record.depth != 0 && (access == Access::Write || record.writing)) {
            free = false;
            break;
        }
    }
    --record.waiters;
    if (!free) {
        drop_if_idle(t, object, record);
        return CAMERA_STATUS_BUSY;
    }
    record.owner = me;
    record.depth = 1;
    record.writing = access == Access::Write;
    // Read only while owning: the instance table changes it under the same lock.
    const int fd = with_node ? node_descriptor(object) : -1;
    const auto named = t.nodes.find(object);
    const std::string node = named != t.nodes.end() ? named->second : std::string();
    auto give_back = [&] {
        record.owner = std::thread::id();
        record.depth = 0;
        record.writing = false;
        record.released.notify_all();
        drop_if_idle(t, object, record);
    };
    if (need_node && fd < 0) {
        give_back();
        return -1;
    }
    lock.unlock();
    // Only this thread touches the record's flock and mark while it owns the record.
    Unique_Fd mark, turn;
    const bool node_held = fd < 0 || take_node(fd, node, access, deadline, timeout_ms, mark, turn);
    lock.lock();
    if (!node_held) {
        give_back();
        return CAMERA_STATUS_BUSY;
    }
    record.flock_fd = fd;
    record.mark = std::move(mark);
    record.turn = std::move(turn);
    return 0;
}

}  // namespace

uint32_t lock_wait_ms() { return wait_from_environment(); }

bool flock_node_to_read(int fd, const std::string& node, uint32_t mark_wait_ms, uint32_t node_wait_ms,
                        Unique_Fd& mark, Unique_Fd& turn) {
    return take_node(fd, node, Access::Read, Clock::now() + std::chrono::milliseconds(mark_wait_ms),
                     node_wait_ms, mark, turn);
}

void set_camera_node(const Extension_Unit_Base_Protocol* object, const std::string& node) {
    Lock_Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.nodes[object] = node;
}

int32_t lock_camera(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node,
                    Access access) {
    return lock(object, timeout_ms, need_node, true, access);
}

bool try_lock_in_process(Extension_Unit_Base_Protocol* object) {
    return lock(object, 0, false, false, Access::Write) == 0;
}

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
        // The turn and the mark go after the node: whoever takes them next finds the node free.
        record.turn.reset();
        record.mark.reset();
        record.owner = std::thread::id();
        record.writing = false;
        record.released.notify_all();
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
    t.nodes.erase(object);
    auto it = t.records.find(object);
    // Waiters still sleep on the record: it stays, without owner, for them to find.
    if (it == t.records.end()) return;
    Record& record = *it->second;
    record.owner = std::thread::id();
    record.depth = 0;
    record.writing = false;
    record.flock_fd = -1;
    record.turn.reset();
    record.mark.reset();
    record.released.notify_all();
    drop_if_idle(t, object, record);
}

namespace {

constexpr char kClassDirectory[] = "/sys/class/video4linux";
constexpr uint32_t kNodeNumbers = 4096;

}  // namespace

int64_t node_number(const std::string& node) {
    static const std::string prefix = "/dev/video";
    if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0 ||
        node.size() > prefix.size() + 6)
        return -1;
    int64_t n = 0;
    for (size_t i = prefix.size(); i < node.size(); ++i) {
        if (node[i] < '0' || node[i] > '9') return -1;
        n = n * 10 + (node[i] - '0');
    }
    return n;
}

Restart_Mark::Restart_Mark(const std::string& node) {
    const int64_t n = node_number(node);
    if (n < 0 || n >= kNodeNumbers) return;
    directory_.reset(open(kClassDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_.valid()) return;
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = n;
    mark.l_len = 1;
    // Without the mark the update goes on: other counts then merely renumber for a moment.
    if (fcntl(directory_.get(), F_OFD_SETLK, &mark) != 0) directory_.reset();
}

std::vector<uint32_t> restarting_nodes() {
    std::vector<uint32_t> nodes;
    Unique_Fd directory(open(kClassDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return nodes;
    off_t start = 0;
    while (start < static_cast<off_t>(kNodeNumbers)) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = start;
        probe.l_len = static_cast<off_t>(kNodeNumbers) - start;
        if (fcntl(directory.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) break;
        const off_t end = probe.l_len == 0 ? static_cast<off_t>(kNodeNumbers) : probe.l_start + probe.l_len;
        for (off_t n = std::max(probe.l_start, start); n < end && n < static_cast<off_t>(kNodeNumbers); ++n)
            nodes.push_back(static_cast<uint32_t>(n));
        if (end <= start) break;
        start = end;
    }
    return nodes;
}

Camera_Guard::Camera_Guard(void* object, Access access)
    : object_(static_cast<Extension_Unit_Base_Protocol*>(object)),
      status_(lock_camera(object_, lock_wait_ms(), false, access)) {}

Camera_Guard::~Camera_Guard() {
    if (status_ == 0) unlock_camera(object_);
}

}  // namespace zelkora
