// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's isochronous streaming interface as the host's USB core and uvcvideo read
// it: alternate setting 0 without bandwidth carrying the class descriptors, settings 1..5 with
// one isochronous IN endpoint of growing packet size, and the setting uvcvideo picks for the
// payload size the camera asks for; the requests that switch settings.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Gadget_Camera_Model.h"
#include "Uvc_Descriptors.h"
#include "Uvc_Device.h"
#include "model/Camera_Model.h"

namespace {

using namespace zelkora_gadget;

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | uint32_t{u16(b, at + 2)} << 16; }

struct Endpoint {
    uint8_t address, attributes, interval;
    uint16_t max_packet;
};

// One interface descriptor with what follows it up to the next: its endpoints and the class
// descriptors (what the USB core keeps as the setting's "extra" bytes).
struct Setting {
    uint8_t number, alternate, endpoints_declared;
    std::vector<Endpoint> endpoints;
    std::vector<uint8_t> extra_types;  // bDescriptorType of each class descriptor
};

// Walks the configuration as usb_parse_configuration does: descriptors by bLength.
std::vector<Setting> settings_of(const std::vector<uint8_t>& config) {
    std::vector<Setting> out;
    for (size_t at = config[0]; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const uint8_t type = config[at + 1];
        if (type == 0x04) {
            out.push_back({config[at + 2], config[at + 3], config[at + 4], {}, {}});
        } else if (type == 0x05 && !out.empty()) {
            out.back().endpoints.push_back(
                {config[at + 2], config[at + 3], config[at + 6], u16(config, at + 4)});
        } else if (!out.empty()) {
            out.back().extra_types.push_back(type);
        }
    }
    return out;
}

// uvc_endpoint_max_bpi at high speed: the packet size times the transactions a microframe.
uint32_t max_bpi(uint16_t field) { return (field & 0x7FFu) * (((field >> 11) & 3u) + 1u); }

// uvc_video_start_transfer's choice: the smallest setting whose endpoint carries the bandwidth.
int chosen_alternate(const std::vector<Setting>& settings, uint32_t bandwidth) {
    int best = -1;
    uint32_t best_size = UINT32_MAX;
    for (const Setting& s : settings) {
        if (s.number != 1) continue;
        for (const Endpoint& e : s.endpoints) {
            if (e.address != 0x81) continue;
            const uint32_t size = max_bpi(e.max_packet);
            if (size >= bandwidth && size <= best_size) {
                best = s.alternate;
                best_size = size;
            }
        }
    }
    return best;
}

std::unique_ptr<vcam::Camera_Model> camera() { return make_camera_model({{"chip", "SPCA2650"}}); }

std::vector<uint8_t> isochronous_configuration(const vcam::Camera_Model& model) {
    return configuration_descriptor(model, 512, Stream_Transfer::Isochronous);
}

TEST(Isochronous_Descriptors, ConfigurationAddsUpAndKeepsTwoInterfacesInTheAssociation) {
    auto model = camera();
    auto config = isochronous_configuration(*model);
    EXPECT_EQ(u16(config, 2), config.size());
    EXPECT_EQ(config[4], 2) << "bNumInterfaces counts interfaces, not settings";
    size_t end = 0;
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) end = at + config[at];
    EXPECT_EQ(end, config.size());
    EXPECT_EQ(config[9 + 1], 0x0B);
    EXPECT_EQ(config[9 + 3], 2) << "the association spans interfaces 0 and 1";
}

TEST(Isochronous_Descriptors, SettingZeroHasNoBandwidthAndCarriesTheClassDescriptors) {
    auto model = camera();
    auto settings = settings_of(isochronous_configuration(*model));
    std::vector<const Setting*> streaming;
    for (const Setting& s : settings)
        if (s.number == 1) streaming.push_back(&s);
    ASSERT_EQ(streaming.size(), 6u);
    const Setting& zero = *streaming[0];
    EXPECT_EQ(zero.alternate, 0);
    EXPECT_EQ(zero.endpoints_declared, 0);
    EXPECT_TRUE(zero.endpoints.empty());
    // uvc_parse_streaming reads the formats from setting 0's extra bytes only.
    ASSERT_FALSE(zero.extra_types.empty());
    for (uint8_t type : zero.extra_types) EXPECT_EQ(type, 0x24);
    for (size_t i = 1; i < streaming.size(); ++i)
        EXPECT_TRUE(streaming[i]->extra_types.empty()) << "setting " << i << " repeats class descriptors";
}

TEST(Isochronous_Descriptors, SettingsOneToFiveHoldAnAsynchronousIsochronousInEndpointOfGrowingSize) {
    auto model = camera();
    auto settings = settings_of(isochronous_configuration(*model));
    const std::vector<uint16_t> fields = {0x0080, 0x0200, 0x0400, 0x0C00, 0x1400};
    const std::vector<uint32_t> bytes = {128, 512, 1024, 2048, 3072};
    size_t seen = 0;
    for (const Setting& s : settings) {
        if (s.number != 1 || s.alternate == 0) continue;
        ASSERT_EQ(s.alternate, seen + 1) << "alternate settings count up from 1";
        ASSERT_EQ(s.endpoints_declared, 1);
        ASSERT_EQ(s.endpoints.size(), 1u);
        const Endpoint& e = s.endpoints[0];
        EXPECT_EQ(e.address, 0x81);
        EXPECT_EQ(e.attributes, 0x05) << "isochronous, asynchronous";
        EXPECT_EQ(e.interval, 1) << "every microframe";
        EXPECT_EQ(e.max_packet, fields[seen]);
        // The USB core refuses more than 1024 bytes a transaction and three transactions.
        EXPECT_LE(e.max_packet & 0x7FF, 1024);
        EXPECT_LE((e.max_packet >> 11) & 3, 2);
        EXPECT_EQ(max_bpi(e.max_packet), bytes[seen]);
        ++seen;
    }
    EXPECT_EQ(seen, 5u);
}

