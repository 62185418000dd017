// SPDX-License-Identifier: LicenseRef-zelkora
// Test fixture over the in-process virtual camera: a clean world, virtual time, helpers.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/World.h"

namespace zelkora_test {

class Vcam_Test : public ::testing::Test {
protected:
    void SetUp() override {
        world().reset();
        world().clock().set_virtual(true);
    }
    void TearDown() override { world().reset(); }

    static vcam::World& world() { return vcam::World::instance(); }
    vcam::Camera_Model& add_camera(nlohmann::json config = nlohmann::json::object()) {
        return world().add_camera(std::move(config));
    }
    // Opens a node read-write and non-blocking, as the maintenance side does.
    static int open_node(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NONBLOCK); }
    static std::vector<vcam::Event> xu() { return world().log().xu_queries(); }
};

}  // namespace zelkora_test
