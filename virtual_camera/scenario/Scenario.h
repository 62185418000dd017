// SPDX-License-Identifier: LicenseRef-zelkora
// Scenario files: a JSON description of the cameras, foreign nodes, faults and clock.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vcam {

class World;

// A scenario that cannot be built: which file, which key (empty for the file as a whole), why.
class Scenario_Error : public std::runtime_error {
public:
    Scenario_Error(std::string file, std::string key, std::string reason);
    const std::string& file() const { return file_; }
    const std::string& key() const { return key_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_, key_, reason_;
};

// The file's JSON; Scenario_Error when it is missing, unreadable or no JSON object.
nlohmann::json read_scenario_file(const std::string& path);
// Builds the scenario into the world (added to what is there); Scenario_Error naming the key
// whose value it cannot take (`file` only goes into the error).
void apply_scenario(World& world, const nlohmann::json& scenario, const std::string& file = "");
// "EAGAIN" and friends, or a number.
int errno_from_json(const nlohmann::json& value);

}  // namespace vcam
