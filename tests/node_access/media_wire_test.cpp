// SPDX-License-Identifier: LicenseRef-zelkora
// The media node's requests that fill arrays the caller points at, passed to the camera service:
// the result, the errno and what lands in the caller's memory agree with the same request in
// the caller's own process, and bytes past what the driver fills stay the caller's.
#include <fcntl.h>
#include <linux/media.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Vcam_Fixture.h"
#include "service/Ioctl_Wire.h"

namespace {

using zelkora_test::Vcam_Test;

// Room for `entries` records of `size` bytes that ends where an unmapped page begins; a
// read-only room when not writable. The bytes are 0xAA until the driver writes.
class Room {
public:
    // Maps two pages and puts the room at the end of the first, so entries * size must not exceed
    // 4096 or get() would point before the mapping. The largest room here is 40 link records of 52
    // bytes, 2080 in all.
    Room(size_t entries, size_t size, bool writable) : bytes_(entries * size) {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The fill has to come before the page may turn read-only below, or this write would
        // itself fault.
        memset(base_, 0xAA, kPage);
        // One byte written past the room lands in this page, so an overrun becomes an error rather
        // than silent damage.
        mprotect(base_ + kPage, kPage, PROT_NONE);
        if (!writable) mprotect(base_, kPage, PROT_READ);
    }
    ~Room() { munmap(base_, 2 * kPage); }
    // The destructor unmaps the pages, so a copy would unmap them twice.
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    // Two pad records of 20 bytes start at offset 4056 and end at 4096. A room of zero entries
    // yields the start of the unmapped page: not null, yet no byte of it can be written.
    uint8_t* get() const { return base_ + kPage - bytes_; }
    // Returns a copy, which outlives the mapping; reading also works when the room is read-only.
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(get(), get() + bytes_); }

private:
    static constexpr size_t kPage = 4096;
    size_t bytes_;
    uint8_t* base_;
};

struct Links_Case {
    const char* name;
    // 0 and -1 differ: 0 passes a real pointer with no room behind it, which must fail, while -1
    // asks the driver to skip the array.
    int pads;  // room for that many pad records, -1: a null pointer
    bool pads_writable;
    int links;  // the same for link records
    bool links_writable;
    bool fails;  // with EFAULT
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const Links_Case& c, std::ostream* os) { *os << c.name; }

// "Extension 4" has two pads and one link out of it.
const Links_Case kLinksCases[] = {
    {"exact_room", 2, true, 1, true, false},      {"ample_room", 40, true, 40, true, false},
    {"pads_only", 2, true, -1, true, false},      {"links_only", -1, true, 1, true, false},
    {"neither", -1, true, -1, true, false},       {"pads_one_short", 1, true, 1, true, true},
    {"links_none_room", 2, true, 0, true, true},  {"pads_read_only", 2, false, 1, true, true},
    {"links_read_only", 2, true, 1, false, true},
};

struct Outcome {
    int result = 0;
    // Stays 0 unless the call failed, since errno means nothing after a success.
    int error = 0;
    std::vector<uint8_t> pads, links;
};

class Media_Wire_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"card", "Wire Camera"}, {"usb", {{"serial", "SN-WIRE-1"}, {"port", "2"}}}});
        fd = ::open("/dev/media0", O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so fd may still be -1
        // here.
        if (fd >= 0) ::close(fd);
        Vcam_Test::TearDown();
    }
    // The request as the camera service answers it for a client process.
    int wired(unsigned long request, void* arg) const {
        // The outbound side packs the request, the inbound side rebuilds it from that payload, the
        // ioctl runs on the rebuilt argument, and apply() brings the answer back into the caller's
        // memory.
        vcam::Ioctl_Outbound out(request, arg);
        vcam::Ioctl_Inbound in(request, out.payload(), arg);
        EXPECT_TRUE(in.valid());
        const int result = world().ioctl_fd(fd, request, in.arg(), in.caller());
        // Saved at once, because apply() may run calls that change errno before the test reads it.
        const int error = errno;
        // Applied after a failure too, since the failing cases also compare what the caller's
        // memory holds.
        out.apply(in.answer());
        errno = error;
        return result;
    }
    int direct(unsigned long request, void* arg) const { return ioctl(fd, request, arg); }
    int fd = -1;
};