TEST(Isochronous_Descriptors, UvcvideoPicksTheSmallestSettingThatCarriesTheBandwidth) {
    auto model = camera();
    auto settings = settings_of(isochronous_configuration(*model));
    const std::map<uint32_t, int> cases = {{1, 1},    {128, 1},  {129, 2},  {512, 2},  {1000, 3},
                                           {1024, 3}, {1025, 4}, {3072, 5}, {3073, -1}};
    for (const auto& [bandwidth, alternate] : cases)
        EXPECT_EQ(chosen_alternate(settings, bandwidth), alternate) << bandwidth << " bytes a microframe";
}

TEST(Isochronous_Descriptors, TheInputHeaderNamesTheEndpointOfTheSettings) {
    auto model = camera();
    auto config = isochronous_configuration(*model);
    bool found = false;
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        if (config[at + 1] != 0x24 || config[at + 2] != 0x01 || config[at] < 13) continue;
        if (config[at] == 13) continue;  // the control interface's header
        EXPECT_EQ(config[at + 6], 0x81);
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST(Isochronous_Descriptors, BulkConfigurationKeepsOneSettingWithItsBulkEndpoint) {
    auto model = camera();
    auto settings = settings_of(configuration_descriptor(*model, 512));
    std::vector<Setting> streaming;
    for (const Setting& s : settings)
        if (s.number == 1) streaming.push_back(s);
    ASSERT_EQ(streaming.size(), 1u);
    ASSERT_EQ(streaming[0].endpoints.size(), 1u);
    EXPECT_EQ(streaming[0].endpoints[0].attributes, 0x02);
    EXPECT_EQ(streaming[0].endpoints[0].max_packet, 512);
}

Setup_Packet standard(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    Setup_Packet s;
    s.request_type = type;
    s.request = request;
    s.value = value;
    s.index = index;
    s.length = length;
    return s;
}

TEST(Isochronous_Requests, TheDeviceServesTheIsochronousConfiguration) {
    auto model = camera();
    Uvc_Device device(*model, Stream_Transfer::Isochronous);
    Reply r = device.request(standard(0x80, 0x06, 0x0200, 0, 4096), {});
    ASSERT_FALSE(r.stall);
    EXPECT_EQ(r.data, isochronous_configuration(*model));
}

TEST(Isochronous_Requests, SetInterfaceTakesSettingsZeroToFiveOfTheStreamingInterfaceOnly) {
    auto model = camera();
    Uvc_Device device(*model, Stream_Transfer::Isochronous);
    auto set = [&](uint16_t alternate, uint16_t interface) {
        return !device.request(standard(0x01, 0x0B, alternate, interface, 0), {}).stall;
    };
    auto get = [&](uint16_t interface) {
        Reply r = device.request(standard(0x81, 0x0A, 0, interface, 1), {});
        return r.stall || r.data.size() != 1 ? -1 : int{r.data[0]};
    };
    for (uint16_t alternate = 0; alternate <= 5; ++alternate) {
        EXPECT_TRUE(set(alternate, 1)) << alternate;
        EXPECT_EQ(get(1), alternate);
        EXPECT_EQ(device.streaming_alternate(), alternate);
    }
    EXPECT_FALSE(set(6, 1));
    EXPECT_EQ(get(1), 5) << "a refused setting leaves the last one";
    EXPECT_FALSE(set(1, 0)) << "the control interface has setting 0 only";
    EXPECT_EQ(get(0), 0);
    device.reset();
    EXPECT_EQ(get(1), 0) << "a restarted camera starts at setting 0";
}

TEST(Isochronous_Requests, BulkDeviceRefusesAnyOtherSetting) {
    auto model = camera();
    Uvc_Device device(*model);
    EXPECT_FALSE(device.request(standard(0x01, 0x0B, 0, 1, 0), {}).stall);
    EXPECT_TRUE(device.request(standard(0x01, 0x0B, 1, 1, 0), {}).stall);
}

TEST(Isochronous_Requests, ProbeAsksForAPayloadTheLargestSettingCarries) {
    auto model = camera();
    for (auto [transfer, payload] :
         {std::pair{Stream_Transfer::Isochronous, 3072u}, std::pair{Stream_Transfer::Bulk, 16384u}}) {
        Uvc_Device device(*model, transfer);
        for (uint8_t frame : {1, 2}) {
            std::vector<uint8_t> wanted(34, 0);
            wanted[2] = 1;
            wanted[3] = frame;
            Setup_Packet set = standard(0x21, 0x01, 0x0100, 1, 34);  // SET_CUR probe
            ASSERT_FALSE(device.request(set, wanted).stall);
            Reply r = device.request(standard(0xA1, 0x81, 0x0100, 1, 34), {});  // GET_CUR probe
            ASSERT_EQ(r.data.size(), 34u);
            // 928x400 and 640x480 at 30 frames a second need 2784 and 2304 bytes a microframe.
            EXPECT_EQ(u32(r.data, 22), payload) << "frame " << int(frame);
            ASSERT_FALSE(device.request(standard(0x21, 0x01, 0x0200, 1, 34), r.data).stall);  // commit
            EXPECT_EQ(device.function().committed().max_payload, payload);
        }
    }
}

}  // namespace
