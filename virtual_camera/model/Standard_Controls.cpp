// The processing unit's controls and their values.
#include "model/Standard_Controls.h"

#include <linux/videodev2.h>

#include "model/Camera_Model.h"

namespace vcam {

namespace {
constexpr uint8_t kPuBrightness = 0x02, kPuContrast = 0x03;
}

const std::vector<Standard_Control>& standard_controls() {
    static const std::vector<Standard_Control> controls = {
        {kPuBrightness, V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128, true, 0},
        {kPuContrast, V4L2_CID_CONTRAST, "Contrast", 0, 255, 1, 128, false, 1},
    };
    return controls;
}

const Standard_Control* standard_control_by_id(uint32_t v4l2_id) {
    for (const auto& control : standard_controls())
        if (control.v4l2_id == v4l2_id) return &control;
    return nullptr;
}

int16_t standard_value(const Camera_Model& model, uint8_t selector) {
    auto it = model.processing_unit.find(selector);
    if (it != model.processing_unit.end()) return it->second;
    for (const auto& control : standard_controls())
        if (control.selector == selector) return control.default_value;
    return 0;
}

void set_standard_value(Camera_Model& model, uint8_t selector, int16_t value) {
    model.processing_unit[selector] = value;
}

void install_standard_controls(Camera_Model& model) {
    model.on_boot.push_back([](Camera_Model& m) { m.processing_unit.clear(); });
}

}  // namespace vcam
