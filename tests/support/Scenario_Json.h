// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's settings as tests write them: one camera, and a scenario of cameras.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace zelkora_test {

// A camera of `chip` at `node`, with any further settings (USB identity, flash, ...).
inline nlohmann::json camera_json(const std::string& chip, const std::string& node = "/dev/video0",
                                  const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json c = {{"chip", chip}, {"node", node}};
    c.update(extra);
    return c;
}

// A scenario of these cameras, on the virtual clock unless `virtual_time` is false.
inline nlohmann::json scenario_json(std::vector<nlohmann::json> cameras, bool virtual_time = true) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& c : cameras) list.push_back(std::move(c));
    return {{"virtual_time", virtual_time}, {"cameras", std::move(list)}};
}

}  // namespace zelkora_test