class Media_Links_Wire_Test : public Media_Wire_Test, public testing::WithParamInterface<Links_Case> {
protected:
    // Builds new rooms on each call, so the direct and the wired request both start from untouched
    // 0xAA bytes and their outcomes can be compared whole.
    Outcome run(const std::function<int(unsigned long, void*)>& call) {
        const Links_Case& c = GetParam();
        // A null case still gets a room, of zero bytes, so that its outcome is an empty vector on
        // both sides.
        Room pads(c.pads < 0 ? 0 : static_cast<size_t>(c.pads), sizeof(media_pad_desc), c.pads_writable);
        Room links(c.links < 0 ? 0 : static_cast<size_t>(c.links), sizeof(media_link_desc), c.links_writable);
        media_links_enum request{};
        request.entity = 8;  // "Extension 4"
        request.pads = c.pads < 0 ? nullptr : reinterpret_cast<media_pad_desc*>(pads.get());
        request.links = c.links < 0 ? nullptr : reinterpret_cast<media_link_desc*>(links.get());
        Outcome o;
        errno = 0;
        o.result = call(MEDIA_IOC_ENUM_LINKS, &request);
        o.error = o.result < 0 ? errno : 0;
        // The request must come back with the caller's own pointers, not with addresses the
        // service used while answering.
        EXPECT_EQ(request.pads, c.pads < 0 ? nullptr : reinterpret_cast<media_pad_desc*>(pads.get()));
        EXPECT_EQ(request.links, c.links < 0 ? nullptr : reinterpret_cast<media_link_desc*>(links.get()));
        // Copied out here because both rooms are unmapped when the function returns.
        o.pads = pads.bytes();
        o.links = links.bytes();
        return o;
    }
};

