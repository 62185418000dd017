// SPDX-License-Identifier: LicenseRef-zelkora
// One extension-unit channel: maps request records onto the uvcvideo UVCIOC_CTRL_QUERY ioctl.
#include "Extension_Unit/ext_unit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

namespace {

// Sends extension-unit requests to a camera through the uvcvideo ioctl. Single requests, including
// those put_Property and get_Property build, pass through V4L2_UNIT_IO, while paired ones go to
// V4L2_UVC_xu_control_unit_transfer; both end in send_query, which holds the retry policy. A
// descriptor must be set before any transfer, and the property calls also need the unit number
// that set_V4L2 stores.
constexpr int kRetries = 4;  // a query is tried at most kRetries + 1 times

bool retryable(int err) { return err == EINTR || err == EAGAIN || err == ETIMEDOUT; }

void give_up(int err) {
    fprintf(stderr, "V4L2_CORE: ioctl (%i) retried %i times - giving up: %s)\n",
            static_cast<int>(UVCIOC_CTRL_QUERY), kRetries, strerror(err));
}

int32_t send_query(int32_t fd, const Windows_UVC_xu_control& request, uint8_t* data) {
    uvc_xu_control_query query{};
    query.unit = static_cast<uint8_t>(request.w_Index & 0xFF);
    query.selector = static_cast<uint8_t>(request.w_Value & 0xFF);
    query.query = request.b_Request;
    query.size = request.w_Length;
    query.data = data;

    int counter = kRetries;
    // Five straight EINTR failures take counter from 4 to -1, and the fifth gives up. Any other
    // error returns at once, with a message only if it comes on the fourth try. The result is
    // ioctl's -1, not the errno value.
    for (;;) {
        int result = ioctl(fd, UVCIOC_CTRL_QUERY, &query);
        if (result == 0) return 0;
        int err = errno;
        --counter;
        if (counter < 0) {
            give_up(err);
            return result;
        }
        if (retryable(err)) continue;
        if (counter == 0) give_up(err);
        return result;
    }
}

}  // namespace

ExtUnit::~ExtUnit() = default;

int32_t ExtUnit::set_V4L2(int32_t fd, uint16_t EXIDINDEX) {
    m_dwNodeId = EXIDINDEX;
    dev_fd = fd;
    return 0;
}

// Swaps the descriptor but keeps the unit number. With -1, later requests fail with EBADF, which
// is not retried.
int32_t ExtUnit::set_CameraControl(int32_t fd) {
    dev_fd = fd;
    return 0;
}

int32_t ExtUnit::EXT_UNIT_IO(pWindows_UVC_xu_control pWindows_Unit) { return V4L2_UNIT_IO(pWindows_Unit); }

int32_t ExtUnit::EXT_UNIT_IO(pWindows_UVC_xu_control_unit pWindows_Unit) {
    return V4L2_UVC_xu_control_unit_transfer(pWindows_Unit);
}

int32_t ExtUnit::V4L2_UNIT_IO(pV4L2_UVC_xu_control pV4L2_Unit) {
    usleep(1000);  // spaces consecutive single requests on the device
    return send_query(dev_fd, *pV4L2_Unit, pV4L2_Unit->p_data);
}

int32_t ExtUnit::V4L2_UVC_xu_control_unit_transfer(V4L2_UVC_xu_control_unit* unit) {
    // The GET_LEN answer (16 bits, little-endian) lands in the low bytes of get_len.u_rev.
    unit->get_len.p_data = nullptr;
    int32_t first = send_query(dev_fd, unit->get_len, reinterpret_cast<uint8_t*>(&unit->get_len.u_rev));
    // Sent even when the length query failed, so a nonzero result does not prove that this request
    // had no effect.
    int32_t second = send_query(dev_fd, unit->cur, unit->cur.p_data);
    if (first == 0 && second == 0) return 0;
    if (first == 0) return second;
    return second == 0 ? first : (first | second);
}

// Only the low 16 bits of ulSize reach the request, and pValue must hold that many bytes.
int32_t ExtUnit::put_Property(uint32_t PropertyId, uint32_t ulSize, uint8_t* pValue) {
    Windows_UVC_xu_control request =
        zelkora::xu_set_cur(static_cast<uint16_t>(PropertyId), m_dwNodeId, static_cast<uint16_t>(ulSize));
    request.p_data = pValue;
    return EXT_UNIT_IO(&request);
}

int32_t ExtUnit::get_Property(uint32_t PropertyId, uint32_t ulSize, uint8_t* pValue) {
    Windows_UVC_xu_control request =
        zelkora::xu_get_cur(static_cast<uint16_t>(PropertyId), m_dwNodeId, static_cast<uint16_t>(ulSize));
    request.p_data = pValue;
    return EXT_UNIT_IO(&request);
}
