// SPDX-License-Identifier: LicenseRef-zelkora
// Fuzzes the virtual camera's scenario files: any text, any JSON. A scenario is taken or
// refused with a Scenario_Error that names the key and what is wrong with it; it never crashes
// the world or leaves it unusable.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver/World.h"
#include "scenario/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json scenario = nlohmann::json::parse(data, data + size, nullptr, false);
    if (scenario.is_discarded()) return 0;
    vcam::World& world = vcam::World::instance();
    world.reset();
    try {
        world.load_scenario(scenario);
    } catch (const vcam::Scenario_Error&) {
    }
    // Whatever was taken, the world can be emptied and a camera added again.
    world.reset();
    world.add_camera();
    if (world.camera_count() != 1) abort();
    world.reset();
    return 0;
}
