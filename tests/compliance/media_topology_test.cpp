// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's media-controller graphs (media-ctl -p) and v4l2-compliance's
// media-controller run (-m) against those the real uvcvideo registers for the real-kernel
// tier's two gadget cameras (vm/results/).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Command_Output.h"
#include "Text_File.h"

namespace {

using zelkora_test::read_file;

// The guest's two cameras as it attaches them: the SPCA2281 first (/dev/video0 and its
// metadata node /dev/video1, /dev/media0), then the SPCA2650 (/dev/video2, /dev/media1), each
// with the USB identity of its gadget scenario.
class Two_Gadget_Cameras {
public:
    Two_Gadget_Cameras() {
        if (mkdtemp(dir_) == nullptr) return;
        nlohmann::json first = camera("gadget-spca2281.json");
        nlohmann::json second = camera("gadget-spca2650.json");
        first["node"] = "/dev/video0";
        second["node"] = "/dev/video2";
        scenario_ = std::string(dir_) + "/scenario.json";
        std::ofstream(scenario_) << nlohmann::json{{"virtual_time", false}, {"cameras", {first, second}}};
    }
    ~Two_Gadget_Cameras() {
        std::remove(scenario_.c_str());
        rmdir(dir_);
    }
    Two_Gadget_Cameras(const Two_Gadget_Cameras&) = delete;
    Two_Gadget_Cameras& operator=(const Two_Gadget_Cameras&) = delete;

    // COMMAND run under the launcher with both cameras, with everything it printed.
    zelkora_test::Command_Output run(const std::string& command) const {
        return zelkora_test::run_command(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario_ +
                                         " sh -c '" + command + "' 2>&1");
    }

private:
    static nlohmann::json camera(const std::string& file) {
        return nlohmann::json::parse(read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/scenarios/" + file))
            .at("cameras")
            .at(0);
    }
    char dir_[64] = "/tmp/zelkora-media-topology-XXXXXX";
    std::string scenario_;
};

// What must differ between the guest and the virtual camera, and nothing else: the bus the
// cameras hang on (the guest's USB/IP host controller, vhci_hcd, against the virtual
// camera's xHCI path) and the kernel's version (Debian's 6.1 kernel has its own point release;
// the virtual driver answers as 6.1.0). Entities, their ids, names, types, flags, nodes, pads
// and links are kept as printed.
std::string normalised(std::string text) {
    text = std::regex_replace(text, std::regex("([Bb]us info[ :]+)usb-[^\n]+"), "$1BUS");
    text = std::regex_replace(text, std::regex("(version[^\n0-9]*)6\\.1\\.[0-9]+"), "$16.1.x");
    return text;
}

TEST(Media_Topology_Test, EachCamerasGraphIsTheOneUvcvideoRegisters) {
    const std::string stored =
        read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/media-ctl-uvcvideo.txt");
    ASSERT_NE(stored.find("Device topology"), std::string::npos)
        << "the stored graphs of the real-kernel tier";
    // The real driver's graph as the guest recorded it, in the driver's own words.
    EXPECT_NE(stored.find("driver          uvcvideo"), std::string::npos);
    EXPECT_NE(stored.find("model           Zelkora Gadget Camera B"), std::string::npos);
    EXPECT_NE(stored.find("type V4L2 subdev subtype Sensor"), std::string::npos);

    Two_Gadget_Cameras cameras;
    const auto ours = cameras.run("media-ctl -p -d /dev/media0 && media-ctl -p -d /dev/media1");
    EXPECT_EQ(ours.status, 0) << ours.output;
    EXPECT_EQ(normalised(ours.output), normalised(stored));
}

// (device node, test) -> result, and device node -> its Total line, of a v4l2-compliance report.
using Results = std::map<std::pair<std::string, std::string>, std::string>;
Results results_of(const std::string& report) {
    Results results;
    const std::regex line(
        "Compliance test for [^ ]+ device ([^:\n]+):|\ttest ([^\t\n]+): (OK \\(Not Supported\\)|OK|FAIL)"
        "|Total for [^ ]+ device ([^:\n]+): ([^\n]+)");
    std::string node;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        if (m[1].matched)
            node = m[1];
        else if (m[2].matched)
            results[{node, m[2]}] = m[3];
        else
            results[{m[4], "Total"}] = m[5];
    }
    return results;
}

TEST(Media_Topology_Test, MediaControllerComplianceHasTheRealDriversResults) {
    const std::string stored =
        read_file(std::string(ZELKORA_SOURCE_DIR) + "/vm/results/v4l2-compliance-media-uvcvideo.txt");
    const Results real = results_of(stored);
    ASSERT_GT(real.size(), 40u) << "the stored results of the real-kernel tier";
    // Each media node's own tests, over both cameras, as the guest recorded them.
    EXPECT_EQ(real.at({"/dev/media0", "MEDIA_IOC_DEVICE_INFO"}), "OK");
    EXPECT_EQ(real.at({"/dev/media1", "MEDIA_IOC_DEVICE_INFO"}), "OK");

    Two_Gadget_Cameras cameras;
    const auto ours = cameras.run("v4l2-compliance -m /dev/media0; v4l2-compliance -m /dev/media1");
    const Results virtual_results = results_of(ours.output);
    for (const auto& [key, result] : real) {
        auto found = virtual_results.find(key);
        if (found == virtual_results.end())
            ADD_FAILURE() << key.first << " " << key.second << ": not run against the virtual camera";
        else
            EXPECT_EQ(found->second, result) << key.first << " " << key.second;
    }
    for (const auto& [key, result] : virtual_results)
        if (real.count(key) == 0)
            ADD_FAILURE() << key.first << " " << key.second << ": not run against uvcvideo";
    if (HasFailure()) std::cout << ours.output;
}

}  // namespace
