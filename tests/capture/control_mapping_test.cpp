// SPDX-License-Identifier: LicenseRef-zelkora
// Controls mapped onto an extension unit with UVCIOC_CTRL_MAP, as uvcvideo makes them: listed
// among the others, read and set as bits of the unit's control on the camera, and the mapping's
// refusals.
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

// The camera's second extension unit (unit 4) by its GUID, and its latched flash address
// control: 4 bytes, GET_CUR and SET_CUR.
const uint8_t kUnit4Guid[16] = {0x5a, 0x45, 0x4c, 0x4b, 0x4f, 0x52, 0x41, 0x04,
                                0x8f, 0x31, 0x4a, 0x6c, 0x9d, 0x11, 0x04, 0x04};
constexpr uint8_t kAddressSelector = 0x0E;
// Both ids lie above the standard user controls and follow each other, so a walk in id order must
// give the bit directly before the menu.
constexpr uint32_t kBitId = V4L2_CID_USER_BASE + 0x1000, kMenuId = V4L2_CID_USER_BASE + 0x1001;

// Fills a mapping of the flash address control that a test can use at once or change first. Size
// and offset count bits, so size 8 at offset 8 is the control's second byte. The menu pointer and
// count stay zero, and a caller asking for a menu type has to fill them in.
uvc_xu_control_mapping mapping(uint32_t id, const char* name, uint8_t size, uint8_t offset,
                               uint32_t v4l2_type, uint32_t data_type = UVC_CTRL_DATA_TYPE_UNSIGNED) {
    uvc_xu_control_mapping m{};
    m.id = id;
    snprintf(reinterpret_cast<char*>(m.name), sizeof(m.name), "%s", name);
    // A mapping names its unit by GUID, while the raw query in address() names it by number; both
    // must mean the same unit for a test to compare them.
    memcpy(m.entity, kUnit4Guid, sizeof(m.entity));
    m.selector = kAddressSelector;
    m.size = size;
    m.offset = offset;
    m.v4l2_type = v4l2_type;
    m.data_type = data_type;
    return m;
}

class Control_Mapping_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}, {"node", "/dev/video0"}});
        fd = ::open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so the descriptor may still be -1.
        if (fd >= 0) ::close(fd);
        Vcam_Test::TearDown();
    }
    // Raw query of the whole 4-byte control, going around the mappings, so a test can preset the
    // bytes and see exactly what a mapped set wrote. The array reference fixes the length at 4
    // when compiling. Returns the ioctl's result and leaves errno for the caller.
    int address(uint8_t query, uint8_t (&bytes)[4]) const {
        uvc_xu_control_query q{4, kAddressSelector, query, 4, bytes};
        return ioctl(fd, UVCIOC_CTRL_QUERY, &q);
    }
    int fd = -1;
};

