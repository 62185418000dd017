// SPDX-License-Identifier: LicenseRef-zelkora
// Controls a program maps onto an extension unit with UVCIOC_CTRL_MAP, as uvcvideo keeps them:
// the mapping's checks, the unit found by its GUID in the camera's descriptors, the control's
// size and abilities asked of the camera, and the value as bits of the control's bytes.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "driver/Call_Failure.h"
#include "driver/User_Memory.h"
#include "driver/V4l2_Capture.h"
#include "model/Standard_Controls.h"
#include "model/Usb_Descriptors.h"

namespace vcam {

namespace {

constexpr uint32_t kMaxMenuEntries = 32;  // UVC_MAX_CONTROL_MENU_ENTRIES
constexpr size_t kMaxMappings = 1024;     // UVC_MAX_CONTROL_MAPPINGS

// The extension unit of `guid` in the camera's control interface, and whether its bmControls
// has the control of `selector` (0: no such unit or control).
uint8_t unit_of(const Camera_Model& model, const uint8_t (&guid)[16], uint8_t selector) {
    const std::vector<uint8_t> d = usb::configuration_descriptor(model, 1024);
    for (size_t at = 0; at + 2 < d.size() && d[at] >= 2; at += d[at]) {
        const uint8_t* u = d.data() + at;
        // CS_INTERFACE, VC_EXTENSION_UNIT: id at 3, GUID at 4, bNrInPins at 21, bControlSize after the pins.
        if (u[1] != 0x24 || u[2] != 0x06 || d[at] < 24 || memcmp(u + 4, guid, 16) != 0) continue;
        const size_t size_at = 22 + u[21];
        if (size_at >= d[at]) return 0;
        const uint8_t control_size = u[size_at];
        const unsigned bit = static_cast<unsigned>(selector) - 1;
        if (selector == 0 || bit / 8 >= control_size || size_at + 1 + bit / 8 >= d[at]) return 0;
        return (u[size_at + 1 + bit / 8] >> (bit % 8)) & 1 ? u[3] : 0;
    }
    return 0;
}

}  // namespace

int V4l2_Capture::ctrl_map(Open_File&, void* arg) {
    auto* x = static_cast<uvc_xu_control_mapping*>(arg);
    if (x->data_type > UVC_CTRL_DATA_TYPE_BITMASK) return fail(EINVAL);
    Xu_Mapping m;
    m.id = x->id;
    x->name[sizeof(x->name) - 1] = '\0';
    // A control of V4L2's own keeps V4L2's name; a new one must bring its own.
    const Standard_Control* known = standard_control_by_id(x->id);
    if (x->name[0] == '\0' && known == nullptr) return fail(EINVAL);
    m.name = known != nullptr ? known->name : reinterpret_cast<const char*>(x->name);
    m.selector = x->selector;
    m.size = x->size;
    m.offset = x->offset;
    m.v4l2_type = x->v4l2_type;
    m.data_type = x->data_type;
    switch (x->v4l2_type) {
        case V4L2_CTRL_TYPE_INTEGER:
        case V4L2_CTRL_TYPE_BOOLEAN:
        case V4L2_CTRL_TYPE_BUTTON:
            break;
        case V4L2_CTRL_TYPE_MENU:
            if (x->menu_count == 0 || x->menu_count > kMaxMenuEntries) return fail(EINVAL);
            if (!user_memory_ok(x->menu_info, x->menu_count * sizeof(uvc_menu_info), false))
                return fail(EFAULT);
            m.menu.assign(x->menu_info, x->menu_info + x->menu_count);
            break;
        default:
            return fail(ENOTTY);
    }
    if (m.id & ~static_cast<uint32_t>(V4L2_CTRL_ID_MASK)) return fail(EINVAL);
    if (model_ == nullptr) return fail(ENOENT);
    m.unit = unit_of(*model_, x->entity, x->selector);
    if (m.unit == 0) return fail(ENOENT);
    // The control's size and abilities, asked of the camera once.
    uint8_t info = 0, length[2] = {0, 0};
    if (!xu_request || xu_request(m.unit, m.selector, UVC_GET_LEN, length, 2) != 0 ||
        xu_request(m.unit, m.selector, UVC_GET_INFO, &info, 1) != 0)
        return fail(ENOENT);
    m.info = info;
    m.length = static_cast<uint16_t>(length[0] | length[1] << 8);
    if (m.size > 32 || m.offset + m.size > m.length * 8u) return fail(EINVAL);
    for (const Xu_Mapping& other : mappings_)
        if (other.id == m.id && other.unit == m.unit && other.selector == m.selector) return fail(EEXIST);
    if (mappings_.size() >= kMaxMappings) return fail(ENOMEM);
    mappings_.push_back(std::move(m));
    return 0;
}

const Xu_Mapping* V4l2_Capture::mapping_for(uint32_t id) const {
    const bool next = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    id &= V4L2_CTRL_ID_MASK;
    const Xu_Mapping* found = nullptr;
    for (const Xu_Mapping& m : mappings_) {
        if (next ? m.id > id && (found == nullptr || m.id < found->id) : m.id == id) {
            found = &m;
            if (!next) break;
        }
    }
    return found;
}

int V4l2_Capture::mapped_read(const Xu_Mapping& m, uint8_t query, std::vector<uint8_t>& data) const {
    data.assign(m.length, 0);
    if (!xu_request) return EIO;
    return xu_request(m.unit, m.selector, query, data.data(), m.length);
}

int V4l2_Capture::mapped_range(const Xu_Mapping& m, const Xu_Range*& range) const {
    const auto key = std::make_pair(m.unit, m.selector);
    auto it = xu_ranges_.find(key);
    if (it == xu_ranges_.end()) {
        // An extension unit's control answers its range: uvcvideo asks for all of it at once
        // (a camera that stalls at GET_RES gets a step of 0).
        Xu_Range r;
        for (auto [query, data] : {std::pair<uint8_t, std::vector<uint8_t>*>{UVC_GET_DEF, &r.def},
                                   {UVC_GET_MIN, &r.min},
                                   {UVC_GET_MAX, &r.max}}) {
            if (int error = mapped_read(m, query, *data)) return error;
        }
        if (mapped_read(m, UVC_GET_RES, r.res) != 0) r.res.assign(m.length, 0);
        it = xu_ranges_.emplace(key, std::move(r)).first;
    }
    range = &it->second;
    return 0;
}

int V4l2_Capture::fill_mapped_queryctrl(const Xu_Mapping& m, v4l2_queryctrl& q) const {
    memset(&q, 0, sizeof(q));
    q.id = m.id;
    q.type = m.v4l2_type;
    snprintf(reinterpret_cast<char*>(q.name), sizeof(q.name), "%s", m.name.c_str());
    if (!(m.info & UVC_CONTROL_CAP_GET)) q.flags |= V4L2_CTRL_FLAG_WRITE_ONLY;
    if (!(m.info & UVC_CONTROL_CAP_SET)) q.flags |= V4L2_CTRL_FLAG_READ_ONLY;
    const Xu_Range* range = nullptr;
    if (int error = mapped_range(m, range)) return error;
    q.default_value = m.get(range->def);
    switch (m.v4l2_type) {
        case V4L2_CTRL_TYPE_MENU: {
            q.minimum = 0;
            q.maximum = static_cast<int32_t>(m.menu.size()) - 1;
            q.step = 1;
            const int32_t uvc_default = q.default_value;
            for (size_t i = 0; i < m.menu.size(); ++i)
                if (static_cast<int32_t>(m.menu[i].value) == uvc_default) {
                    q.default_value = static_cast<int32_t>(i);
                    break;
                }
            return 0;
        }
        case V4L2_CTRL_TYPE_BOOLEAN:
            q.minimum = 0;
            q.maximum = 1;
            q.step = 1;
            return 0;
        case V4L2_CTRL_TYPE_BUTTON:
            return 0;
        default:
            break;
    }
    q.minimum = m.get(range->min);
    q.maximum = m.get(range->max);
    q.step = m.get(range->res);
    return 0;
}

int V4l2_Capture::mapped_value(const Xu_Mapping& m, int32_t& value) const {
    std::vector<uint8_t> data;
    if (int error = mapped_read(m, UVC_GET_CUR, data)) return error;
    value = m.get(data);
    if (m.v4l2_type == V4L2_CTRL_TYPE_MENU)
        for (size_t i = 0; i < m.menu.size(); ++i)
            if (static_cast<int32_t>(m.menu[i].value) == value) {
                value = static_cast<int32_t>(i);
                break;
            }
    return 0;
}

// uvcvideo's adjustment of a value to set, then, for SET, the control's bytes with the
// mapping's bits changed (the rest as the camera holds them) sent with SET_CUR.
int V4l2_Capture::mapped_set(const Xu_Mapping& m, int32_t& value, bool commit) const {
    int32_t uvc = value;
    switch (m.v4l2_type) {
        case V4L2_CTRL_TYPE_INTEGER: {
            const Xu_Range* range = nullptr;
            if (int error = mapped_range(m, range)) return error;
            const int32_t lo = m.get(range->min), hi = m.get(range->max);
            uint32_t step = static_cast<uint32_t>(m.get(range->res));
            if (step == 0) step = 1;
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(lo) +
                                             (static_cast<uint32_t>(value - lo) + step / 2) / step * step);
            if (m.data_type == UVC_CTRL_DATA_TYPE_SIGNED) {
                v = v < lo ? lo : v > hi ? hi : v;
            } else {
                const uint32_t u = static_cast<uint32_t>(v);
                v = u < static_cast<uint32_t>(lo) ? lo : u > static_cast<uint32_t>(hi) ? hi : v;
            }
            value = uvc = v;
            break;
        }
        case V4L2_CTRL_TYPE_BOOLEAN:
            value = uvc = value < 0 ? 0 : value > 1 ? 1 : value;
            break;
        case V4L2_CTRL_TYPE_MENU:
            if (value < 0 || static_cast<size_t>(value) >= m.menu.size()) return ERANGE;
            uvc = static_cast<int32_t>(m.menu[static_cast<size_t>(value)].value);
            break;
        default:
            break;
    }
    if (!commit) return 0;
    std::vector<uint8_t> data(m.length, 0);
    // A mapping narrower than the control changes only its bits of what the camera holds.
    if (m.size != m.length * 8u && (m.info & UVC_CONTROL_CAP_GET))
        if (int error = mapped_read(m, UVC_GET_CUR, data)) return error;
    m.set(uvc, data);
    return xu_request ? xu_request(m.unit, m.selector, UVC_SET_CUR, data.data(), m.length) : EIO;
}

}  // namespace vcam
