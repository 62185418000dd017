// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture for tests that enumerate cameras: a clean world, no registry and no camera
// instances left over from earlier tests, and helpers to read the request log per camera.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Linux_V4L2_Enum/usb_video_enum.h"
#include "Scenario_Json.h"
#include "Vcam_Fixture.h"
#include "camera_api/Camera_Api.h"

namespace zelkora_test {

class Camera_Set_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        Camera_UnInit();
        forget_earlier_cameras();
        world().log().clear();
    }
    void TearDown() override {
        Camera_UnInit();
        Vcam_Test::TearDown();
    }

    // An enumeration that sees no camera retires every instance earlier tests left behind,
    // closing their descriptors.
    static void forget_earlier_cameras() {
        List_Container<Extension_Unit_Base_Protocol*> none;
        USB_Video_Enum enumeration(&none);
    }

    // A camera with its own USB identity at the given node.
    static nlohmann::json camera(const std::string& chip, const std::string& node, int busnum, int devnum,
                                 const std::string& port) {
        return camera_json(chip, node, {{"usb", {{"busnum", busnum}, {"devnum", devnum}, {"port", port}}}});
    }

    // The extension-unit queries that reached each camera since the log was last cleared.
    static std::vector<vcam::Event> xu_of(int camera) { return world().log().xu_queries(camera); }
};

}  // namespace zelkora_test
