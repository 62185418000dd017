// SPDX-License-Identifier: LicenseRef-zelkora
// Raw extension-unit requests on a camera's own channels, for experts.
#include "camera_api/Camera_Raw_Xu.h"

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "Linux_V4L2_Enum/Held_Camera.h"
#include "camera_api/Camera_Lock.h"

namespace {

// The holder's channel of unit 3 (EXT_UNIT1) or 4 (EXT_UNIT2), or null.
ExtUnit* channel(pDevice_Point pMes, uint8_t unit) {
    // Checked first because the API takes handles from outside, and a device point may exist
    // without a protocol object; both cases end as -1 in raw.
    if (pMes == nullptr || pMes->p_device == nullptr) return nullptr;
    // The handle stores the object as an untyped pointer, so it is first cast back to its base
    // class. The dynamic cast then gives null for a protocol object of another class, which has no
    // channels to offer.
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(
        static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device));
    if (chip == nullptr || chip->pExtUnit == nullptr) return nullptr;
    if (unit == 3) return &chip->pExtUnit->EXT_UNIT1;
    if (unit == 4) return &chip->pExtUnit->EXT_UNIT2;
    return nullptr;
}

template <typename Request>
int32_t raw(pDevice_Point pMes, uint8_t unit, BYTE* data, uint16_t length, Request request) {
    if (pMes == nullptr || data == nullptr || length == 0) return -1;
    // A camera busy at its count answers busy, whatever unit is asked for.
    if (zelkora::is_held_camera(static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device)))
        return CAMERA_STATUS_BUSY;
    ExtUnit* xu = channel(pMes, unit);
    if (xu == nullptr) return -1;
    zelkora::Camera_Guard guard(pMes->p_device);
    if (guard.status() != 0) return guard.status();
    return request(*xu);
}

}  // namespace

extern "C" {

int32_t Camera_Xu_Get_Cur(pDevice_Point pMes, uint8_t unit, uint8_t selector, BYTE* data, uint16_t length) {
    return raw(pMes, unit, data, length,
               [&](ExtUnit& xu) { return xu.get_Property(selector, length, data); });
}

int32_t Camera_Xu_Set_Cur(pDevice_Point pMes, uint8_t unit, uint8_t selector, BYTE* data, uint16_t length) {
    return raw(pMes, unit, data, length,
               [&](ExtUnit& xu) { return xu.put_Property(selector, length, data); });
}

}  // extern "C"
