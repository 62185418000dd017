// SPDX-License-Identifier: LicenseRef-zelkora
// What identifying the cameras of a scenario sends, and nothing more: counted in this process
// on the in-process virtual camera, to hold against what a tool process sent.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "camera_api/Camera_Api.h"
#include "driver/World.h"
#include "model/Request_Log.h"

namespace zelkora_test {

inline std::vector<vcam::Event> identification_requests(const nlohmann::json& scenario) {
    auto& world = vcam::World::instance();
    int n = 0;
    world.reset();
    Camera_Count(&n);  // retires instances of earlier cases, so that this one is new
    Camera_UnInit();
    world.reset();
    world.load_scenario(scenario);
    world.log().clear();
    Camera_Count(&n);
    Camera_UnInit();
    auto events = world.log().xu_queries();
    world.reset();
    Camera_Count(&n);
    Camera_UnInit();
    return events;
}

// Expects `seen` to be the identification alone.
inline void expect_identification_only(const std::vector<vcam::Event>& seen,
                                       const std::vector<vcam::Event>& expected) {
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].selector, expected[i].selector) << i;
        EXPECT_EQ(seen[i].query, expected[i].query) << i;
        EXPECT_EQ(seen[i].data, expected[i].data) << i;
    }
}

}  // namespace zelkora_test
