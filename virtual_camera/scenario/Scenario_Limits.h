// SPDX-License-Identifier: LicenseRef-zelkora
// What a scenario's values may be: values a real camera and kernel could not have (a node the
// kernel cannot name, a bus number past the kernel's, a frame rate or size out of range) are
// refused with their key before anything is built.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vcam {

// Parses a scenario's text; a number too large for JSON's range becomes a Scenario_Error naming
// its key ("cameras[0].usb.busnum"). Other parse errors are the library's, as thrown.
nlohmann::json parse_scenario_text(const std::string& text, const std::string& file);

// Scenario_Error for the first value out of its range.
void check_scenario_limits(const nlohmann::json& scenario, const std::string& file);

}  // namespace vcam
