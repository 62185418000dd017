// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's documented promises over every command: its exit codes, an error under --json as a
// JSON line on standard output, every --json line valid against the JSON Schema the package
// ships, and input files judged by their size before they are read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// Every command with arguments that work on one SPCA2650 at /dev/video0 (in this order: restore
// reads the folder backup made).
const char* const kCameraCommands[] = {
    "info",
    "reg get 0x20FF",
    "reg set 0x2310 0x01",
    "reg get --sensor 0x3000",
    "reg set --sensor 0x3000 0x1234",
    "gpio input 3",
    "gpio get 3",
    "gpio output 4",
    "gpio set 4 1",
    "piece read 1 piece-out.bin",
    "piece write 1 piece.bin",
    "piece show 1",
    "exid read exid-out.bin",
    "exid write exid.bin",
    "exid show",
    "calib backup calib-out.bin",
    "calib restore piece.bin",
    "calib show",
    "backup bk",
    "restore bk",
    "dump flash.bin",
    "twin twin.json",
    "i2c read 0x50 0x20 2",
    "i2c write 0x50 0x20 0x01",
    "uart hello",
    "debug",
    "command a",
    "xu get 4 3 1",
    "xu set 4 2 10 23",
    "capture frames -n 1 --size 320x240",
    "update --yes image.bin",
};

// Each command with a malformed or missing argument: a usage error, and nothing reaches a camera.
const char* const kUsageErrors[] = {
    "",
    "frobnicate",
    "list --bogus",
    "info extra",
    "classify",
    "reg get",
    "reg get 0xG0",
    "reg get 0x10000",
    "reg set 0x2310",
    "reg set 0x2310 0x100",
    "reg set --sensor 0x3000 0x10000",
    "gpio get 300",
    "gpio get 12",
    "gpio get 257",
    "gpio get -1",
    "gpio input 130",
    "gpio output 1000",
    "gpio set 4 2",
    "gpio set 4",
    "gpio",
    "piece read x piece-out.bin",
    "piece write 1",
    "piece show",
    "exid read",
    "exid write",
    "calib backup",
    "calib restore",
    "backup",
    "restore",
    "dump",
    "dump flash.bin --size 12q",
    "twin",
    "i2c read 0x50 0x20",
    "i2c read 0x50 0x20 61",
    "i2c write 0x50 0x20",
    "uart",
    "command c",
    "command 0011",
    "xu get 4 3",
    "xu get 4 3 x",
    "xu set 4 2",
    "xu set 4 2 zz",
    "capture",
    "capture f --size 640",
    "capture f --format h264",
    "capture f -n 0",
    "update",
    "update --yes",
};

class Output_Test : public Tool_Test {
protected:
    void SetUp() override {
        Tool_Test::SetUp();
        write_bytes(path("image.bin"), zelkora_test::signature_image(0x34001));
        write_bytes(path("piece.bin"), zelkora_test::pattern(4096, 5));
        write_bytes(path("exid.bin"), zelkora_test::pattern(16, 6));
    }
    static nlohmann::json camera(const char* node, const char* serial, const char* port) {
        return zelkora_test::camera_json("SPCA2650", node,
                                         {{"usb", {{"serial", serial}, {"port", port}}},
                                          {"i2c_registers", {{"20", 0x12}, {"21", 0x34}}},
                                          {"uart_answer", "pong"}});
    }
    static std::string read_bytes_text(const std::string& file) {
        std::vector<uint8_t> bytes = read_bytes(file);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string one_camera() {
        return scenario(zelkora_test::scenario_json({camera("/dev/video0", "VCAM0001", "1")}), "one");
    }
    std::string no_camera() { return scenario(zelkora_test::scenario_json({}), "none"); }
};

// A usage error is exit 2 before any camera is asked anything, with its JSON error line.
TEST_F(Output_Test, EveryMalformedCommandLineIsAUsageErrorThatReachesNoCamera) {
    std::string s = one_camera();
    for (const char* args : kUsageErrors) {
        SCOPED_TRACE(args);
        Tool_Run text = run(s, args);
        EXPECT_EQ(text.status, 2) << text.err;
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find("zelkora: "), std::string::npos) << text.err;
        Tool_Run json = run(s, std::string("--json ") + args);
        EXPECT_EQ(json.status, 2) << json.err;
        nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << json.out;
        EXPECT_EQ(doc["version"], 1);
        EXPECT_EQ(doc["exit_code"], 2);
        ASSERT_TRUE(doc["error"].is_string());
        // The same words as on standard error.
        EXPECT_EQ("zelkora: " + doc["error"].get<std::string>() + "\n", json.err);
    }
    // No command of the list sent the camera anything beyond the count's identification: that
    // is the same for every run, so the log holds whole identifications only.
    std::vector<vcam::Event> log = request_log("one");
    Tool_Run identify_only = run(s, "--json list");
    ASSERT_EQ(identify_only.status, 0);
    const size_t per_count = request_log("one").size() - log.size();
    ASSERT_GT(per_count, 0u);
    EXPECT_EQ(log.size() % per_count, 0u) << log.size() << " requests for " << per_count << " a count";
    EXPECT_LE(log.size(), per_count * 2 * std::size(kUsageErrors));
}

