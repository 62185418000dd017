// SPDX-License-Identifier: LicenseRef-zelkora
// The per-camera locks behind Camera_Lock: one record per protocol object while it is held or
// waited for, recursive for the holding thread, with an exclusive flock on the camera's node
// held alongside so that other processes keep out as well. Before the node, a holder takes a
// mark on the node's sysfs directory (its flock), shared by readers and exclusive for a writer:
// a reader in another process meets a writer there (and answers busy after the lock wait).
// Readers then take turns through the flock of the directory's "dev" file, waited for without
// limit, so that at the node a reader meets only holders that are not this library's readers.
// They live with the enumeration, which takes them as a reader when it identifies a chip.
#ifndef ZELKORA_CAMERA_LOCK_TABLE_H
#define ZELKORA_CAMERA_LOCK_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Linux_V4L2_Enum/Camera_Lock_Status.h"
#include "base/Unique_Fd.h"

class Extension_Unit_Base_Protocol;

namespace zelkora {

// A read only asks the camera (it still latches addresses, so it takes its turn on the wire);
// a write changes it, or holds it for a job that must see one state of it.
enum class Access { Read, Write };

// The library's own wait for a camera another writer holds: ZELKORA_LOCK_WAIT_MS (decimal
// milliseconds, 0 to 600000) when it is set and valid, else CAMERA_LOCK_DEFAULT_WAIT_MS.
uint32_t lock_wait_ms();

// 0, CAMERA_STATUS_BUSY when a writer kept the camera throughout the wait (at once for a
// camera that was busy at its count), -1 when `need_node` and the object has no node of its
// own to lock (null, a fallback object, a camera that is gone). A read waits behind other
// reads without limit.
int32_t lock_camera(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node,
                    Access access = Access::Write);
// One try at the in-process lock alone (for the instance table, which changes the object).
bool try_lock_in_process(Extension_Unit_Base_Protocol* object);
// 0, or -1 when the calling thread does not hold the object. `collect`: let the instance
// table free retired objects afterwards.
int32_t unlock_camera(const Extension_Unit_Base_Protocol* object, bool collect = true);

// A reader's turn on a node's descriptor for another process's sake (the count's chip
// identification): the shared mark, waiting up to mark_wait_ms for a writer, the readers' turn
// (behind other readers, without limit), then the node's exclusive flock, waiting up to
// node_wait_ms for any other holder. False when a wait ran out. Once taken, `mark` and `turn`
// hold the mark and the turn: they go after the node's flock is given back.
bool flock_node_to_read(int fd, const std::string& node, uint32_t mark_wait_ms, uint32_t node_wait_ms,
                        Unique_Fd& mark, Unique_Fd& turn);
// The object's node path, for the writer's mark; set by the instance table when it attaches it.
void set_camera_node(const Extension_Unit_Base_Protocol* object, const std::string& node);
// True while some thread holds or waits for the object's lock.
bool camera_lock_in_use(const Extension_Unit_Base_Protocol* object);
// The object is being destroyed: its record goes (its descriptor closes with it, and the
// flock with the descriptor).
void forget_camera_lock(const Extension_Unit_Base_Protocol* object);

// While it lives, other processes' counts know that the camera at `node` (/dev/videoN) is
// restarting: where the node is missing, they keep its place as a busy camera instead of
// moving the cameras after it down one index. A read lock on byte N of the video4linux class
// directory, owned by this open file (it goes with the process too).
class Restart_Mark {
public:
    explicit Restart_Mark(const std::string& node);
    Restart_Mark(const Restart_Mark&) = delete;
    Restart_Mark& operator=(const Restart_Mark&) = delete;

private:
    Unique_Fd directory_;
};

// The node numbers N of /dev/videoN that some open file other than this one marks restarting.
std::vector<uint32_t> restarting_nodes();
// N of /dev/videoN, or -1 for any other path.
int64_t node_number(const std::string& node);

// Holds a camera for one operation of the library, with the library's wait.
class Camera_Guard {
public:
    explicit Camera_Guard(void* object, Access access = Access::Write);
    ~Camera_Guard();
    Camera_Guard(const Camera_Guard&) = delete;
    Camera_Guard& operator=(const Camera_Guard&) = delete;
    // 0 when held; CAMERA_STATUS_BUSY when another writer kept the camera.
    int32_t status() const { return status_; }

private:
    Extension_Unit_Base_Protocol* object_;
    int32_t status_;
};

}  // namespace zelkora

#endif
