// SPDX-License-Identifier: LicenseRef-zelkora
// What a repeated count costs the cameras: a count keeps what the last one learnt, so a known
// camera and a node that is no camera are neither opened nor asked again, until the node's
// identity changes.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "camera_api/Camera_Lock.h"

namespace {

class Count_Cost_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
        world().add_foreign_node("/dev/video1", vcam::Node_Kind::Querycap_Only);
        add_camera(camera("SPCA2281", "/dev/video2", 1, 6, "3"));
    }
    static size_t events(vcam::Event_Kind kind) {
        size_t n = 0;
        for (const auto& e : world().log().events()) n += e.kind == kind;
        return n;
    }
    static int count() {
        int number = -1;
        EXPECT_EQ(Camera_Count(&number), 0);
        return number;
    }
};

TEST_F(Count_Cost_Test, RepeatedCountOpensNothingAndAsksNoExtensionUnit) {
    ASSERT_EQ(count(), 2);
    EXPECT_GT(world().log().xu_queries().size(), 0u) << "the first count identifies the chips";
    for (int round = 0; round < 3; ++round) {
        world().log().clear();
        ASSERT_EQ(count(), 2);
        EXPECT_TRUE(world().log().xu_queries().empty()) << round;
        EXPECT_EQ(events(vcam::Event_Kind::Open), 0u) << round;
    }
    pDevice_Point point = Camera_Device_Point_Init(1);
    ASSERT_NE(point, nullptr);
    info_camera_os info{};
    ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
    EXPECT_STREQ(info.device, "/dev/video2");
    EXPECT_EQ(info.devnum, 6u);
    Camera_Device_Point_UnInit(&point);
}

TEST_F(Count_Cost_Test, CameraWithANewIdentityIsIdentifiedAgain) {
    ASSERT_EQ(count(), 2);
    world().unplug(0);
    world().replug(0);  // a new device number at the same place
    world().log().clear();
    ASSERT_EQ(count(), 2);
    EXPECT_FALSE(xu_of(0).empty());
    EXPECT_TRUE(xu_of(1).empty()) << "the other camera is known";
    pDevice_Point point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    info_camera_os info{};
    ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
    EXPECT_EQ(info.devnum, 5u);
    world().camera(0).isp_write(0x1234, 0x99);
    BYTE value = 0;
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(point, 0x1234, &value), 0);
    EXPECT_EQ(value, 0x99);
    Camera_Device_Point_UnInit(&point);
}

TEST_F(Count_Cost_Test, NodeThatLeftAndCameBackIsProbedAgain) {
    ASSERT_EQ(count(), 2);
    world().unplug(1);  // the SPCA2281 leaves
    ASSERT_EQ(count(), 1);
    world().replug(1);
    world().log().clear();
    ASSERT_EQ(count(), 2);
    EXPECT_FALSE(xu_of(1).empty());
}

// A search for the camera at one USB location asks that camera only: every other node keeps
// its place as a busy camera (whether it is one only identification would tell), and the next
// count without location identifies them.
TEST_F(Count_Cost_Test, CountAtALocationAsksOnlyTheCameraThere) {
    int number = -1;
    ASSERT_EQ(Camera_Count_At("usb-0000:00:14.0-3", &number), 0);
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(xu_of(0).empty()) << "no request reaches the camera elsewhere";
    EXPECT_FALSE(xu_of(1).empty());
    for (const auto& e : world().log().xu_queries()) EXPECT_NE(e.camera, -1) << "nor the foreign node";
    std::map<std::string, int> busy;  // by node, in udev's order of the nodes
    for (int i = 0; i < 3; ++i) {
        pDevice_Point point = Camera_Device_Point_Init(i);
        ASSERT_NE(point, nullptr);
        info_camera_os info{};
        ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
        busy[info.device] = Camera_Is_Busy(point);
        Camera_Device_Point_UnInit(&point);
    }
    EXPECT_EQ(busy, (std::map<std::string, int>{{"/dev/video0", 1}, {"/dev/video1", 1}, {"/dev/video2", 0}}));
    world().log().clear();
    EXPECT_EQ(count(), 2) << "the foreign node is no camera";
    EXPECT_FALSE(xu_of(0).empty()) << "a count without location identifies it";
    EXPECT_TRUE(xu_of(1).empty()) << "the camera searched for is known";
    pDevice_Point point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(Camera_Is_Busy(point), 0);
    Camera_Device_Point_UnInit(&point);
}

// A writer in another process holds a camera's node for its whole job: identifying the chip
// there would put our register requests between its own, so a count leaves that camera alone
// until it is free, and then identifies it. It keeps its place meanwhile: the other camera
// stays index 1.
TEST_F(Count_Cost_Test, CameraAnotherWriterHoldsIsLeftAloneUntilItIsFree) {
    const int other = open_node("/dev/video0");
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(count(), 2);
    EXPECT_TRUE(xu_of(0).empty()) << "no request reaches the held camera";
    EXPECT_FALSE(xu_of(1).empty());
    pDevice_Point point = Camera_Device_Point_Init(1);
    ASSERT_NE(point, nullptr);
    info_camera_os info{};
    ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
    EXPECT_STREQ(info.device, "/dev/video2") << "camera 1 stays camera 1";
    EXPECT_EQ(Camera_Is_Busy(point), 0);
    Camera_Device_Point_UnInit(&point);
    point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
    EXPECT_STREQ(info.device, "/dev/video0");
    EXPECT_EQ(Camera_Is_Busy(point), 1);
    Camera_Device_Point_UnInit(&point);

    ASSERT_EQ(flock(other, LOCK_UN), 0);
    world().log().clear();
    EXPECT_EQ(count(), 2) << "a held camera is not remembered as no camera";
    EXPECT_FALSE(xu_of(0).empty());
    EXPECT_TRUE(xu_of(1).empty()) << "the other camera is known";
    point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(Camera_Is_Busy(point), 0);
    Camera_Device_Point_UnInit(&point);
    ::close(other);
}

// Every request of the identification goes out while the node is held: another file of the
// node cannot take its flock at any of them, and gets it once the count is done.
TEST_F(Count_Cost_Test, IdentificationHoldsTheNodeAtEveryRequest) {
    const int other = open_node("/dev/video0");
    ASSERT_GE(other, 0);
    vcam::Camera_Model& model = world().camera(0);
    int sent = 0, kept_out = 0;
    auto held = [&] {
        ++sent;
        if (world().flock_fd(other, LOCK_EX | LOCK_NB) == 0)
            world().flock_fd(other, LOCK_UN);
        else if (errno == EWOULDBLOCK)
            ++kept_out;
    };
    for (int unit = 0; unit < 256; ++unit) {
        if (!model.has_unit(static_cast<uint8_t>(unit))) continue;
        for (int selector = 0; selector < 256; ++selector) {
            vcam::Xu_Control* c = model.control(static_cast<uint8_t>(unit), static_cast<uint8_t>(selector));
            if (c == nullptr) continue;
            if (c->get)
                c->get = [get = c->get, held](uint8_t* d, uint16_t n) {
                    held();
                    return get(d, n);
                };
            if (c->set)
                c->set = [set = c->set, held](const uint8_t* d, uint16_t n) {
                    held();
                    return set(d, n);
                };
        }
    }
    EXPECT_EQ(count(), 2);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(kept_out, sent);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "released once the camera is identified";
    ::close(other);
}

}  // namespace
