// SPDX-License-Identifier: LicenseRef-zelkora
// UVC extension-unit transport: request records and one channel (ExtUnit) per unit.
#ifndef ZELKORA_EXT_UNIT_H
#define ZELKORA_EXT_UNIT_H

#include <cstdint>
#include "zelkora_export.h"

// One extension-unit request, shaped like a USB control request.
typedef struct _Windows_UVC_XU_control_ {
    uint8_t b_Request_type;  // 0xA1 read, 0x21 write; not used on Linux
    uint8_t b_Request;       // 0x01 SET_CUR, 0x81 GET_CUR, 0x85 GET_LEN
    uint16_t w_Value;        // control selector (low byte)
    uint16_t w_Index;        // extension unit id (low byte)
    uint16_t w_Length;       // data bytes
    uint8_t* p_data;
    uint32_t u_rev;  // GET_LEN answers and small payloads live here
} Windows_UVC_xu_control, *pWindows_UVC_xu_control, *pV4L2_UVC_xu_control;

// A GET_LEN request followed by the request proper on the same control.
typedef struct _Windows_XU_control_unit {
    Windows_UVC_xu_control get_len;
    Windows_UVC_xu_control cur;
} Windows_XU_control_unit, Windows_UVC_xu_control_unit, V4L2_UVC_xu_control_unit,
    *pWindows_UVC_xu_control_unit;

namespace zelkora {
// UVC request codes and the USB request types that go with them.
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kTypeRead = 0xA1;
constexpr uint8_t kTypeWrite = 0x21;

// Builders for table rows; p_data stays null, callers point it at their variables.
constexpr Windows_UVC_xu_control xu_get_len(uint16_t selector, uint16_t unit, uint32_t preset) {
    return {kTypeRead, kGetLen, selector, unit, 2, nullptr, preset};
}
constexpr Windows_UVC_xu_control xu_set_cur(uint16_t selector, uint16_t unit, uint16_t length,
                                            uint32_t preset = 0) {
    return {kTypeWrite, kSetCur, selector, unit, length, nullptr, preset};
}
constexpr Windows_UVC_xu_control xu_get_cur(uint16_t selector, uint16_t unit, uint16_t length,
                                            uint32_t preset = 0) {
    return {kTypeRead, kGetCur, selector, unit, length, nullptr, preset};
}
}  // namespace zelkora

// One transport channel: a video-node descriptor and an extension unit id.
class ZELKORA_API ExtUnit {
public:
    ExtUnit() = default;
    virtual ~ExtUnit();
    virtual int32_t EXT_UNIT_IO(pWindows_UVC_xu_control pWindows_Unit);
    virtual int32_t EXT_UNIT_IO(pWindows_UVC_xu_control_unit pWindows_Unit);
    virtual int32_t put_Property(uint32_t PropertyId, uint32_t ulSize, uint8_t* pValue);
    virtual int32_t get_Property(uint32_t PropertyId, uint32_t ulSize, uint8_t* pValue);
    virtual int32_t set_CameraControl(int32_t fd);
    virtual int32_t set_V4L2(int32_t fd, uint16_t EXIDINDEX);
    virtual int32_t V4L2_UVC_xu_control_unit_transfer(V4L2_UVC_xu_control_unit* unit);
    virtual int32_t V4L2_UNIT_IO(pV4L2_UVC_xu_control pV4L2_Unit);

    uint16_t m_dwNodeId = 0;
    int32_t dev_fd = 0;
};

#endif
