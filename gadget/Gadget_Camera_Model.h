// SPDX-License-Identifier: LicenseRef-zelkora
// Builds the gadget's camera model from a scenario file's camera entry, with the same
// identity keys and feature installers as the virtual camera's driver.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "model/Camera_Model.h"

namespace zelkora_gadget {

// `camera` is one entry of a scenario's "cameras" array.
std::unique_ptr<vcam::Camera_Model> make_camera_model(const nlohmann::json& camera);

}  // namespace zelkora_gadget
