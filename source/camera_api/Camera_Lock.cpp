// SPDX-License-Identifier: LicenseRef-zelkora
// Camera_Lock, Camera_Read_Lock and Camera_Unlock: the per-camera lock held across a caller's job.
#include "camera_api/Camera_Lock.h"

#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "Linux_V4L2_Enum/Held_Camera.h"
#include "base/C_Boundary.h"

extern "C" {

// The deadline made from timeout_ms covers both waits: first for another thread of this process,
// then for another process's flock. A thread that already owns the camera only goes one level
// deeper.
int32_t Camera_Lock(pDevice_Point pMes, uint32_t timeout_ms) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr) return -1;
        return zelkora::lock_camera(static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device), timeout_ms,
                                    true);
    });
}

int32_t Camera_Read_Lock(pDevice_Point pMes, uint32_t timeout_ms) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr) return -1;
        return zelkora::lock_camera(static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device), timeout_ms,
                                    true, zelkora::Access::Read);
    });
}

int32_t Camera_Is_Busy(pDevice_Point pMes) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr) return -1;
        return zelkora::is_held_camera(static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device)) ? 1 : 0;
    });
}

int32_t Camera_Unlock(pDevice_Point pMes) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || pMes->p_device == nullptr) return -1;
        // Works only from the thread that locked; nested locks need as many unlocks before the
        // camera is freed.
        return zelkora::unlock_camera(static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device));
    });
}

}  // extern "C"
