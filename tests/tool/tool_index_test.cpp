// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's camera index names one camera: with camera k of three held by another process's
// writer, every command on every index either reaches its own camera alone or exits 4 as busy,
// sending nothing, and never falls through to another camera.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Test;

// Reads and writes of every kind the tool has, on one camera each.
const char* const kCommands[] = {
    "reg get 0x2310",
    "reg set 0x2310 0x5a",
    "reg get --sensor 0x3000",
    "gpio output 4",
    "gpio get 3",
    "piece read 1 p.bin",
    "exid read e.bin",
    "dump d.bin",
    "piece write 1 p1.bin",
    "info",
};

class Tool_Index_Test : public Tool_Test, public testing::WithParamInterface<int> {};

TEST_P(Tool_Index_Test, EveryIndexReachesItsOwnCameraOrIsBusy) {
    const int held = GetParam();
    nlohmann::json cameras = nlohmann::json::array();
    for (int i = 0; i < 3; ++i)
        cameras.push_back(zelkora_test::camera_json(
            "SPCA2281", "/dev/video" + std::to_string(2 * i),
            {{"usb", {{"serial", "IDX" + std::to_string(i)}, {"port", std::to_string(i + 1)}}}}));
    const std::string camera_set = scenario(zelkora_test::scenario_json(cameras, true));
    write_bytes(path("p1.bin"), std::vector<uint8_t>(4096, 0x5C));
    const std::string node = "video" + std::to_string(2 * held);
    // Under the other process's writer (the exclusive mark on the node's sysfs directory, then
    // the node), one tool run; its exit status and, per camera, the requests the camera got.
    auto held_run = [&](const std::string& args, std::string& err) {
        const std::string line = "cd " + quoted(dir.string()) + " && unset ASAN_OPTIONS && " +
                                 quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                                 quoted(camera_set) + " -- flock -x /sys/class/video4linux/" + node +
                                 " flock -x /dev/" + node + " " + tool() + " " + args + " > stdout 2> stderr";
        const int status = system(line.c_str());
        std::ifstream err_file(path("stderr"));
        err.assign((std::istreambuf_iterator<char>(err_file)), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto requests = [&] {
        std::vector<int> per_camera(3, 0);
        for (const vcam::Event& e : request_log())
            if (e.camera >= 0 && e.camera < 3) ++per_camera[e.camera];
        return per_camera;
    };
    // What every run's count sends: the identification of each free camera, nothing to the held
    // one (a selection that matches no camera stops right after the count).
    std::string err;
    ASSERT_EQ(held_run("-d 9 info", err), 3) << err;
    const std::vector<int> identification = requests();
    EXPECT_EQ(identification[held], 0);
    for (int c = 0; c < 3; ++c) {
        if (c != held) {
            EXPECT_GT(identification[c], 0) << c;
        }
    }
    for (int index = 0; index < 3; ++index) {
        for (const char* command : kCommands) {
            SCOPED_TRACE("index " + std::to_string(index) + ": " + command);
            for (const char* file : {"p.bin", "e.bin", "d.bin"}) std::remove(path(file).c_str());
            const int exit_code = held_run("-d " + std::to_string(index) + " " + command, err);
            const std::vector<int> sent = requests();
            for (int c = 0; c < 3; ++c) {
                if (c != index) {
                    EXPECT_EQ(sent[c], identification[c]) << "camera " << c << " got more than its count";
                }
            }
            if (index == held) {
                EXPECT_EQ(exit_code, 4) << err;
                EXPECT_EQ(err, "zelkora: /dev/" + node + ": camera busy (another writer holds it)\n");
                EXPECT_EQ(sent[index], 0);
            } else {
                EXPECT_EQ(exit_code, 0) << err;
                if (std::string(command) != "info") {
                    EXPECT_GT(sent[index], identification[index]) << "the command reached its camera";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HeldCamera, Tool_Index_Test, testing::Values(0, 1, 2));

}  // namespace
