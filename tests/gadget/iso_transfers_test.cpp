// SPDX-License-Identifier: LicenseRef-zelkora
// Isochronous transfers of the gadget camera as vhci_hcd and uvcvideo take them: the USB/IP
// answer (header, packed data, a descriptor a packet) put back into the host's buffer, and
// every packet a UVC payload of its own with the frame id of its frame and the end of frame on
// the last; packet sizes within what the host's packets hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Iso_Transfers.h"
#include "Usbip_Wire.h"
#include "Uvc_Payloads.h"

namespace {

using namespace zelkora_gadget;

uint32_t be(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// One packet as uvcvideo's uvc_video_decode_isoc sees it, in the host's buffer.
struct Seen {
    std::vector<uint8_t> bytes;
    uint32_t length;  // the room the host gave it
};

// What vhci_hcd does with a RET_SUBMIT of an isochronous IN transfer whose packets were
// submitted at `offsets` of `room` bytes each: takes actual_length bytes, reads the
// descriptors, checks their sum, and moves each packet's data to its offset (usbip_pad_iso).
std::vector<Seen> as_vhci_takes(const std::vector<uint8_t>& reply, size_t packets, uint32_t room) {
    std::vector<Seen> out;
    EXPECT_EQ(be(reply, 0), 3u) << "USBIP_RET_SUBMIT";
    EXPECT_EQ(be(reply, 20), 0u) << "status";
    EXPECT_EQ(be(reply, 32), packets) << "number_of_packets";
    EXPECT_EQ(be(reply, 36), 0u) << "error_count";
    const uint32_t actual = be(reply, 24);
    EXPECT_LE(actual, packets * room);
    EXPECT_EQ(reply.size(), 48 + actual + 16 * packets);
    if (reply.size() != 48 + actual + 16 * packets) return out;
    std::vector<uint8_t> buffer(packets * room, 0xEE);
    memcpy(buffer.data(), reply.data() + 48, actual);
    uint32_t total = 0;
    std::vector<uint32_t> lengths(packets);
    for (size_t i = 0; i < packets; ++i) {
        const size_t d = 48 + actual + 16 * i;
        EXPECT_EQ(be(reply, d), i * room) << "offset of packet " << i;
        EXPECT_EQ(be(reply, d + 4), room) << "length of packet " << i;
        EXPECT_EQ(be(reply, d + 12), 0u) << "status of packet " << i;
        lengths[i] = be(reply, d + 8);
        EXPECT_LE(lengths[i], room);
        total += lengths[i];
    }
    EXPECT_EQ(total, actual) << "vhci_hcd drops the link when the packets do not add up";
    uint32_t at = actual;
    for (size_t i = packets; i-- > 1;) {
        at -= lengths[i];
        memmove(buffer.data() + i * room, buffer.data() + at, lengths[i]);
    }
    for (size_t i = 0; i < packets; ++i)
        out.push_back(
            {std::vector<uint8_t>(buffer.begin() + i * room, buffer.begin() + i * room + lengths[i]), room});
    return out;
}

std::vector<Iso_Packet> host_packets(size_t count, uint32_t room) {
    std::vector<Iso_Packet> p(count);
    for (size_t i = 0; i < count; ++i) {
        p[i].offset = static_cast<uint32_t>(i * room);
        p[i].length = room;
    }
    return p;
}

std::vector<uint8_t> picture(size_t size, uint8_t offset) {
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 13 + offset);
    return f;
}

// The frames uvcvideo puts together from the packets, by the header rules of
// uvc_video_decode_start/end: a packet without data ends nothing, a frame id change starts a
// frame, the end-of-frame bit ends one.
struct Reassembly {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> frame_ids;
    std::vector<uint8_t> current;
    int fid = -1;
    void take(const std::vector<uint8_t>& p) {
        if (p.empty()) return;
        ASSERT_GE(p.size(), 2u);
        ASSERT_EQ(p[0], 2) << "a two-byte header on every packet";
        ASSERT_EQ(p[1] & 0x80, 0x80) << "end of header";
        const int id = p[1] & 0x01;
        if (fid != -1 && id != fid && !current.empty()) {
            ADD_FAILURE() << "a frame ended by a frame id change, not by its end-of-frame bit";
            current.clear();
        }
        fid = id;
        current.insert(current.end(), p.begin() + 2, p.end());
        if (p[1] & 0x02) {
            frames.push_back(current);
            frame_ids.push_back(static_cast<uint8_t>(id));
            current.clear();
        }
    }
};

struct Case {
    size_t frame_bytes;
    uint32_t max_payload;  // the negotiated dwMaxPayloadTransferSize
    uint32_t room;         // the packet size of the setting the host chose
};

class Iso_Stream : public testing::TestWithParam<Case> {};

// Two frames through transfers of 32 packets, as uvcvideo queues them.
TEST_P(Iso_Stream, PacketsCarryWholeFramesWithTheirOwnHeaders) {
    const auto [size, max_payload, room] = GetParam();
    const size_t kPackets = 32;
    Iso_Transfers transfers;
    std::vector<Iso_Transfer> done;
    Reassembly host;
    uint32_t seqnum = 100;
    const std::vector<uint8_t> frames[2] = {picture(size, 1), picture(size + 1, 2)};
    for (uint8_t n = 0; n < 2; ++n) {
        for (const auto& payload : payloads(frames[n], n, max_payload, 0)) {
            size_t at = 0;
            while (!transfers.put(payload, at, done)) transfers.queue(seqnum++, host_packets(kPackets, room));
        }
        ASSERT_FALSE(done.empty());
        EXPECT_TRUE(transfers.empty()) << "the transfer that ends a frame goes back at once";
        for (const Iso_Transfer& t : done) {
            bool ended = false;
            for (const Seen& s : as_vhci_takes(iso_ret_submit(t), kPackets, room)) {
                ASSERT_LE(s.bytes.size(), std::min(room, max_payload));
                if (ended) {
                    EXPECT_TRUE(s.bytes.empty()) << "the microframes after a frame's end are empty";
                }
                if (!s.bytes.empty() && (s.bytes[1] & 0x02)) ended = true;
                host.take(s.bytes);
            }
        }
        done.clear();
    }
    ASSERT_EQ(host.frames.size(), 2u);
    EXPECT_EQ(host.frames[0], frames[0]);
    EXPECT_EQ(host.frames[1], frames[1]);
    EXPECT_EQ(host.frame_ids, (std::vector<uint8_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Iso_Stream,
                         testing::Values(Case{0, 3072, 3072}, Case{1, 3072, 3072}, Case{3070, 3072, 3072},
                                         Case{3071, 3072, 3072}, Case{3070 * 32, 3072, 3072},
                                         Case{3070 * 32 + 1, 3072, 3072}, Case{50000, 3072, 3072},
                                         Case{50000, 3072, 1024}, Case{50000, 3072, 128},
                                         Case{50000, 2048, 3072}, Case{1000, 1024, 512}));

TEST(Iso_Packets, ASplitPayloadRepeatsItsHeaderAndEndsTheFrameOnlyOnItsLastPacket) {
    std::vector<uint8_t> payload = {2, 0x80 | 0x02 | 0x01};
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<uint8_t>(i));
    size_t at = 0;
    std::vector<std::vector<uint8_t>> packets;
    while (!payload_sent(payload, at)) packets.push_back(next_packet(payload, at, 128));
    ASSERT_EQ(packets.size(), 3u);  // 126 + 126 + 48 bytes of data
    EXPECT_EQ(packets[0].size(), 128u);
    EXPECT_EQ(packets[1].size(), 128u);
    EXPECT_EQ(packets[2].size(), 50u);
    EXPECT_EQ(packets[0][1], 0x81);
    EXPECT_EQ(packets[1][1], 0x81);
    EXPECT_EQ(packets[2][1], 0x83);
    for (const auto& p : packets) EXPECT_EQ(p[0], 2);
}

TEST(Iso_Packets, AHeaderOnlyPayloadIsOnePacketAndTooSmallARoomTakesNothing) {
    const std::vector<uint8_t> end = {2, 0x80 | 0x02};
    size_t at = 0;
    EXPECT_TRUE(next_packet(end, at, 1).empty());
    EXPECT_FALSE(payload_sent(end, at));
    EXPECT_EQ(next_packet(end, at, 512), end);
    EXPECT_TRUE(payload_sent(end, at));
}

TEST(Iso_Transfers_Queue, AnAnswerCarriesItsSeqnumAndStartFrameAndACancelledTransferIsNotAnswered) {
    Iso_Transfers transfers;
    transfers.queue(7, host_packets(32, 3072));
    transfers.queue(8, host_packets(32, 3072));
    EXPECT_TRUE(transfers.cancel(7));
    EXPECT_FALSE(transfers.cancel(7));
    std::vector<uint8_t> payload = {2, 0x80 | 0x02, 0xAB};
    size_t at = 0;
    std::vector<Iso_Transfer> done;
    ASSERT_TRUE(transfers.put(payload, at, done));
    ASSERT_EQ(done.size(), 1u);
    const auto reply = iso_ret_submit(done[0]);
    EXPECT_EQ(be(reply, 4), 8u);
    EXPECT_EQ(be(reply, 28), 4u) << "the second transfer starts 32 microframes, 4 frames, later";
    EXPECT_EQ(be(reply, 24), 3u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 48, reply.begin() + 51), payload);
    EXPECT_TRUE(transfers.empty());
}

TEST(Iso_Transfers_Queue, APayloadWithoutQueuedTransfersWaitsWhereItStopped) {
    Iso_Transfers transfers;
    std::vector<uint8_t> payload(2 + 5000, 0x11);
    payload[0] = 2;
    payload[1] = 0x80;
    size_t at = 0;
    std::vector<Iso_Transfer> done;
    EXPECT_FALSE(transfers.put(payload, at, done));
    EXPECT_EQ(at, 0u);
    transfers.queue(1, host_packets(2, 1024));
    EXPECT_FALSE(transfers.put(payload, at, done));
    ASSERT_EQ(done.size(), 1u) << "a transfer with every packet used goes back";
    EXPECT_EQ(at, 2u + 2 * 1022);
    transfers.queue(2, host_packets(32, 1024));
    EXPECT_TRUE(transfers.put(payload, at, done));
    EXPECT_EQ(done.size(), 1u) << "without an end of frame the transfer waits for more";
    EXPECT_FALSE(transfers.empty());
}

TEST(Usbip_Descriptors, IsoSubmitDescriptorsAreBigEndianOffsetAndLength) {
    const std::vector<uint8_t> bytes = {0, 0, 0,    0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0x0C, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto packets = iso_descriptors(bytes.data(), 2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].offset, 0u);
    EXPECT_EQ(packets[0].length, 3072u);
    EXPECT_EQ(packets[1].offset, 3072u);
    EXPECT_EQ(packets[1].length, 3072u);
}

}  // namespace
