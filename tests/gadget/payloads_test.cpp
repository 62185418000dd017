// SPDX-License-Identifier: LicenseRef-zelkora
// UVC bulk payloads of one frame: headers, frame id and end of frame, and payload ends the
// host can see (the full transfer size or a short packet).
#include "Uvc_Payloads.h"

#include <gtest/gtest.h>

namespace {

using namespace zelkora_gadget;

// One frame to split. The two header bytes are not counted in frame_bytes, so 1022 here means 1024
// on the wire.
struct Payload_Case {
    size_t frame_bytes;
    uint16_t packet_size;  // 0: the transport ends payloads itself
};

class Gadget_Payloads : public testing::TestWithParam<Payload_Case> {};

TEST_P(Gadget_Payloads, CarryTheFrameWithHeadersAndVisibleEnds) {
    const auto [size, packet] = GetParam();
    const uint32_t max = 16384;
    std::vector<uint8_t> frame(size);
    // The factor 7 is odd, so the bytes run through all 256 values before they repeat, and a byte
    // lost or doubled at a payload boundary breaks the comparison below.
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint8_t fid : {0, 1}) {
        auto out = payloads(frame, fid, max, packet);
        // A frame of no bytes still needs one payload, as the end-of-frame mark travels in a
        // header.
        ASSERT_FALSE(out.empty());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < out.size(); ++i) {
            const auto& p = out[i];
            ASSERT_GE(p.size(), kHeaderLength);
            ASSERT_LE(p.size(), max);
            EXPECT_EQ(p[0], kHeaderLength);
            EXPECT_EQ(p[1] & kHeaderEoh, kHeaderEoh);
            EXPECT_EQ(p[1] & kHeaderFid, fid);
            EXPECT_EQ((p[1] & kHeaderEof) != 0, i + 1 == out.size())
                << "only the last payload ends the frame";
            if (packet != 0) {
                // A payload of 1024 in 512-byte packets would end on a full packet below max, and
                // the host would wait for more.
                EXPECT_TRUE(p.size() == max || p.size() % packet != 0)
                    << "payload " << i << " of " << p.size();
            }
            joined.insert(joined.end(), p.begin() + kHeaderLength, p.end());
        }
        EXPECT_EQ(joined, frame);
    }
}

// Sizes around the edges: with its header 510 makes exactly one packet, 16382 fills a payload,
// 16383 spills one byte, and 16382 + 1022 leaves a rest of two whole packets.
INSTANTIATE_TEST_SUITE_P(Sizes, Gadget_Payloads,
                         testing::Values(Payload_Case{0, 512}, Payload_Case{1, 512}, Payload_Case{510, 512},
                                         Payload_Case{511, 512}, Payload_Case{1022, 512},
                                         Payload_Case{16382, 512}, Payload_Case{16383, 512},
                                         Payload_Case{16382 * 3, 512}, Payload_Case{16382 + 1022, 512},
                                         Payload_Case{1022, 64}, Payload_Case{1022, 0},
                                         Payload_Case{16382 * 2 + 5, 0}));

TEST(Gadget_Payloads_Split, ARestOfWholePacketsGoesOneByteShortAndThatByteClosesTheFrame) {
    std::vector<uint8_t> frame(1022, 0xAB);  // 1024 with its header: two whole packets
    auto out = payloads(frame, 0, 16384, 512);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 1023u);
    // The first payload holds 1021 data bytes, so the 1022nd travels here behind a header of its
    // own.
    EXPECT_EQ(out[1].size(), kHeaderLength + 1);
    auto usbip = payloads(frame, 0, 16384, 0);
    EXPECT_EQ(usbip.size(), 1u) << "USB/IP needs no closing payload";
}

}  // namespace
