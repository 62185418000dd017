// SPDX-License-Identifier: LicenseRef-zelkora
// The media controller node of a camera, as uvcvideo registers it: found from the video node
// through sysfs, its device information, and a graph from the camera terminal to the video node.
#include <fcntl.h>
#include <linux/media.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

// The topology as four flat arrays tied together by ids: a pad names its entity, a data link joins
// two pads, and an interface link leads from an interface to an entity.
struct Graph {
    std::vector<media_v2_entity> entities;
    std::vector<media_v2_interface> interfaces;
    std::vector<media_v2_pad> pads;
    std::vector<media_v2_link> links;
};

class Media_Node_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera(
            {{"card", "Media Camera"}, {"usb", {{"serial", "SN-MEDIA-7"}, {"bcd", "0203"}, {"port", "4"}}}});
        fd = ::open("/dev/media0", O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        Vcam_Test::TearDown();
    }
    // Reads the topology in two calls: with null pointers the kernel only reports the counts, then
    // the arrays are sized to them and filled. The counts left in t by the first call tell the
    // second how much room there is. EXPECT is used because ASSERT cannot return from a function
    // with a result.
    Graph graph() const {
        media_v2_topology t{};
        EXPECT_EQ(ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &t), 0);
        Graph g;
        g.entities.resize(t.num_entities);
        g.interfaces.resize(t.num_interfaces);
        g.pads.resize(t.num_pads);
        g.links.resize(t.num_links);
        // The addresses are taken after the resizes, which could move the storage.
        t.ptr_entities = reinterpret_cast<uintptr_t>(g.entities.data());
        t.ptr_interfaces = reinterpret_cast<uintptr_t>(g.interfaces.data());
        t.ptr_pads = reinterpret_cast<uintptr_t>(g.pads.data());
        t.ptr_links = reinterpret_cast<uintptr_t>(g.links.data());
        EXPECT_EQ(ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &t), 0);
        return g;
    }
    int fd = -1;
};

