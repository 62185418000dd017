// SPDX-License-Identifier: LicenseRef-zelkora
// A scenario the virtual camera cannot build stops the launcher before the command starts:
// the message names the file, the key and the reason, and the status is not zero.
#include <sys/stat.h>

#include <string>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Test;

struct Error_Case {
    const char* name;
    const char* content;  // nullptr: no such file
    const char* message;  // after "FILE: "
};

void PrintTo(const Error_Case& c, std::ostream* os) { *os << c.name; }

const Error_Case kErrorCases[] = {
    {"unknown_chip", R"({"cameras": [{"chip": "SPCA9999"}]})", "cameras[0].chip: unknown chip SPCA9999"},
    {"unknown_flash_part", R"({"cameras": [{}, {"flash": "NOPE25"}]})",
     "cameras[1].flash: unknown flash part NOPE25"},
    {"unreadable_flash_image", R"({"cameras": [{"flash_image": "/nonexistent/zelkora.bin"}]})",
     "cameras[0].flash_image: cannot read flash_image /nonexistent/zelkora.bin"},
    {"unknown_gpio_line", R"({"cameras": [{"gpio_inputs": {"77": 1}}]})",
     "cameras[0].gpio_inputs: no line 77"},
    {"unknown_errno", R"({"cameras": [{}], "faults": [{"errno": "EWHAT"}]})",
     "faults[0].errno: unknown errno name EWHAT"},
    {"unknown_node_kind", R"({"foreign_nodes": [{"node": "/dev/video5", "kind": "odd"}]})",
     "foreign_nodes[0].kind: unknown node kind odd"},
    {"virtual_time_not_boolean", R"({"virtual_time": "yes"})",
     "virtual_time: type must be boolean, but is string"},
    {"cameras_not_array", R"({"cameras": {"chip": "SPCA2650"}})", "cameras: not an array"},
    {"bad_json", "{\"cameras\": [\n", "bad JSON: parse error at line 2, column 1"},
    {"not_an_object", "[1, 2]", "not a JSON object"},
    {"missing_file", nullptr, "cannot read the file: No such file or directory"},
};

class Scenario_Error_Test : public Program_Test, public testing::WithParamInterface<Error_Case> {};

TEST_P(Scenario_Error_Test, NamesFileKeyAndReasonAndStartsNothing) {
    const Error_Case& c = GetParam();
    // A null content writes no file and passes a path that does not exist in the fresh directory.
    std::string file = c.content ? write_file("scenario.json", c.content) : (dir / "missing.json").string();
    // The launcher takes its command with or without a leading "--", and both forms must refuse
    // the scenario alike.
    for (const char* separator : {"", "-- "}) {
        // The command leaves a file behind when it runs, so the absence of that file proves it was
        // not started.
        auto r = run(file, std::string(separator) + "touch started");
        EXPECT_NE(r.status, 0) << separator;
        // The message is searched for within standard error, so other output around it does not
        // fail the test.
        EXPECT_NE(r.err.find("zelkora-vcam-run: " + file + ": " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "started")) << separator;
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, Scenario_Error_Test, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<Error_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Program_Test, AScenarioThatIsADirectoryCannotBeRead) {
    std::filesystem::create_directories(dir / "scenario.json");
    auto r = run((dir / "scenario.json").string(), "touch started");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find((dir / "scenario.json").string() + ": cannot read the file: Is a directory"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST_F(Program_Test, AGoodScenarioRunsTheCommandInBothForms) {
    for (const char* separator : {"", "-- "}) {
        // Both rounds share one directory; without this removal the file from the first round
        // would satisfy the check of the second.
        std::filesystem::remove(dir / "started");
        auto r = run(scenario("demo.json"), std::string(separator) + "touch started");
        EXPECT_EQ(r.status, 0) << separator << r.err;
        // A good scenario must add nothing of the launcher's own to standard error, not even a
        // notice.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::exists(dir / "started")) << separator;
    }
}

}  // namespace
