// SPDX-License-Identifier: LicenseRef-zelkora
// The camera model behind the gadget.
#include "Gadget_Camera_Model.h"

namespace zelkora_gadget {

std::unique_ptr<vcam::Camera_Model> make_camera_model(const nlohmann::json& camera) {
    auto model = std::make_unique<vcam::Camera_Model>(0, camera);
    vcam::read_usb_identity(model->usb, camera);
    vcam::install_features(*model);
    return model;
}

}  // namespace zelkora_gadget