TEST_F(Media_Node_Test, IsFoundFromTheVideoNodeThroughSysfsAsACharacterDevice) {
    // How v4l2-compliance finds it: the video node's device (the USB interface) has a media child.
    std::ifstream dev("/sys/dev/char/81:0/device/media0/dev");
    std::string numbers;
    ASSERT_TRUE(std::getline(dev, numbers));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The descriptor's own device number is the reference, so no major number is assumed for media
    // nodes.
    EXPECT_EQ(numbers, std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    EXPECT_EQ(minor(st.st_rdev), 0u);
}

TEST_F(Media_Node_Test, DeviceInfoIsTheCamerasAndMatchesTheCapabilityQuery) {
    media_device_info info{};
    ASSERT_EQ(ioctl(fd, MEDIA_IOC_DEVICE_INFO, &info), 0);
    EXPECT_STREQ(info.driver, "uvcvideo");
    EXPECT_STREQ(info.model, "Media Camera");
    EXPECT_STREQ(info.serial, "SN-MEDIA-7");
    // The scenario's bcd text is read as hexadecimal digits: "0203" becomes 0x0203.
    EXPECT_EQ(info.hw_revision, 0x0203u);
    v4l2_capability cap{};
    const int video = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(video, 0);
    ASSERT_EQ(ioctl(video, VIDIOC_QUERYCAP, &cap), 0);
    ::close(video);
    EXPECT_STREQ(info.bus_info, reinterpret_cast<const char*>(cap.bus_info));
    // The versions are compared with the video node's answer and not with a constant, so both
    // nodes must report the same one.
    EXPECT_EQ(info.media_version, cap.version);
    EXPECT_EQ(info.driver_version, cap.version);
}

TEST_F(Media_Node_Test, GraphRunsFromTheCameraTerminalToTheCaptureNodesEntity) {
    const Graph g = graph();
    std::map<uint32_t, std::string> name_of;
    for (const auto& e : g.entities) name_of[e.id] = e.name;
    // Data links name pads, not entities, so following them needs this step from pad to entity.
    std::map<uint32_t, uint32_t> entity_of_pad;
    for (const auto& p : g.pads) entity_of_pad[p.id] = p.entity_id;
    // Each video node's interface leads to an entity of the V4L2 I/O function.
    std::map<unsigned, uint32_t> entity_of_minor;
    for (const auto& i : g.interfaces) {
        EXPECT_EQ(i.intf_type, static_cast<uint32_t>(MEDIA_INTF_T_V4L_VIDEO));
        EXPECT_EQ(i.devnode.major, 81u);
        for (const auto& l : g.links)
            if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_INTERFACE_LINK && l.source_id == i.id)
                entity_of_minor[i.devnode.minor] = l.sink_id;
    }
    // Size and keys are checked before the lookups below, since operator[] would add a missing
    // minor with entity 0.
    ASSERT_EQ(entity_of_minor.size(), 2u) << "the capture node and the metadata node";
    ASSERT_EQ(entity_of_minor.count(0), 1u);
    ASSERT_EQ(entity_of_minor.count(1), 1u);
    for (const auto& e : g.entities)
        if (e.id == entity_of_minor[0]) {
            EXPECT_EQ(e.function, static_cast<uint32_t>(MEDIA_ENT_F_IO_V4L));
            EXPECT_EQ(e.flags, static_cast<uint32_t>(MEDIA_ENT_FL_DEFAULT));
        }
    // Follow the data links back from the capture node's entity.
    std::vector<std::string> chain;
    uint32_t at = entity_of_minor[0];
    // Each round looks for the link that ends at the present entity and moves to its source. The
    // first finds Extension 4, and the walk stops at Input 1, which nothing feeds. The limit of
    // ten ends the loop even if the links form a ring.
    for (int step = 0; step < 10; ++step) {
        uint32_t from = 0;
        for (const auto& l : g.links) {
            if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) != MEDIA_LNK_FL_DATA_LINK ||
                entity_of_pad[l.sink_id] != at)
                continue;
            EXPECT_EQ(l.flags & (MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE),
                      static_cast<uint32_t>(MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE));
            from = entity_of_pad[l.source_id];
        }
        if (from == 0) break;
        // The walk runs backwards, so each name goes in front and the result reads in the
        // direction of the stream.
        chain.insert(chain.begin(), name_of[from]);
        at = from;
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"Input 1", "Processing 2", "Extension 3", "Extension 4"}));
    // Ids carry their object type in the top byte, one counter for all.
    std::set<uint32_t> ids;
    // insert() reports a repeated id, so each line tests uniqueness and type together. A pad
    // numbered 5 would be 0x01000005, and shifting by 24 leaves 1.
    for (const auto& e : g.entities) EXPECT_TRUE(ids.insert(e.id).second && (e.id >> 24) == 0);
    for (const auto& p : g.pads) EXPECT_TRUE(ids.insert(p.id).second && (p.id >> 24) == 1);
    for (const auto& l : g.links) EXPECT_TRUE(ids.insert(l.id).second && (l.id >> 24) == 2);
    for (const auto& i : g.interfaces) EXPECT_TRUE(ids.insert(i.id).second && (i.id >> 24) == 3);
}

TEST_F(Media_Node_Test, TopologyArraysTooSmallAreRefusedWithNoSpace) {
    media_v2_topology t{};
    ASSERT_EQ(ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &t), 0);
    // With one entity less there must still be room for at least one, since an empty vector may
    // give a null pointer, and that asks for the count only.
    ASSERT_GT(t.num_entities, 1u);
    std::vector<media_v2_entity> entities(t.num_entities - 1);
    t.num_entities = static_cast<uint32_t>(entities.size());
    // The other pointers stay null, so the entities alone can cause the refusal.
    t.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
    EXPECT_EQ(ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &t), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(Media_Node_Test, EnumEntitiesWalksEveryEntityAndEnumLinksGivesTheLinksOut) {
    const Graph g = graph();
    std::vector<uint32_t> walked;
    media_entity_desc d{};
    // The flag with id 0 asks for the lowest id, and later for the next one above the id given.
    // Each answer's id lacks the flag, hence the step at the loop's end.
    d.id = MEDIA_ENT_ID_FLAG_NEXT;
    while (ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, &d) == 0) {
        walked.push_back(d.id);
        if (std::string(d.name) == "Extension 4") {
            EXPECT_EQ(d.pads, 2u);
            // Only links that leave the entity are counted: the one from Extension 3 into pad 0 is
            // not among them.
            EXPECT_EQ(d.links, 1u);
            // The request carries no lengths, so the arrays must be as large as the descriptor's
            // counts, or the call would write past them.
            std::vector<media_pad_desc> pads(d.pads);
            std::vector<media_link_desc> links(d.links);
            media_links_enum request{};
            request.entity = d.id;
            request.pads = pads.data();
            request.links = links.data();
            ASSERT_EQ(ioctl(fd, MEDIA_IOC_ENUM_LINKS, &request), 0);
            EXPECT_EQ(pads[0].flags, static_cast<uint32_t>(MEDIA_PAD_FL_SINK));
            EXPECT_EQ(pads[1].flags, static_cast<uint32_t>(MEDIA_PAD_FL_SOURCE));
            EXPECT_EQ(links[0].source.entity, d.id);
            EXPECT_EQ(links[0].source.index, 1u);
        }
        d.id |= MEDIA_ENT_ID_FLAG_NEXT;
    }
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(walked.size(), g.entities.size());
    // Strictly rising ids also rule out an entity given twice.
    for (size_t i = 1; i < walked.size(); ++i) EXPECT_LT(walked[i - 1], walked[i]);
    d = {};
    // Without the flag the id must match an entity exactly.
    d.id = 0x00FFFFFF;
    EXPECT_EQ(ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, &d), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Every link of the graph is immutable: the media core accepts a request that restates a
