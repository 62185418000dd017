// SPDX-License-Identifier: LicenseRef-zelkora
// The standard UVC controls of the camera terminal and the processing unit: what the firmware
// answers to GET_INFO/LEN/MIN/MAX/RES/DEF, how uvcvideo maps each to a V4L2 control, and the
// current values in the model. One table for the descriptors' bmControls, the gadget's answers
// and the virtual driver's V4L2 view.
#pragma once

#include <cstdint>
#include <vector>

namespace vcam {

class Camera_Model;

// The requests a control answers beside GET_CUR, SET_CUR, GET_INFO and GET_LEN.
enum Range_Request : uint8_t {
    kAnswersMin = 1 << 0,
    kAnswersMax = 1 << 1,
    kAnswersRes = 1 << 2,
    kAnswersDef = 1 << 3,
    kAnswersRange = kAnswersMin | kAnswersMax | kAnswersRes | kAnswersDef,
};

// How uvcvideo reads the control's bytes and what V4L2 type it makes of them.
enum class Control_Type : uint8_t {
    Signed,    // integer, little-endian two's complement
    Unsigned,  // integer
    Boolean,   // one byte, 0 or 1
    Enum,      // menu: the UVC value is the menu index
    Bitmask,   // menu: each entry is one bit; GET_RES holds the entries the camera offers
};

struct Menu_Entry {
    int32_t uvc_value;  // what GET_CUR/SET_CUR carry for the entry
    const char* name;   // uvcvideo's name for it
};

struct Standard_Control {
    uint8_t entity;       // camera terminal or processing unit (usb::kCameraTerminal, kProcessingUnit)
    uint8_t selector;     // the entity's control selector
    uint8_t control_bit;  // its bit in the entity descriptor's bmControls
    uint8_t length;       // bytes of its value (GET_LEN)
    uint8_t requests;     // Range_Request bits
    Control_Type type;
    uint32_t v4l2_id;  // the control uvcvideo maps it to
    const char* name;  // uvcvideo's name for it
    // UVC values: GET_MIN, GET_MAX, GET_RES (the offered entries' bits for a Bitmask menu) and
    // GET_DEF, which is also the value after every start of the firmware.
    int32_t minimum, maximum, resolution, default_value;
    std::vector<Menu_Entry> menu;  // by V4L2 menu index
    // The automatic control this one yields to (0: none), and the master's V4L2 value that
    // leaves this one to the user.
    uint32_t master_id;
    int32_t master_manual;
};

// In the order of their V4L2 ids, as uvcvideo lists them.
const std::vector<Standard_Control>& standard_controls();
const Standard_Control* standard_control_by_id(uint32_t v4l2_id);
const Standard_Control* standard_control_at(uint8_t entity, uint8_t selector);

// The entity's bmControls: a bit for every control of the table on it.
uint32_t standard_control_bits(uint8_t entity);

// Whether the firmware's automatic mode holds the control now (its master is not at the manual
// value): the firmware then refuses SET_CUR on it.
bool standard_control_automatic(const Camera_Model& model, const Standard_Control& control);

// Whether `value` is one the control takes as it is (in range, on a step, an offered entry).
bool standard_value_valid(const Standard_Control& control, int32_t value);

// The UVC value a control holds now (its default after every start of the firmware).
int32_t standard_value(const Camera_Model& model, const Standard_Control& control);
void set_standard_value(Camera_Model& model, const Standard_Control& control, int32_t value);

}  // namespace vcam