TEST_P(Media_Links_Wire_Test, AnswersAsInTheCallersOwnProcess) {
    const Outcome own = run([this](unsigned long r, void* a) { return direct(r, a); });
    const Outcome service = run([this](unsigned long r, void* a) { return wired(r, a); });
    // The direct result is checked against the table first; comparing only the two runs would
    // accept the same wrong answer from both.
    EXPECT_EQ(own.result, GetParam().fails ? -1 : 0);
    EXPECT_EQ(own.error, GetParam().fails ? EFAULT : 0);
    EXPECT_EQ(service.result, own.result);
    EXPECT_EQ(service.error, own.error);
    // Holds for failing cases too: whatever was written before the EFAULT must be the same on both
    // sides.
    EXPECT_EQ(service.pads, own.pads);
    EXPECT_EQ(service.links, own.links);
    // Rooms with no records give an empty vector, from which the copies below could not read.
    if (!GetParam().fails && GetParam().pads > 0) {
        media_pad_desc first{}, second{};
        memcpy(&first, service.pads.data(), sizeof(first));
        memcpy(&second, service.pads.data() + sizeof(first), sizeof(second));
        EXPECT_EQ(first.entity, 8u);
        EXPECT_EQ(first.index, 0u);
        EXPECT_EQ(first.flags, static_cast<uint32_t>(MEDIA_PAD_FL_SINK));
        EXPECT_EQ(second.index, 1u);
        EXPECT_EQ(second.flags, static_cast<uint32_t>(MEDIA_PAD_FL_SOURCE));
        // Nothing past the two records was written.
        for (size_t i = 2 * sizeof(media_pad_desc); i < service.pads.size(); ++i)
            ASSERT_EQ(service.pads[i], 0xAA) << i;
    }
    // In ample_room the link takes the first 52 of 2080 bytes and the loop below checks the other
    // 2028; in exact_room the loop has nothing to check.
    if (!GetParam().fails && GetParam().links > 0) {
        media_link_desc link{};
        memcpy(&link, service.links.data(), sizeof(link));
        EXPECT_EQ(link.source.entity, 8u);
        EXPECT_EQ(link.source.index, 1u);
        EXPECT_EQ(link.sink.entity, 1u);  // the capture node's entity
        EXPECT_EQ(link.sink.index, 0u);
        EXPECT_EQ(link.flags, static_cast<uint32_t>(MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE));
        for (size_t i = sizeof(media_link_desc); i < service.links.size(); ++i)
            ASSERT_EQ(service.links[i], 0xAA) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, Media_Links_Wire_Test, testing::ValuesIn(kLinksCases),
                         [](const testing::TestParamInfo<Links_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Media_Wire_Test, BytesTheCallerChangesPastWhatTheDriverFillsAreKept) {
    // The caller's memory past the records may change while the request travels (another
    // thread's, or the allocator's own): the answer must not put back the old bytes.
    std::vector<media_pad_desc> pads(16);
    memset(pads.data(), 0xAA, pads.size() * sizeof(media_pad_desc));
    media_links_enum request{};
    request.entity = 8;
    request.pads = pads.data();
    // The order matters: the payload is taken while the tail holds 0xAA, and the tail turns to
    // 0x55 only afterwards. An answer that wrote whole arrays back would restore 0xAA.
    vcam::Ioctl_Outbound out(MEDIA_IOC_ENUM_LINKS, &request);
    // 16 records less the two the driver fills leaves 14.
    memset(&pads[2], 0x55, 14 * sizeof(media_pad_desc));
    vcam::Ioctl_Inbound in(MEDIA_IOC_ENUM_LINKS, out.payload(), &request);
    ASSERT_TRUE(in.valid());
    ASSERT_EQ(world().ioctl_fd(fd, MEDIA_IOC_ENUM_LINKS, in.arg(), in.caller()), 0);
    out.apply(in.answer());
    EXPECT_EQ(pads[0].entity, 8u);
    EXPECT_EQ(pads[1].flags, static_cast<uint32_t>(MEDIA_PAD_FL_SOURCE));
    const auto* rest = reinterpret_cast<const uint8_t*>(&pads[2]);
    for (size_t i = 0; i < 14 * sizeof(media_pad_desc); ++i) ASSERT_EQ(rest[i], 0x55) << i;
}

TEST_F(Media_Wire_Test, TopologyArraysArriveAsInTheCallersOwnProcess) {
    // Asks twice, as clients of this request do: first with null pointers to learn the counts,
    // then with arrays of exactly that size, each ending at an unmapped page.
    auto topology = [this](const std::function<int(unsigned long, void*)>& call, bool writable_links) {
        media_v2_topology t{};
        EXPECT_EQ(call(MEDIA_IOC_G_TOPOLOGY, &t), 0);
        // 6 entities, 2 interfaces, 8 pads, 2 interface links and 4 data links.
        EXPECT_EQ(t.num_entities, 6u);
        EXPECT_EQ(t.num_interfaces, 2u);
        EXPECT_EQ(t.num_pads, 8u);
        EXPECT_EQ(t.num_links, 6u);
        Room entities(t.num_entities, sizeof(media_v2_entity), true);
        Room interfaces(t.num_interfaces, sizeof(media_v2_interface), true);
        Room pads(t.num_pads, sizeof(media_v2_pad), true);
        // Only the link array can be made read-only, so the failure arises in one array while the
        // other three are writable.
        Room links(t.num_links, sizeof(media_v2_link), writable_links);
        t.ptr_entities = reinterpret_cast<uintptr_t>(entities.get());
        t.ptr_interfaces = reinterpret_cast<uintptr_t>(interfaces.get());
        t.ptr_pads = reinterpret_cast<uintptr_t>(pads.get());
        t.ptr_links = reinterpret_cast<uintptr_t>(links.get());
        errno = 0;
        const int result = call(MEDIA_IOC_G_TOPOLOGY, &t);
        // The arrays are joined in a fixed order with the entities first, which lets the name
        // check below read entity records from offset 0.
        std::vector<uint8_t> all = entities.bytes();
        for (const Room* r : {&interfaces, &pads, &links}) {
            const std::vector<uint8_t> b = r->bytes();
            all.insert(all.end(), b.begin(), b.end());
        }
        EXPECT_EQ(t.ptr_links, reinterpret_cast<uintptr_t>(links.get()));
        return std::make_tuple(result, result < 0 ? errno : 0, all);
    };
    const auto own = topology([this](unsigned long r, void* a) { return direct(r, a); }, true);
    const auto service = topology([this](unsigned long r, void* a) { return wired(r, a); }, true);
    EXPECT_EQ(std::get<0>(own), 0);
    // Compares result, errno and the bytes of all four arrays in one step.
    EXPECT_EQ(service, own);
    // The entity names, in uvcvideo's order of registration.
    const std::vector<uint8_t>& bytes = std::get<2>(service);
    std::vector<std::string> names;
    for (size_t i = 0; i < 6; ++i) {
        media_v2_entity e{};
        memcpy(&e, bytes.data() + i * sizeof(e), sizeof(e));
        names.push_back(std::to_string(e.id) + " " + e.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1 Wire Camera", "4 Wire Camera", "8 Extension 4",
                                               "11 Extension 3", "14 Processing 2", "17 Input 1"}));
    // A room named larger than the memory behind it: only what the graph has is written.
    auto oversized = [this](const std::function<int(unsigned long, void*)>& call) {
        // Six records fit, though the request claims 100. A seventh would fall on the unmapped
        // page, so copying by the claimed count fails.
        Room entities(6, sizeof(media_v2_entity), true);
        media_v2_topology t{};
        t.num_entities = 100;
        t.ptr_entities = reinterpret_cast<uintptr_t>(entities.get());
        errno = 0;
        const int result = call(MEDIA_IOC_G_TOPOLOGY, &t);
        // The count comes back as the number in the graph, not the number claimed.
        EXPECT_EQ(t.num_entities, 6u);
        return std::make_pair(result == 0 ? 0 : errno, entities.bytes());
    };
    const auto own_oversized = oversized([this](unsigned long r, void* a) { return direct(r, a); });
    EXPECT_EQ(own_oversized.first, 0);
    EXPECT_EQ(oversized([this](unsigned long r, void* a) { return wired(r, a); }), own_oversized);
    const auto own_read_only = topology([this](unsigned long r, void* a) { return direct(r, a); }, false);
    const auto service_read_only = topology([this](unsigned long r, void* a) { return wired(r, a); }, false);
    // Only result and errno are compared for the read-only links; the bytes of the other arrays
    // are left open.
    EXPECT_EQ(std::get<0>(own_read_only), -1);
    EXPECT_EQ(std::get<1>(own_read_only), EFAULT);
    EXPECT_EQ(std::get<0>(service_read_only), -1);
    EXPECT_EQ(std::get<1>(service_read_only), EFAULT);
}

}  // namespace
