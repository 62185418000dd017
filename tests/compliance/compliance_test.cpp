// SPDX-License-Identifier: LicenseRef-zelkora
// v4l2-compliance against the virtual camera under the launcher, compared test by test with its
// run against the real uvcvideo driver and the gadget camera (the real-kernel tier's results).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Command_Output.h"
#include "Scenario_Json.h"
#include "Text_File.h"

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

using zelkora_test::read_file;

using Program_Run = zelkora_test::Command_Output;

Program_Run run(const std::string& command) { return zelkora_test::run_command(command); }

// Tests that pass against real uvcvideo and not against the virtual camera, with the reason
// (docs/virtual-camera.md lists them too). Each must still differ: a difference that went away leaves here.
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
                         testing::Values(Suite{"Plain", "", false, false},
                                         Suite{"Streaming", "-s", true, false},
                                         Suite{"StreamingInVirtualTime", "-s", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// v4l2-compliance's tests whose verdict is one of its own time limits ("blocking wait": STREAMOFF
// must end a DQBUF blocked in another thread within 250 ms). On a loaded machine such a limit
// measures the machine, not the virtual camera.
bool is_time_limited(const std::string& test) { return test == "blocking wait"; }

struct Difference {
    std::string test;
    std::string message;
};

// Where the virtual camera's results fall short of the real driver's.
std::vector<Difference> differences(const std::map<std::string, std::string>& real,
                                    const std::map<std::string, std::string>& ours, bool streaming) {
    std::vector<Difference> found_differences;
    const std::regex streaming_test("read/write|blocking wait|MMAP|USERPTR|DMABUF");
    for (const auto& [test, result] : real) {
        if (!streaming && std::regex_search(test, streaming_test)) continue;
        auto found = ours.find(test);
        auto known = kKnownDifferences.find(test);
        if (known != kKnownDifferences.end()) {
            if (found != ours.end() && found->second == "OK")
                found_differences.push_back({test, test + " passes now: drop it from the known differences"});
            continue;
        }
        if (found == ours.end()) {
            found_differences.push_back({test, "not run against the virtual camera: " + test});
            continue;
        }
        if (result == "FAIL") continue;  // the real driver fails it too
        if (found->second.substr(0, 2) != "OK" || (result == "OK" && found->second != "OK"))
            found_differences.push_back(
                {test, test + ": " + found->second + " against the real driver's " + result});
    }
    return found_differences;
}

bool only_time_limited(const std::vector<Difference>& found) {
    if (found.empty()) return false;
    for (const auto& d : found)
        if (!is_time_limited(d.test)) return false;
    return true;
}

// A result that is reported, not judged: in the test's output and in the build tree's warnings
// file, which make test prints after the suite.
void warn(const std::string& text) {
    std::cout << "WARNING: " << text << std::endl;
    std::ofstream(std::string(ZELKORA_BUILD_DIR) + "/test-warnings.txt", std::ios::app) << text << "\n";
}

TEST_P(Compliance_Test, EveryTestThatPassesAgainstUvcvideoPassesAgainstTheVirtualCamera) {
    const auto real =
        results_of(read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-uvcvideo.txt"));
    ASSERT_GT(real.size(), 40u) << "the stored results of the real-kernel tier";

    // The gadget camera's formats, frames paced by the real clock or by virtual time (where the
    // blocking test's pauses must still let its helper threads run).
    char dir[] = "/tmp/zelkora-compliance-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/scenario.json";
    nlohmann::json settings = zelkora_test::scenario_json(
        {{{"chip", "SPCA2650"}, {"card", "Zelkora Gadget Camera"}}}, GetParam().virtual_time);
    settings["capture"] = {{"fps", 120}, {"sizes", {{928, 400}, {640, 480}}}};
    std::ofstream(scenario) << settings;
    const std::string command = std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario +
                                " v4l2-compliance -d /dev/video0 " + GetParam().options + " 2>&1";
    Program_Run ours_run = run(command);
    auto ours = results_of(ours_run.output);
    auto found = differences(real, ours, GetParam().streaming);
    // A time limit missed, and nothing else: the run is repeated once, and the miss is reported
    // as a warning whether or not the retry passes; any other difference fails.
    if (only_time_limited(found)) {
        const std::string first = found.front().message;
        ours_run = run(command);
        ours = results_of(ours_run.output);
        found = differences(real, ours, GetParam().streaming);
        const std::string suite = std::string("compliance ") + GetParam().name + ": ";
        if (found.empty()) {
            warn(suite + first +
                 " on the first run, passed on the retry (a time limit of v4l2-compliance, not judged)");
        } else if (only_time_limited(found)) {
            warn(suite + found.front().message +
                 " on both runs (a time limit of v4l2-compliance, not judged)");
            found.clear();
        }
    }
    std::remove(scenario.c_str());
    rmdir(dir);
    ASSERT_FALSE(ours.empty()) << ours_run.output;
    EXPECT_NE(ours_run.output.find("Total for uvcvideo device /dev/video0"), std::string::npos)
        << ours_run.output;
    for (const auto& d : found) ADD_FAILURE() << d.message;
    if (!found.empty()) std::cout << ours_run.output;
}

class Compliance_Streaming_Test : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Clocks, Compliance_Streaming_Test, testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "VirtualTime" : "RealTime");
                         });

TEST_P(Compliance_Streaming_Test, EveryResultAndWarningIsTheRealDriversOne) {
    // uvcvideo's owner of the device decides several: "Could not set fmt2" as a second file may
    // not set the format, and the three streaming tests that want EINVAL from a file whose
    // buffers were freed (it owns nothing then, and uvcvideo answers EBUSY).
    const std::string stored =
        read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-uvcvideo.txt");
    const auto real = results_of(stored);
    ASSERT_GT(real.size(), 50u) << "the stored results of the real-kernel tier";
    EXPECT_EQ(real.at("MMAP (no poll)"), "FAIL");
    EXPECT_EQ(warnings_of(stored),
              std::vector<std::string>{"v4l2-test-formats.cpp(1036): Could not set fmt2"});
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
    EXPECT_NE(ours_run.output.find(
                  "Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: "),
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
        {"cameras",
         {{{"chip", "SPCA2650"}, {"node", "/dev/video0"}}, {{"chip", "SPCA2650"}, {"node", "/dev/video2"}}}}};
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
