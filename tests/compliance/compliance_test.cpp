// v4l2-compliance against the virtual camera under the launcher, compared test by test with its
// run against the real uvcvideo driver and the gadget camera (the real-kernel tier's results).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "Command_Output.h"
#include "Scenario_Json.h"

namespace {

// Test name -> result ("OK", "OK (Not Supported)", "FAIL") of the first device in the output.
std::map<std::string, std::string> results_of(const std::string& output) {
    std::map<std::string, std::string> results;
    const std::string device_start = "Compliance test for uvcvideo device";
    size_t begin = output.find(device_start);
    size_t end = begin == std::string::npos ? std::string::npos : output.find(device_start, begin + 1);
    const std::string first = begin == std::string::npos ? "" : output.substr(begin, end - begin);
    // Streaming tests print their frame counter on the same line before the result.
    const std::regex line("\ttest ([^\t\n]+): (OK \\(Not Supported\\)|OK|FAIL)");
    for (auto it = std::sregex_iterator(first.begin(), first.end(), line); it != std::sregex_iterator(); ++it)
        results[(*it)[1]] = (*it)[2];
    return results;
}

// The first device's warnings in order, less those of frames the real bus lost (their number
// depends on the machine's load, not on the driver).
std::vector<std::string> warnings_of(const std::string& output) {
    const std::string device_start = "Compliance test for uvcvideo device";
    size_t begin = output.find(device_start);
    size_t end = begin == std::string::npos ? std::string::npos : output.find(device_start, begin + 1);
    const std::string first = begin == std::string::npos ? "" : output.substr(begin, end - begin);
    std::vector<std::string> warnings;
    const std::regex line("warn: ([^\n]+)");
    for (auto it = std::sregex_iterator(first.begin(), first.end(), line); it != std::sregex_iterator(); ++it)
        if ((*it)[1].str().find("got sequence number") == std::string::npos) warnings.push_back((*it)[1]);
    return warnings;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Program_Run = zelkora_test::Command_Output;

Program_Run run(const std::string& command) { return zelkora_test::run_command(command); }

// Tests that pass against real uvcvideo and not against the virtual camera, with the reason
// (the README lists them too). Each must still differ: a difference that went away leaves here.
// None is left: the control events and USERPTR streaming, the last ones, pass under the service.
const std::map<std::string, const char*> kKnownDifferences = {};

struct Suite {
    const char* name;
    const char* options;
    bool streaming;
    bool virtual_time;
};
void PrintTo(const Suite& s, std::ostream* os) { *os << s.name; }

class Compliance_Test : public testing::TestWithParam<Suite> {};

INSTANTIATE_TEST_SUITE_P(Suites, Compliance_Test,
                         testing::Values(Suite{"Plain", "", false, false}, Suite{"Streaming", "-s", true, false},
                                         Suite{"StreamingInVirtualTime", "-s", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Compliance_Test, EveryTestThatPassesAgainstUvcvideoPassesAgainstTheVirtualCamera) {
    const auto real = results_of(read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-uvcvideo.txt"));
    ASSERT_GT(real.size(), 40u) << "the stored results of the real-kernel tier";

    // The gadget camera's formats, frames paced by the real clock or by virtual time (where the
    // blocking test's pauses must still let its helper threads run).
    char dir[] = "/tmp/zelkora-compliance-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/scenario.json";
    nlohmann::json settings =
        zelkora_test::scenario_json({{{"chip", "SPCA2650"}, {"card", "Zelkora Gadget Camera"}}}, GetParam().virtual_time);
    settings["capture"] = {{"fps", 120}, {"sizes", {{928, 400}, {640, 480}}}};
    std::ofstream(scenario) << settings;
    const std::string command = std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario +
                                " v4l2-compliance -d /dev/video0 " + GetParam().options + " 2>&1";
    Program_Run ours_run = run(command);
    std::remove(scenario.c_str());
    rmdir(dir);
    const auto ours = results_of(ours_run.output);
    ASSERT_FALSE(ours.empty()) << ours_run.output;
    EXPECT_NE(ours_run.output.find("Total for uvcvideo device /dev/video0"), std::string::npos) << ours_run.output;

    const std::regex streaming_test("read/write|blocking wait|MMAP|USERPTR|DMABUF");
    for (const auto& [test, result] : real) {
        if (!GetParam().streaming && std::regex_search(test, streaming_test)) continue;
        auto found = ours.find(test);
        auto known = kKnownDifferences.find(test);
        if (known != kKnownDifferences.end()) {
            EXPECT_TRUE(found == ours.end() || found->second != "OK")
                << test << " passes now: drop it from the known differences";
            continue;
        }
        ASSERT_NE(found, ours.end()) << "not run against the virtual camera: " << test;
        if (result == "FAIL") continue;  // the real driver fails it too
        EXPECT_EQ(found->second.substr(0, 2), "OK") << test << ": " << found->second;
        if (result == "OK") {
            EXPECT_EQ(found->second, "OK") << test << " is supported by the real driver";
        }
    }
}

class Compliance_Streaming_Test : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Clocks, Compliance_Streaming_Test, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "VirtualTime" : "RealTime"); });

TEST_P(Compliance_Streaming_Test, EveryResultAndWarningIsTheRealDriversOne) {
    // uvcvideo's owner of the device decides several: "Could not set fmt2" as a second file may
    // not set the format, and the three streaming tests that want EINVAL from a file whose
    // buffers were freed (it owns nothing then, and uvcvideo answers EBUSY).
    const std::string stored = read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-uvcvideo.txt");
    const auto real = results_of(stored);
    ASSERT_GT(real.size(), 50u) << "the stored results of the real-kernel tier";
    EXPECT_EQ(real.at("MMAP (no poll)"), "FAIL");
    EXPECT_EQ(warnings_of(stored), std::vector<std::string>{"v4l2-test-formats.cpp(1036): Could not set fmt2"});
    char dir[] = "/tmp/zelkora-compliance-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/scenario.json";
    nlohmann::json settings =
        zelkora_test::scenario_json({{{"chip", "SPCA2650"}, {"card", "Zelkora Gadget Camera"}}}, GetParam());
    settings["capture"] = {{"fps", 120}, {"sizes", {{928, 400}, {640, 480}}}};
    std::ofstream(scenario) << settings;
    Program_Run ours_run = run(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario +
                               " v4l2-compliance -d /dev/video0 -s 2>&1");
    std::remove(scenario.c_str());
    rmdir(dir);
    EXPECT_EQ(results_of(ours_run.output), real) << ours_run.output;
    EXPECT_EQ(warnings_of(ours_run.output), warnings_of(stored)) << ours_run.output;
    // The warnings' count holds the lost frames a loaded machine may add in real time.
    EXPECT_NE(ours_run.output.find("Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: "),
              std::string::npos)
        << ours_run.output;
}

}  // namespace

namespace {

// DMABUF import, which the stored real run could not test (it names no export device): buffers
// exported by a second camera's node are imported into the first's, through the camera service.
TEST(Compliance_Dmabuf_Test, ImportOfAnotherNodesExportedBuffersPasses) {
    char dir[] = "/tmp/zelkora-compliance-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/scenario.json";
    std::ofstream(scenario) << nlohmann::json{
        {"virtual_time", false},
        {"capture", {{"fps", 120}, {"sizes", {{928, 400}, {640, 480}}}}},
        {"cameras", {{{"chip", "SPCA2650"}, {"node", "/dev/video0"}}, {{"chip", "SPCA2650"}, {"node", "/dev/video2"}}}}};
    Program_Run r = run(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario +
                        " v4l2-compliance -d /dev/video0 -e /dev/video2 -s 2>&1");
    std::remove(scenario.c_str());
    rmdir(dir);
    const auto results = results_of(r.output);
    for (const char* test : {"DMABUF (no poll)", "DMABUF (select)"}) {
        auto found = results.find(test);
        ASSERT_NE(found, results.end()) << test << "\n" << r.output;
        EXPECT_EQ(found->second, "OK") << test;
    }
}

}  // namespace
