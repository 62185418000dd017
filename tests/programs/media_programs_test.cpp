// SPDX-License-Identifier: LicenseRef-zelkora
// The media controller node as the programs that read it see it under zelkora-vcam-run:
// media-ctl's listing of the graph, v4l2-compliance's media tests, and the video node's entity
// as the real-kernel tier's stored v4l2-compliance run shows it from uvcvideo.
#include <fstream>
#include <sstream>
#include <string>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Test;

// The text from the first line that is `first` up to the next empty line (the interface and
// its entity, in v4l2-compliance's report).
std::string block(const std::string& text, const std::string& first) {
    const size_t start = text.find("\n" + first + "\n");
    if (start == std::string::npos) return std::string();
    const size_t end = text.find("\n\n", start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char kOneCamera[] =
    R"({"virtual_time": true, %METADATA% "cameras": [{"node": "/dev/video0", "chip": "SPCA2650",
  "card": "Media Test Camera", "usb": {"vid": "1bcf", "pid": "2c99", "bcd": "0200", "serial": "MEDIA0001"}}]})";

class Media_Programs_Test : public Program_Test {
protected:
    std::string scenario_file(bool metadata) {
        return write_file("scenario.json",
                          replaced(kOneCamera, "%METADATA%", metadata ? "" : "\"metadata_nodes\": false,"));
    }
};

TEST_F(Media_Programs_Test, MediaCtlPrintsTheGraphUvcvideoRegisters) {
    auto r = run(scenario_file(true), "media-ctl -p -d /dev/media0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(
                  "driver          uvcvideo\nmodel           Media Test Camera\nserial          MEDIA0001\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("hw revision     0x200\n"), std::string::npos) << r.out;
    const std::string expected =
        "Device topology\n"
        "- entity 1: Media Test Camera (1 pad, 1 link)\n"
        "            type Node subtype V4L flags 1\n"
        "            device node name /dev/video0\n"
        "\tpad0: Sink\n"
        "\t\t<- \"Extension 4\":1 [ENABLED,IMMUTABLE]\n"
        "\n"
        "- entity 4: Media Test Camera (0 pad, 0 link)\n"
        "            type Node subtype V4L flags 0\n"
        "            device node name /dev/video1\n"
        "\n"
        "- entity 8: Extension 4 (2 pads, 2 links)\n"
        "            type V4L2 subdev subtype Unknown flags 0\n"
        "\tpad0: Sink\n"
        "\t\t<- \"Extension 3\":1 [ENABLED,IMMUTABLE]\n"
        "\tpad1: Source\n"
        "\t\t-> \"Media Test Camera\":0 [ENABLED,IMMUTABLE]\n"
        "\n"
        "- entity 11: Extension 3 (2 pads, 2 links)\n"
        "             type V4L2 subdev subtype Unknown flags 0\n"
        "\tpad0: Sink\n"
        "\t\t<- \"Processing 2\":1 [ENABLED,IMMUTABLE]\n"
        "\tpad1: Source\n"
        "\t\t-> \"Extension 4\":0 [ENABLED,IMMUTABLE]\n"
        "\n"
        "- entity 14: Processing 2 (2 pads, 2 links)\n"
        "             type V4L2 subdev subtype Unknown flags 0\n"
        "\tpad0: Sink\n"
        "\t\t<- \"Input 1\":0 [ENABLED,IMMUTABLE]\n"
        "\tpad1: Source\n"
        "\t\t-> \"Extension 3\":0 [ENABLED,IMMUTABLE]\n"
        "\n"
        "- entity 17: Input 1 (1 pad, 1 link)\n"
        "             type V4L2 subdev subtype Sensor flags 0\n"
        "\tpad0: Source\n"
        "\t\t-> \"Processing 2\":0 [ENABLED,IMMUTABLE]\n";
    const size_t at = r.out.find("Device topology\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, expected.size()), expected);
}

TEST_F(Media_Programs_Test, V4l2ComplianceMediaTestsPassWithoutAMetadataNode) {
    auto r = run(scenario_file(false), "v4l2-compliance -M /dev/media0");
    EXPECT_NE(r.out.find("Total for uvcvideo device /dev/media0: 8, Succeeded: 8, Failed: 0, Warnings: 0"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Media_Programs_Test, V4l2ComplianceMediaTestsFindTheTwoNodesOfOneNameAsUvcvideoGivesThem) {
    // uvcvideo names the metadata node's entity after the camera, as the capture node's: the
    // media tests refuse the second name, and the entity walk that follows it.
    auto r = run(scenario_file(true), "v4l2-compliance -M /dev/media0");
    EXPECT_NE(r.out.find("Total for uvcvideo device /dev/media0: 8, Succeeded: 6, Failed: 2, Warnings: 0"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("v2_entity_names_set.find(key) != v2_entity_names_set.end()\n"
                         "\ttest MEDIA_IOC_G_TOPOLOGY: FAIL\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\ttest MEDIA_IOC_ENUM_ENTITIES/LINKS: FAIL\n"), std::string::npos) << r.out;
    // The media core answers SETUP_LINK for uvcvideo's immutable links too (the real-kernel tier's
    // vm/results/v4l2-compliance-media-uvcvideo.txt).
    EXPECT_NE(r.out.find("\ttest MEDIA_IOC_SETUP_LINK: OK\n"), std::string::npos) << r.out;
}

TEST_F(Media_Programs_Test, TheCaptureNodesEntityIsTheOneTheRealDriverShows) {
    std::ifstream stored(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-uvcvideo.txt");
    std::stringstream text;
    text << stored.rdbuf();
    const std::string expected =
        replaced(block(text.str(), "Interface Info:"), "Zelkora Gadget Camera B", "Media Test Camera");
    ASSERT_NE(expected.find("Link 0x02000013: from remote pad 0x100000a of entity 'Extension 4'"),
              std::string::npos)
        << expected;
    auto r = run(scenario_file(true), "v4l2-compliance -d /dev/video0");
    EXPECT_EQ(block(r.out, "Interface Info:"), expected) << r.out << r.err;
}

}  // namespace
