// The per-camera locks behind Camera_Lock: one record per protocol object while it is held or
// waited for, recursive for the holding thread, with an exclusive flock on the camera's node
// held alongside so that other processes keep out as well.
#ifndef ZELKORA_CAMERA_LOCK_TABLE_H
#define ZELKORA_CAMERA_LOCK_TABLE_H

#include <cstdint>

class Extension_Unit_Base_Protocol;

namespace zelkora {

// 0, CAMERA_STATUS_BUSY when the wait ran out, -1 when `need_node` and the object has no
// node of its own to lock (null, a fallback object, a camera that is gone).
int32_t lock_camera(Extension_Unit_Base_Protocol* object, uint32_t timeout_ms, bool need_node);
// One try at the in-process lock alone (for the instance table, which changes the object).
bool try_lock_in_process(Extension_Unit_Base_Protocol* object);
// 0, or -1 when the calling thread does not hold the object. `collect`: let the instance
// table free retired objects afterwards.
int32_t unlock_camera(const Extension_Unit_Base_Protocol* object, bool collect = true);
// Takes the exclusive flock on a node's descriptor, waiting up to timeout_ms for another
// process that holds it. False only when that wait ran out.
bool flock_node(int fd, uint32_t timeout_ms);
// True while some thread holds or waits for the object's lock.
bool camera_lock_in_use(const Extension_Unit_Base_Protocol* object);
// The object is being destroyed: its record goes (its descriptor closes with it, and the
// flock with the descriptor).
void forget_camera_lock(const Extension_Unit_Base_Protocol* object);

// Holds a camera for one operation of the library, with the default wait.
class Camera_Guard {
public:
    explicit Camera_Guard(void* object);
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
