// SPDX-License-Identifier: LicenseRef-zelkora
// The JSON output of every command: one document with the schema's version and the command's
// name (update: JSON lines, each with the version), nothing else on standard output.
#include <gtest/gtest.h>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// A table of command lines runs in sequence against one scenario and one folder, so files and
// camera state carry over from row to row. Each row's whole standard output must parse as one
// object bearing the expected command name. The update command comes after the table, because its
// output is split into lines and checked line by line.
struct Json_Case {
    const char* args;     // after --json
    const char* command;  // the document's "command"
};

// In this order: restore reads the folder backup made.
const Json_Case kCommands[] = {
    {"list", "list"},
    {"info", "info"},
    {"check", "check"},
    {"classify image.bin", "classify"},
    {"reg get 0x20FF", "reg get"},
    {"reg set 0x2310 0x01", "reg set"},
    {"reg get --sensor 0x3000", "reg get"},
    {"reg set --sensor 0x3000 0x1234", "reg set"},
    {"gpio input 3", "gpio input"},
    {"gpio get 3", "gpio get"},
    {"gpio output 4", "gpio output"},
    {"gpio set 4 1", "gpio set"},
    {"piece read 1 piece-out.bin", "piece read"},
    {"piece write 1 piece.bin", "piece write"},
    {"piece show 1", "piece show"},
    {"exid read exid-out.bin", "exid read"},
    {"exid write exid.bin", "exid write"},
    {"exid show", "exid show"},
    {"calib backup calib-out.bin", "calib backup"},
    {"calib restore piece.bin", "calib restore"},
    {"calib show", "calib show"},
    {"backup bk", "backup"},
    {"restore bk", "restore"},
    {"dump flash.bin", "dump"},
    {"twin twin.json", "twin"},
    {"i2c read 0x50 0x20 2", "i2c read"},
    {"i2c write 0x50 0x20 0x01", "i2c write"},
    {"uart hello", "uart"},
    {"debug", "debug"},
    {"command a", "command"},
    {"xu get 4 3 1", "xu get"},
    {"xu set 4 2 10 23", "xu set"},
    {"capture frames -n 1 --size 320x240", "capture"},
};

TEST_F(Tool_Test, EveryCommandPrintsOneDocumentOfTheVersionedSchema) {
    // The extra keys serve single rows: registers 20 and 21 are for the i2c read that starts at
    // 0x20 with a count of 2, and the answer is for the uart row.
    nlohmann::json camera = {{"node", "/dev/video0"},
                             {"chip", "SPCA2650"},
                             {"i2c_registers", {{"20", 0x12}, {"21", 0x34}}},
                             {"uart_answer", "pong"}};
    std::string s = scenario(zelkora_test::scenario_json({camera}));
    write_bytes(path("image.bin"), zelkora_test::signature_image(0x34001));
    // Two rows read this file, piece write and calib restore, so its 4096 bytes have to suit both.
    write_bytes(path("piece.bin"), zelkora_test::pattern(4096, 5));
    write_bytes(path("exid.bin"), zelkora_test::pattern(16, 6));
    for (const Json_Case& c : kCommands) {
        SCOPED_TRACE(c.args);
        Tool_Run r = run(s, std::string("--json ") + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // With exceptions off, bad text gives a discarded value that fails is_object below. Text
        // before or after the document is a parse error too, which is how stray output gets
        // caught.
        nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc["version"], 1);
        EXPECT_EQ(doc["command"], c.command);
    }

    Tool_Run update = run(s, "--json update --yes image.bin");
    ASSERT_EQ(update.status, 0) << update.err;
    std::vector<nlohmann::json> lines = update.json_lines();
    // Fatal, since back() below needs a line to exist.
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["version"], 1) << line.dump();
        EXPECT_TRUE(line["event"] == "progress" || line["event"] == "result") << line.dump();
    }
    // Output that ends on a progress line fails here, even when the exit status was 0.
    EXPECT_EQ(lines.back()["event"], "result");
}

}  // namespace
