// SPDX-License-Identifier: LicenseRef-zelkora
// Loading a scenario into the world: the world's entry points that the scenario layer builds.
#include "driver/World.h"

#include "scenario/Scenario.h"

namespace vcam {

void World::load_scenario(const nlohmann::json& scenario) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    apply_scenario(*this, scenario);
}

bool World::load_scenario_file(const std::string& path, std::string* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        apply_scenario(*this, read_scenario_file(path), path);
        return true;
    } catch (const Scenario_Error& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace vcam
