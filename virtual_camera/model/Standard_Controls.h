// The standard UVC controls of the camera's processing unit (brightness, contrast): their
// ranges as GET_MIN/MAX/RES/DEF answer them and their current values in the model.
#pragma once

#include <cstdint>
#include <vector>

namespace vcam {

class Camera_Model;

struct Standard_Control {
    uint8_t selector;  // processing-unit control selector
    uint32_t v4l2_id;  // the control uvcvideo maps it to
    const char* name;  // uvcvideo's name for it
    int16_t minimum, maximum, resolution, default_value;
    bool signed_data;  // uvcvideo clamps signed controls as signed, the others as unsigned
    uint8_t control_bit;  // its bit in the processing unit descriptor's bmControls
};

// In the order of their V4L2 ids, as uvcvideo lists them.
const std::vector<Standard_Control>& standard_controls();
const Standard_Control* standard_control_by_id(uint32_t v4l2_id);

// The value a control holds now (its default after every start of the firmware).
int16_t standard_value(const Camera_Model& model, uint8_t selector);
void set_standard_value(Camera_Model& model, uint8_t selector, int16_t value);

}  // namespace vcam