TEST_F(Control_Mapping_Test, AMappedBitAndMenuAreListedReadAndSetOnTheCamera) {
    // 0x78 is 0111 1000, so bit 0 starts clear, and byte 1 holds 0x56, the raw value of the first
    // menu entry.
    uint8_t preset[4] = {0x78, 0x56, 0, 0};
    ASSERT_EQ(address(UVC_SET_CUR, preset), 0);
    uvc_xu_control_mapping bit = mapping(kBitId, "Address Bit 0", 1, 0, V4L2_CTRL_TYPE_BOOLEAN);
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &bit), 0) << strerror(errno);
    // The camera sees an entry's value, the application its index: index 1 stands for 0x12.
    uvc_menu_info menu[2] = {{0x56, "Fifty-six"}, {0x12, "Eighteen"}};
    uvc_xu_control_mapping byte = mapping(kMenuId, "Address Byte 1", 8, 8, V4L2_CTRL_TYPE_MENU);
    byte.menu_info = menu;
    byte.menu_count = 2;
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &byte), 0) << strerror(errno);

    v4l2_queryctrl q{};
    q.id = kBitId;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(q.name), "Address Bit 0");
    EXPECT_EQ(q.type, static_cast<uint32_t>(V4L2_CTRL_TYPE_BOOLEAN));
    EXPECT_EQ(q.maximum, 1);
    EXPECT_EQ(q.flags, 0u);
    q = {};
    q.id = kMenuId;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    EXPECT_EQ(q.type, static_cast<uint32_t>(V4L2_CTRL_TYPE_MENU));
    EXPECT_EQ(q.minimum, 0);
    EXPECT_EQ(q.maximum, 1);
    v4l2_querymenu entry{};
    entry.id = kMenuId;
    entry.index = 1;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYMENU, &entry), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.name), "Eighteen");

    // Listed in their ids' places: after every standard control of the user class.
    std::vector<uint32_t> listed;
    v4l2_queryctrl walk{};
    walk.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctl(fd, VIDIOC_QUERYCTRL, &walk) == 0) {
        listed.push_back(walk.id);
        // The answer's id comes back without the flag. Unless it is set again, the next query
        // returns the same control and the loop does not end.
        walk.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ASSERT_GE(listed.size(), 3u);
    auto bit_at = std::find(listed.begin(), listed.end(), kBitId);
    ASSERT_NE(bit_at, listed.end());
    ASSERT_NE(bit_at + 1, listed.end());
    EXPECT_EQ(*(bit_at + 1), kMenuId);
    EXPECT_LT(*(bit_at - 1), kBitId);

    // The 7 is not the expected answer, so a 0 read back must have been written by the call.
    v4l2_control c{kBitId, 7};
    ASSERT_EQ(ioctl(fd, VIDIOC_G_CTRL, &c), 0);
    EXPECT_EQ(c.value, 0) << "bit 0 of 0x78";
    c = {kMenuId, 7};
    ASSERT_EQ(ioctl(fd, VIDIOC_G_CTRL, &c), 0);
    EXPECT_EQ(c.value, 0) << "0x56 is the first entry";

    c = {kBitId, 5};  // clamped to 1
    ASSERT_EQ(ioctl(fd, VIDIOC_S_CTRL, &c), 0);
    EXPECT_EQ(c.value, 1);
    // Index 1 puts 0x12 into byte 1, and the set above turned 0x78 into 0x79; bytes 2 and 3 must
    // stay zero.
    c = {kMenuId, 1};
    ASSERT_EQ(ioctl(fd, VIDIOC_S_CTRL, &c), 0);
    uint8_t now[4] = {};
    ASSERT_EQ(address(UVC_GET_CUR, now), 0);
    EXPECT_EQ(std::vector<uint8_t>(now, now + 4), (std::vector<uint8_t>{0x79, 0x12, 0x00, 0x00}))
        << "only the mappings' bits changed";
    // A menu index past the last entry is refused, where the boolean's 5 was clamped.
    c = {kMenuId, 2};
    EXPECT_EQ(ioctl(fd, VIDIOC_S_CTRL, &c), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(Control_Mapping_Test, TheCameraIsAskedForTheRangeOnceAndSetsRaiseEvents) {
    uvc_xu_control_mapping byte = mapping(kBitId, "Address Byte 0", 8, 0, V4L2_CTRL_TYPE_INTEGER);
    // Drops what was logged while the camera was set up, so the list below starts with the
    // mapping.
    world().log().clear();
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &byte), 0) << strerror(errno);
    // The second query must be answered from the stored range; asking again would add four more
    // requests, ten instead of six.
    for (int i = 0; i < 2; ++i) {
        v4l2_queryctrl q{};
        q.id = kBitId;
        ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    }
    // The mapping asks the control's length and abilities, the first query its range.
    std::vector<std::pair<uint8_t, uint8_t>> asked;
    for (const vcam::Event& e : xu()) asked.emplace_back(e.selector, e.query);
    EXPECT_EQ(asked, (std::vector<std::pair<uint8_t, uint8_t>>{{kAddressSelector, UVC_GET_LEN},
                                                               {kAddressSelector, UVC_GET_INFO},
                                                               {kAddressSelector, UVC_GET_DEF},
                                                               {kAddressSelector, UVC_GET_MIN},
                                                               {kAddressSelector, UVC_GET_MAX},
                                                               {kAddressSelector, UVC_GET_RES}}));
    // Another file subscribed hears of a set, with the value set.
    const int other = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = kBitId;
    // This flag queues an event with the present state at once. It has to be taken off first, or
    // it would be mistaken for the event of the set.
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    ASSERT_EQ(ioctl(other, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    v4l2_event initial{};
    ASSERT_EQ(ioctl(other, VIDIOC_DQEVENT, &initial), 0);
    EXPECT_EQ(initial.u.ctrl.changes,
              static_cast<uint32_t>(V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS));
    // Set through the first descriptor, because V4L2 by default sends no event to the file handle
    // that made the change.
    v4l2_control c{kBitId, 0};
    ASSERT_EQ(ioctl(fd, VIDIOC_S_CTRL, &c), 0);
    v4l2_event changed{};
    ASSERT_EQ(ioctl(other, VIDIOC_DQEVENT, &changed), 0);
    EXPECT_EQ(changed.id, kBitId);
    EXPECT_EQ(changed.u.ctrl.changes, static_cast<uint32_t>(V4L2_EVENT_CTRL_CH_VALUE));
    EXPECT_EQ(changed.u.ctrl.value, 0);
    EXPECT_EQ(changed.u.ctrl.type, static_cast<uint32_t>(V4L2_CTRL_TYPE_INTEGER));
    ::close(other);
}

// One edit to an otherwise acceptable mapping and the errno it must bring. The name becomes part
// of a test name, so it may hold only letters, digits and underscores and must not repeat.
struct Refusal {
    const char* name;
    std::function<void(uvc_xu_control_mapping&)> change;
    int error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

uvc_menu_info kOneEntry[1] = {{1, "One"}};

// The edits start from 8 bits at offset 0 of a 32-bit control. Offset 25 makes the field end at
// bit 33, one too far, while 24 would still fit.
const Refusal kRefusals[] = {
    {"unknown_unit", [](uvc_xu_control_mapping& m) { m.entity[0] ^= 0xFF; }, ENOENT},
    {"control_not_on_the_unit", [](uvc_xu_control_mapping& m) { m.selector = 0x1F; }, ENOENT},
    {"selector_zero", [](uvc_xu_control_mapping& m) { m.selector = 0; }, ENOENT},
    {"more_than_32_bits", [](uvc_xu_control_mapping& m) { m.size = 33; }, EINVAL},
    {"past_the_controls_bytes", [](uvc_xu_control_mapping& m) { m.offset = 25; }, EINVAL},
    {"string_type", [](uvc_xu_control_mapping& m) { m.v4l2_type = V4L2_CTRL_TYPE_STRING; }, ENOTTY},
    {"menu_without_entries",
     [](uvc_xu_control_mapping& m) {
         m.v4l2_type = V4L2_CTRL_TYPE_MENU;
         m.menu_info = kOneEntry;
         m.menu_count = 0;
     },
     EINVAL},
    {"menu_of_33_entries",
     [](uvc_xu_control_mapping& m) {
         m.v4l2_type = V4L2_CTRL_TYPE_MENU;
         m.menu_info = kOneEntry;
         // The array has one element, so the count must be refused before the entries are read.
         m.menu_count = 33;
     },
     EINVAL},
    {"unknown_data_type", [](uvc_xu_control_mapping& m) { m.data_type = UVC_CTRL_DATA_TYPE_BITMASK + 1; },
     EINVAL},
    {"id_with_flag_bits", [](uvc_xu_control_mapping& m) { m.id |= V4L2_CTRL_FLAG_NEXT_CTRL; }, EINVAL},
    {"new_id_without_name", [](uvc_xu_control_mapping& m) { m.name[0] = '\0'; }, EINVAL},
};

class Mapping_Refusal_Test : public Control_Mapping_Test, public testing::WithParamInterface<Refusal> {};

INSTANTIATE_TEST_SUITE_P(Refusals, Mapping_Refusal_Test, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Mapping_Refusal_Test, IsRefusedAndListsNothing) {
    // The same shape of mapping is accepted in the test of mapping twice, so a refusal here comes
    // from the one edit.
    uvc_xu_control_mapping m = mapping(kBitId, "Refused", 8, 0, V4L2_CTRL_TYPE_INTEGER);
    GetParam().change(m);
    EXPECT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &m), -1);
    EXPECT_EQ(errno, GetParam().error);
    v4l2_queryctrl q{};
    q.id = kBitId;
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Control_Mapping_Test, TheSameMappingTwiceIsRefusedAndTheMetadataNodeHasNone) {
    uvc_xu_control_mapping m = mapping(kBitId, "Twice", 8, 0, V4L2_CTRL_TYPE_INTEGER);
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &m), 0);
    EXPECT_EQ(ioctl(fd, UVCIOC_CTRL_MAP, &m), -1);
    EXPECT_EQ(errno, EEXIST);
    const int meta = ::open("/dev/video1", O_RDWR);
    ASSERT_GE(meta, 0);
    // ENOTTY rather than EEXIST: this node does not know the request at all, so the mapping made
    // above plays no part.
    EXPECT_EQ(ioctl(meta, UVCIOC_CTRL_MAP, &m), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(meta);
}

}  // namespace