// link's flags and refuses any other, or a link that is not there, with EINVAL.
TEST_F(Media_Node_Test, SetupLinkAcceptsOnlyALinksOwnFlags) {
    // Extension 4 (entity 8) pad 1 feeds the capture node's entity (entity 1) pad 0; Extension 3
    // (entity 11) pad 1 feeds Extension 4 pad 0.
    struct Case {
        const char* what;
        uint32_t source, source_pad, sink, sink_pad, flags;
        // 0 for success, otherwise the errno expected.
        int result;
    };
    const uint32_t fixed = MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;
    // Each refused row differs from the first row in a single field. In "no such link" both pads
    // exist, but pad 1 of entity 11 leads to entity 8 and not to 1.
    const Case cases[] = {
        {"its own flags", 8, 1, 1, 0, fixed, 0},
        {"the link before it, its own flags", 11, 1, 8, 0, fixed, 0},
        {"disabled", 8, 1, 1, 0, MEDIA_LNK_FL_IMMUTABLE, EINVAL},
        {"made mutable", 8, 1, 1, 0, MEDIA_LNK_FL_ENABLED, EINVAL},
        {"made dynamic", 8, 1, 1, 0, fixed | MEDIA_LNK_FL_DYNAMIC, EINVAL},
        {"no such link", 11, 1, 1, 0, fixed, EINVAL},
        {"no such pad", 8, 2, 1, 0, fixed, EINVAL},
        {"no such entity", 99, 1, 1, 0, fixed, EINVAL},
    };
    for (const Case& c : cases) {
        media_link_desc link{};
        link.source.entity = c.source;
        link.source.index = static_cast<uint16_t>(c.source_pad);
        link.sink.entity = c.sink;
        link.sink.index = static_cast<uint16_t>(c.sink_pad);
        link.flags = c.flags;
        errno = 0;
        const int r = ioctl(fd, MEDIA_IOC_SETUP_LINK, &link);
        EXPECT_EQ(r == 0 ? 0 : errno, c.result) << c.what;
    }
    // Nothing changed: the graph's links are as registered.
    for (const auto& l : graph().links) {
        if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK) {
            // The type bits of a data link are zero, so the whole word can be compared.
            EXPECT_EQ(l.flags, fixed);
        }
    }
}

TEST_F(Media_Node_Test, AnswersNoV4l2RequestAndLeavesWithItsCamera) {
    v4l2_capability cap{};
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The descriptor opened in SetUp outlives the camera and must now answer ENODEV, while the
    // path can no longer be opened.
    world().unplug(0);
    media_device_info info{};
    EXPECT_EQ(ioctl(fd, MEDIA_IOC_DEVICE_INFO, &info), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(::open("/dev/media0", O_RDWR), -1);
    world().replug(0);
    // The returned camera is reached through a new descriptor; the old one is left for TearDown to
    // close.
    const int again = ::open("/dev/media0", O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ioctl(again, MEDIA_IOC_DEVICE_INFO, &info), 0);
    ::close(again);
    EXPECT_TRUE(std::ifstream("/sys/dev/char/81:0/device/media0/dev").good()) << "back in sysfs";
}

}  // namespace
