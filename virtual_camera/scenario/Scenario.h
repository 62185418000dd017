// Scenario files: a JSON description of the cameras, foreign nodes, faults and clock.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vcam {

class World;

// Builds the scenario into the world (added to what is there).
void apply_scenario(World& world, const nlohmann::json& scenario);
// "EAGAIN" and friends, or a number.
int errno_from_json(const nlohmann::json& value);

}  // namespace vcam
