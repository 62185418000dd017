// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's controls against the real uvcvideo's with the gadget camera (the
// real-kernel tier's stored output): the control probe's transcript and v4l2-ctl's listing
// must read the same, line by line; and a control set by one process is what another process
// of the same session reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Command_Output.h"
#include "Text_File.h"

namespace {

using zelkora_test::read_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using Program_Run = zelkora_test::Command_Output;

Program_Run run(const std::string& command) { return zelkora_test::run_command(command); }

// The gadget camera's scenario, in a directory of the test's own.
class Controls_Against_Uvcvideo : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        scenario = std::string(dir) + "/scenario.json";
        std::ofstream(scenario) << nlohmann::json{
            {"cameras", {{{"chip", "SPCA2650"}, {"card", "Zelkora Gadget Camera"}}}}};
    }
    void TearDown() override {
        std::remove(scenario.c_str());
        rmdir(dir);
    }
    // `command` under the launcher; its standard output and error.
    Program_Run under_launcher(const std::string& command) {
        return run("cd " + std::string(dir) + " && " + std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " +
                   scenario + " " + command + " 2>&1");
    }
    // Every line as the guest's, the first differences named.
    static void expect_same_lines(const std::string& stored_name, const std::string& ours) {
        const auto theirs =
            lines_of(read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/" + stored_name));
        ASSERT_GT(theirs.size(), 10u) << "the stored output of the real-kernel tier: " << stored_name;
        const auto mine = lines_of(ours);
        int shown = 0;
        for (size_t i = 0; i < std::max(theirs.size(), mine.size()) && shown < 10; ++i) {
            const std::string a = i < theirs.size() ? theirs[i] : "(none)";
            const std::string b = i < mine.size() ? mine[i] : "(none)";
            if (a == b) continue;
            ADD_FAILURE() << stored_name << " line " << i + 1 << "\n  uvcvideo: " << a
                          << "\n  ours:     " << b;
            ++shown;
        }
    }
    char dir[40] = "/tmp/zelkora-controls-XXXXXX";
    std::string scenario;
};

TEST_F(Controls_Against_Uvcvideo, TheProbesTranscriptIsTheGuests) {
    auto r = under_launcher(std::string(ZELKORA_BUILD_DIR) + "/vm/zelkora-controls-probe /dev/video0");
    ASSERT_EQ(r.status, 0) << r.output;
    expect_same_lines("controls-uvcvideo.txt", r.output);
}

TEST_F(Controls_Against_Uvcvideo, V4l2CtlListsTheControlsAndMenusAsInTheGuest) {
    auto r = under_launcher("v4l2-ctl -d /dev/video0 --list-ctrls-menus");
    ASSERT_EQ(r.status, 0) << r.output;
    expect_same_lines("v4l2-ctl-list-ctrls-menus-uvcvideo.txt", r.output);
}

TEST_F(Controls_Against_Uvcvideo, AControlSetByOneProcessIsReadByTheNext) {
    // Each v4l2-ctl is a process of its own; the camera service holds the one camera.
    auto r = under_launcher(
        "sh -c 'v4l2-ctl -d /dev/video0 -c brightness=-7,white_balance_automatic=1,power_line_frequency=2 &&"
        " v4l2-ctl -d /dev/video0 -c auto_exposure=1 && v4l2-ctl -d /dev/video0 -c "
        "exposure_time_absolute=400 &&"
        " v4l2-ctl -d /dev/video0 -C brightness,power_line_frequency,auto_exposure,exposure_time_absolute &&"
        " v4l2-ctl -d /dev/video0 -l | grep white_balance_temperature'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "brightness: -7\n"
              "power_line_frequency: 2\n"
              "auto_exposure: 1 (Manual Mode)\n"
              "exposure_time_absolute: 400\n"
              "      white_balance_temperature 0x0098091a (int)    : min=2800 max=6500 step=10 default=4600 "
              "value=4600 flags=inactive\n");
}

}  // namespace