// The GPIO lines a chip has: every one of them is taken, every number around them refused.
TEST_F(Output_Test, GpioLinesAreTheChipsLinesAndNoOthers) {
    std::string s = one_camera();
    for (unsigned line : {0u, 11u, 128u, 129u, 256u}) {
        Tool_Run r = run(s, "gpio get " + std::to_string(line));
        EXPECT_EQ(r.status, 0) << line << r.err;
    }
    for (unsigned line : {12u, 127u, 130u, 255u, 257u, 300u, 4294967295u}) {
        Tool_Run r = run(s, "gpio get " + std::to_string(line));
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_NE(r.err.find("GPIO line " + std::to_string(line) + " does not exist"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

// Without a camera every command that needs one exits 3, list and check too; classify needs none.
TEST_F(Output_Test, WithoutACameraEveryCameraCommandExitsThree) {
    ASSERT_EQ(run(one_camera(), "backup bk").status, 0) << "restore's folder";
    std::string s = no_camera();
    std::vector<std::string> commands(std::begin(kCameraCommands), std::end(kCameraCommands));
    commands.push_back("list");
    commands.push_back("check");
    for (const std::string& args : commands) {
        SCOPED_TRACE(args);
        Tool_Run r = run(s, "--json " + args);
        EXPECT_EQ(r.status, 3) << r.err;
        if (args == "list" || args == "check") {
            // Their document, which says there is none.
            EXPECT_EQ(r.json()["cameras"], nlohmann::json::array()) << r.out;
            continue;
        }
        std::vector<nlohmann::json> lines = r.json_lines();
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["exit_code"], 3);
        EXPECT_EQ(lines[0]["error"], "no camera found");
    }
    Tool_Run classify = run(s, "classify image.bin");
    EXPECT_EQ(classify.status, 0) << classify.err;
    // A selection that matches none of two cameras is exit 3 as well.
    std::string two = scenario(zelkora_test::scenario_json({camera("/dev/video0", "VCAM0001", "1"),
                                                            camera("/dev/video2", "VCAM0002", "2")}),
                               "two");
    for (const char* args :
         {"-d VCAM0009 info", "-d 7 reg get 0x20FF", "-d /dev/video1 gpio get 3", "info"}) {
        Tool_Run r = run(two, args);
        EXPECT_EQ(r.status, 3) << args << r.err;
    }
}

// Every request after the camera's identification fails: each command that sends one exits 1
// and says what failed, as a JSON error too. (info's flash part is a name, and capture has its
// own faults: they are not in this table.)
TEST_F(Output_Test, EveryCommandWhoseRequestsFailExitsOne) {
    ASSERT_EQ(run(one_camera(), "backup bk").status, 0) << "restore's folder";
    // The identification's own requests: a selection that matches nothing sends only those.
    std::string counting = one_camera();
    ASSERT_EQ(run(counting, "-d 9 info").status, 3);
    const size_t identification = request_log("one").size();
    ASSERT_GT(identification, 0u);
    nlohmann::json failing = zelkora_test::scenario_json({camera("/dev/video0", "VCAM0001", "1")});
    failing["faults"] = {{{"errno", "EIO"}, {"count", -1}, {"skip", identification}}};
    std::string s = scenario(failing, "failing");
    size_t tried = 0;
    for (const char* args : kCameraCommands) {
        const std::string command = args;
        if (command == "info" || command.rfind("capture", 0) == 0) continue;
        SCOPED_TRACE(args);
        Tool_Run r = run(s, "--json " + command);
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<nlohmann::json> lines = r.json_lines();
        ASSERT_FALSE(lines.empty()) << r.out;
        EXPECT_EQ(lines.back()["exit_code"], 1) << r.out;
        EXPECT_NE(r.err.find("zelkora: /dev/video0 (SPCA2650): "), std::string::npos) << r.err;
        ++tried;
    }
    EXPECT_EQ(tried, std::size(kCameraCommands) - 2);
}

// While another writer holds the camera (flock(1) here, as a writer's lock is taken), every
// command on it exits 4 after the library's wait, says so as a JSON error, and sends nothing.
TEST_F(Output_Test, EveryCameraCommandIsBusyWhileAnotherWriterHoldsTheCamera) {
    ASSERT_EQ(run(one_camera(), "backup bk").status, 0) << "restore's folder";
    std::string script;
    for (const char* args : kCameraCommands)
        script += tool() + " --json " + args + " > out-$((n=n+1)).json 2>> busy.err; echo $? >> codes.txt\n";
    std::ofstream(path("busy.sh")) << "n=0\n" << script;
    std::string s = one_camera();
    Tool_Run r = run(s, "--version");  // the scenario's request log starts empty
    ASSERT_EQ(r.status, 0);
    std::string line = "cd " + quoted(dir.string()) + " && unset ASAN_OPTIONS && " +
                       quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " + quoted(s) +
                       " -- flock -o -x /dev/video0 sh busy.sh";
    ASSERT_EQ(system(line.c_str()), 0);
    auto codes = read_bytes(path("codes.txt"));
    std::string text(codes.begin(), codes.end());
    std::string expected;
    for (size_t i = 0; i < std::size(kCameraCommands); ++i) expected += "4\n";
    EXPECT_EQ(text, expected);
    for (size_t i = 0; i < std::size(kCameraCommands); ++i) {
        SCOPED_TRACE(kCameraCommands[i]);
        auto out = read_bytes(path("out-" + std::to_string(i + 1) + ".json"));
        nlohmann::json doc = nlohmann::json::parse(std::string(out.begin(), out.end()), nullptr, false);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["exit_code"], 4);
        EXPECT_EQ(doc["error"], "/dev/video0: camera busy (another writer holds it)");
    }
    EXPECT_TRUE(request_log("one").empty()) << request_log("one").size() << " requests";
}

// Every line every command prints under --json, successes and failures, single and parallel
// update, is valid against the schema the tool's package installs.
TEST_F(Output_Test, EveryJsonLineOfEveryCommandIsValidAgainstTheShippedSchema) {
    std::string install = "cmake --install " + quoted(ZELKORA_BUILD_DIR) + " --component tool --prefix " +
                          quoted(path("root/usr")) + " > /dev/null";
    ASSERT_EQ(system(install.c_str()), 0);
    const std::string schema = path("root/usr/share/zelkora/zelkora-output.schema.json");
    ASSERT_TRUE(std::filesystem::exists(schema));

    std::string lines;
    size_t documents = 0;
    // Each key's JSON types over all the lines: one key, one meaning, one type.
    std::map<std::string, std::set<std::string>> types;
    size_t objects_with_node = 0;
    auto take = [&](const Tool_Run& r, const std::string& args) {
        std::vector<nlohmann::json> docs;
        nlohmann::json whole = nlohmann::json::parse(r.out, nullptr, false);
        if (whole.is_object())
            docs.push_back(whole);
        else
            docs = r.json_lines();
        EXPECT_FALSE(docs.empty()) << args << ": " << r.out;
        for (const auto& d : docs) {
            lines += d.dump() + "\n";
            for (const auto& [key, value] : d.items()) {
                types[key].insert(value.type_name());
                if (key == "camera" || key == "identity") objects_with_node += value.contains("node");
            }
        }
        documents += docs.size();
    };
    std::string s = one_camera();
    for (const char* args : kCameraCommands) {
        Tool_Run r = run(s, std::string("--json ") + args);
        EXPECT_EQ(r.status, 0) << args << r.err;
        take(r, args);
    }
    for (const char* args :
         {"list", "check", "classify image.bin piece.bin", "gpio get 300", "info -d 9", "", "frobnicate",
          "reg get 0xG0", "piece write 1 exid.bin", "restore missing-folder", "update --yes piece.bin"}) {
        Tool_Run r = run(s, std::string("--json ") + args);
        take(r, args);
    }
    Tool_Run none = run(no_camera(), "--json list");
    take(none, "list (no camera)");
    // A download that fails part-way: its result line with the state and the retry command.
    nlohmann::json failing =
        zelkora_test::scenario_json({zelkora_test::camera_json("SPCA2281", "/dev/video0")});
    failing["faults"] =
        nlohmann::json::parse(R"([{"errno": "EIO", "count": -1, "selector": 15, "query": 1, "skip": 4}])");
    write_bytes(path("image-2281.bin"), zelkora_test::chip_byte_image(0x16, 0x8000));
    Tool_Run failed = run(scenario(failing, "failing"), "--json update --yes image-2281.bin");
    EXPECT_EQ(failed.status, 1) << failed.err;
    ASSERT_FALSE(failed.json_lines().empty());
    EXPECT_TRUE(failed.json_lines().back().contains("retry")) << failed.out;
    take(failed, "update (failing)");
    std::string two = scenario(zelkora_test::scenario_json({camera("/dev/video0", "VCAM0001", "1"),
                                                            camera("/dev/video2", "VCAM0002", "2")}),
                               "two");
    Tool_Run parallel = run(two, "--json --all update --yes image.bin");
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    take(parallel, "update --all");
    // The flash window each update saved, written back: the camera already holds it here.
    Tool_Run rolled = run(two, "--json -d VCAM0001 rollback zelkora-VCAM0001-window.json");
    EXPECT_EQ(rolled.status, 0) << rolled.err;
    take(rolled, "rollback");
    size_t results = 0;
    for (const auto& line : parallel.json_lines()) results += line.value("event", "") == "result";
    EXPECT_EQ(results, 2u) << "one result line per camera";
    // One of them stops before its update begins: its piece reads fail.
    nlohmann::json half = nlohmann::json::parse(read_bytes_text(two));
    half["faults"] = {{{"errno", "EIO"}, {"count", -1}, {"camera", 1}, {"selector", 15}, {"query", 0x81}}};
    Tool_Run stopped = run(scenario(half, "half"), "--json --all update --yes image.bin");
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    take(stopped, "update --all (one stops)");

    std::ofstream(path("lines.jsonl")) << lines;
    std::string validate =
        "python3 " + quoted(std::string(ZELKORA_TEST_SOURCE_DIR) + "/tool/validate-json.py") + " " +
        quoted(schema) + " " + quoted(path("lines.jsonl")) + " > " + quoted(path("verdict.txt")) + " 2>&1";
    int status = system(validate.c_str());
    auto verdict = read_bytes(path("verdict.txt"));
    std::string text(verdict.begin(), verdict.end());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "0 invalid\n");
    EXPECT_GE(documents, 45u);
    for (const auto& [key, seen] : types) EXPECT_EQ(seen.size(), 1u) << key << " is sometimes another type";
    EXPECT_EQ(types["camera"], std::set<std::string>{"object"});
    EXPECT_EQ(types["cameras"], std::set<std::string>{"array"});
    EXPECT_GE(objects_with_node, 10u);

    // The schema holds what it promises: lines that break it are found, each of them.
    std::ofstream(path("broken.jsonl"))
        << R"j({"version":1,"command":"info","camera":"/dev/video0 (SPCA2650)"})j"
           "\n"
        << R"j({"version":1,"event":"progress","camera":"/dev/video0","percent":5,"elapsed_s":1})j"
           "\n"
        << R"j({"version":2,"command":"list","cameras":[],"busy":[]})j"
           "\n"
        << R"j({"version":1,"command":"gpio get","error":"x","exit_code":0})j"
           "\n"
        << R"j({"version":1,"command":"dump","node":"/dev/video0","file":"f","size":1})j"
           "\n"
        << R"j({"version":1,"event":"result","camera":{"node":"/dev/video0"},"status":-4,"state":"x"})j"
           "\n"
        << R"j({"version":1,"command":"list","cameras":[],"busy":[]})j"
           "\n";
    validate = "python3 " + quoted(std::string(ZELKORA_TEST_SOURCE_DIR) + "/tool/validate-json.py") + " " +
               quoted(schema) + " " + quoted(path("broken.jsonl")) + " > " + quoted(path("verdict.txt")) +
               " 2>&1";
    status = system(validate.c_str());
    verdict = read_bytes(path("verdict.txt"));
    text.assign(verdict.begin(), verdict.end());
    EXPECT_NE(status, 0);
    EXPECT_NE(text.find("6 invalid\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("line 7:"), std::string::npos) << text;
}

// A file far larger than any the tool reads is refused by its size, before a byte is read or
// any memory taken for it (a sparse file: it takes no disk).
TEST_F(Output_Test, AnOversizedInputFileIsRefusedByItsSize) {
    { std::ofstream(path("huge.bin")) << ""; }
    std::filesystem::resize_file(path("huge.bin"), 2ull << 30);
    std::string s = one_camera();
    std::filesystem::create_directories(dir / "hugebk");
    { std::ofstream(path("hugebk/manifest.json")) << ""; }
    std::filesystem::resize_file(path("hugebk/manifest.json"), 2ull << 30);
    for (const char* args : {"classify huge.bin", "update --yes huge.bin", "piece write 1 huge.bin",
                             "exid write huge.bin", "calib restore huge.bin", "restore hugebk"}) {
        SCOPED_TRACE(args);
        Tool_Run r = run(s, args);
        EXPECT_EQ(r.status, 1) << r.err;
        // A backup's manifest has a smaller bound of its own.
        const std::string expected =
            std::string(args) == "restore hugebk"
                ? "cannot read hugebk/manifest.json: 2147483648 bytes, more than the 1048576 it may hold"
                : "cannot read huge.bin: 2147483648 bytes, larger than any file it can be (33554432 bytes at "
                  "most)";
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    }
    std::vector<uint8_t> flash_piece;
    Tool_Run piece = run(s, "--json piece show 1");
    ASSERT_EQ(piece.status, 0);
    EXPECT_EQ(piece.json()["crc32"], "f154670a") << "the piece stays as it was";
}

}  // namespace
