// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's whole-flash reads (dump, twin): the flash is prepared once, then read piece after
// piece, each frame at the next address.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Firmware_Fixture.h"
#include "Identification.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

constexpr uint8_t kSetCur = 0x01;

struct Dump_Case {
    const char* chip;
    uint32_t window;      // bytes a dump reads by default
    uint32_t frame;       // bytes per frame the family moves
    size_t length_query;  // the frame length is asked of the camera (GET_LEN on 0x0F) once
};

class Dump_Test : public Tool_Test, public testing::WithParamInterface<Dump_Case> {
protected:
    nlohmann::json camera() {
        return zelkora_test::scenario_json(
            {zelkora_test::camera_json(GetParam().chip, "/dev/video0",
                                       {{"usb", {{"serial", "CAM42"}, {"port", "1"}}},
                                        {"flash_image", path("original.bin")},
                                        {"flash_save", path("after.bin")}})});
    }
    // The requests after the tool's own count of the cameras.
    std::vector<vcam::Event> after_identification(const nlohmann::json& s) {
        std::vector<vcam::Event> seen = request_log();
        std::vector<vcam::Event> id = zelkora_test::identification_requests(s);
        EXPECT_GE(seen.size(), id.size());
        if (seen.size() < id.size()) return {};
        for (size_t i = 0; i < id.size(); ++i) {
            EXPECT_EQ(seen[i].selector, id[i].selector) << i;
            EXPECT_EQ(seen[i].query, id[i].query) << i;
        }
        return std::vector<vcam::Event>(seen.begin() + static_cast<long>(id.size()), seen.end());
    }
};

// Each load of the flash command table starts with its first index, 1, on selector 0x07.
size_t command_table_loads(const std::vector<vcam::Event>& events) {
    size_t n = 0;
    for (const vcam::Event& e : events)
        if (e.selector == 0x07 && e.query == kSetCur && e.data == std::vector<uint8_t>{1}) ++n;
    return n;
}

std::vector<uint32_t> frame_addresses(const std::vector<vcam::Event>& events) {
    std::vector<uint32_t> addresses;
    for (const vcam::Event& e : events)
        if (e.selector == 0x0E && e.query == kSetCur && e.data.size() == 4)
            addresses.push_back(uint32_t{e.data[0]} | uint32_t{e.data[1]} << 8 | uint32_t{e.data[2]} << 16 |
                                uint32_t{e.data[3]} << 24);
    return addresses;
}

TEST_P(Dump_Test, PreparesTheFlashOnceAndReadsEveryFrameOnce) {
    const Dump_Case& c = GetParam();
    std::vector<uint8_t> original = pattern(0x80000, 61);
    write_bytes(path("original.bin"), original);
    nlohmann::json s = camera();
    Tool_Run r = run(scenario(s), "--json dump flash.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["size"], c.window);
    EXPECT_TRUE(read_bytes(path("flash.bin")) ==
                std::vector<uint8_t>(original.begin(), original.begin() + c.window));
    EXPECT_TRUE(read_bytes(path("after.bin")) == original);

    std::vector<vcam::Event> dump = after_identification(s);
    EXPECT_EQ(command_table_loads(dump), 1u);
    std::vector<uint32_t> expected;
    for (uint32_t a = 0; a < c.window; a += c.frame) expected.push_back(a);
    EXPECT_EQ(frame_addresses(dump), expected);
    // Beside its frames (an address and a data pair each) the dump sends one preparation only:
    // the command table's 48 requests and the family's status-register and length queries.
    size_t frame_requests = 0;
    for (const vcam::Event& e : dump) frame_requests += e.selector == 0x0E || e.selector == 0x0F;
    EXPECT_EQ(frame_requests, expected.size() * 4 + c.length_query);
    EXPECT_LE(dump.size() - frame_requests, 160u) << dump.size();
}

INSTANTIATE_TEST_SUITE_P(
    Families, Dump_Test,
    testing::Values(Dump_Case{"SPCA2620", 0x10000, 1024, 1}, Dump_Case{"SPCA2650", 0x40000, 1024, 0},
                    Dump_Case{"SPCA2281", 0x10000, 4096, 1}, Dump_Case{"SPCA2085", 0x10000, 1024, 0},
                    Dump_Case{"SPCA2092", 0x10000, 1024, 0}, Dump_Case{"SPCA2282", 0x40000, 1024, 0}),
    [](const testing::TestParamInfo<Dump_Case>& info) { return std::string(info.param.chip); });

TEST_F(Tool_Test, DumpOfAGivenSizeReadsThatManyPieces) {
    std::vector<uint8_t> original = pattern(0x80000, 62);
    write_bytes(path("original.bin"), original);
    nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json(
        "SPCA2650", "/dev/video0",
        {{"flash_image", path("original.bin")}, {"flash_save", path("after.bin")}})});
    Tool_Run r = run(scenario(s), "dump --size 12288 part.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_bytes(path("part.bin")) ==
                std::vector<uint8_t>(original.begin(), original.begin() + 12288));
    // Past the end of the flash (512 KB here) the dump is refused, not wrapped onto piece 0.
    Tool_Run past = run(scenario(s), "dump --size 528384 past.bin");
    EXPECT_EQ(past.status, 1) << past.err;
    EXPECT_NE(past.err.find("read of flash pieces 0 to 128"), std::string::npos) << past.err;
}

}  // namespace
