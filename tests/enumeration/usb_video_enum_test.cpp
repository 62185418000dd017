// SPDX-License-Identifier: LicenseRef-zelkora
// The USB video enumeration over the virtual camera's udev database and video nodes.
#include "Linux_V4L2_Enum/usb_video_enum.h"

#include <fcntl.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Process_Resources.h"
#include "Usb_Cameras.h"

namespace {

using zelkora_test::Camera_Set_Test;

// Holds what one enumeration run produced, copied out so that a test can compare several runs.
// Tests read records[i] and objects[i] as the same camera. The object pointers are only compared
// and called here, never deleted.
struct Enumeration {
    uint32_t count = 0;
    std::vector<v4l2_dev_sys_data_t> records;
    std::vector<Extension_Unit_Base_Protocol*> objects;
};

// Constructing USB_Video_Enum does the whole enumeration and fills the container through the
// pointer it is given. Both are locals, so the results are copied out before they are destroyed.
// The count comes from a different member than the records, which lets tests check that the two
// agree.
Enumeration enumerate() {
    List_Container<Extension_Unit_Base_Protocol*> objects;
    USB_Video_Enum enumeration(&objects);
    Enumeration result;
    result.count = enumeration.C_Dev_Mes.S_V4L2_Device_List_Index.num_devices;
    result.records.assign(enumeration.C_Dev_Mes.V4l2_dev_message.begin(),
                          enumeration.C_Dev_Mes.V4l2_dev_message.end());
    result.objects.assign(objects.begin(), objects.end());
    return result;
}

// Filled by position in braces, so the order of the fields matters: swapping two of the same type
// would still compile and give wrong expectations.
struct Expected_Record {
    std::string device, name, driver, location;
    uint32_t vendor, product;
    uint64_t busnum, devnum;
    uint16_t bcd;
    std::string manufacturer, product_text, serial, device_path;
};

// Uses EXPECT throughout, so one run reports every field that differs, and the trace names the
// device the failures belong to. A listed record must have valid 1 and current 0 whichever camera
// it describes.
void expect_record(const v4l2_dev_sys_data_t& r, const Expected_Record& e) {
    SCOPED_TRACE(e.device);
    EXPECT_STREQ(r.device, e.device.c_str());
    EXPECT_STREQ(r.name, e.name.c_str());
    EXPECT_STREQ(r.driver, e.driver.c_str());
    EXPECT_STREQ(r.location, e.location.c_str());
    EXPECT_EQ(r.vendor, e.vendor);
    EXPECT_EQ(r.product, e.product);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.current, 0);
    EXPECT_EQ(r.busnum, e.busnum);
    EXPECT_EQ(r.devnum, e.devnum);
    // The record carries the USB identity twice; the 16-bit copy must equal the low half of the
    // wider field, such as 0x1bcf in both for the Board Cam.
    EXPECT_EQ(r.Vid, static_cast<uint16_t>(e.vendor));
    EXPECT_EQ(r.Pid, static_cast<uint16_t>(e.product));
    EXPECT_EQ(r.Bcd, e.bcd);
    EXPECT_STREQ(r.iManufacturer, e.manufacturer.c_str());
    EXPECT_STREQ(r.iProduct, e.product_text.c_str());
    EXPECT_STREQ(r.iSerialNumber, e.serial.c_str());
    EXPECT_STREQ(r.Device_Path, e.device_path.c_str());
}

using zelkora_test::kBoardCam;
using zelkora_test::kDomeCam;

// These values must agree with the kBoardCam description. The device number 5 is also the base of
// the restart test, which expects 6 after a replug.
const Expected_Record kBoardCamRecord{
    "/dev/video0",    "Board Cam", "uvcvideo", "usb-0000:00:14.0-1", 0x1bcf, 0x2c99, 1, 5, 100,
    "Zelkora Optics", "Board Cam", "ZK-0001",  "/dev/video0"};
// Device number 7 here becomes 8 in the test where this camera leaves and comes back.
const Expected_Record kDomeCamRecord{
    "/dev/video1", "Dome Cam", "uvcvideo", "usb-0000:00:14.0-3", 0x0c45, 0x6366, 2, 7, 215,
    "North Lens",  "Dome Cam", "NL-77",    "/dev/video1"};

class Enumeration_Test : public Camera_Set_Test {
protected:
    // Two cameras of different chips among video nodes that are no cameras of this system.
    void add_two_cameras_among_foreign_nodes() {
        // The order sets the indices used by the tests: unplug(0), xu_of(0) and records[0] mean
        // the Board Cam, index 1 the Dome Cam.
        add_camera(kBoardCam);
        add_camera(kDomeCam);
        world().add_foreign_node("/dev/video2", vcam::Node_Kind::Querycap_Only);
        world().add_foreign_node("/dev/video3", vcam::Node_Kind::No_Querycap);
        world().add_foreign_node("/dev/video4", vcam::Node_Kind::Unopenable);
        // The last argument leaves this node without a USB parent; the standalone listing then
        // shows it with bus number 0 and an empty Device_Path.
        world().add_foreign_node("/dev/video5", vcam::Node_Kind::Querycap_Only, false);
    }
};

TEST_F(Enumeration_Test, NoVideoNodesGiveNoCamerasAndNoRecords) {
    Enumeration found = enumerate();
    EXPECT_EQ(found.count, 0u);
    EXPECT_TRUE(found.records.empty());
    EXPECT_TRUE(found.objects.empty());
}

TEST_F(Enumeration_Test, CountsOnlyCamerasAndRecordsTheirUsbIdentityInOrder) {
    add_two_cameras_among_foreign_nodes();
    Enumeration found = enumerate();
    ASSERT_EQ(found.count, 2u);
    ASSERT_EQ(found.records.size(), 2u);
    ASSERT_EQ(found.objects.size(), 2u);
    expect_record(found.records[0], kBoardCamRecord);
    expect_record(found.records[1], kDomeCamRecord);
    // Different names show that each camera got the protocol object of its own chip, in the same
    // order as the records.
    EXPECT_STREQ(found.objects[0]->This_is(), "KROV_56_2");
    EXPECT_STREQ(found.objects[1]->This_is(), "KRV_3M_1");
}

// Name, driver and location still arrive without a USB parent, as they do not depend on one.
// Device_Path becomes empty like the USB texts, although device is still set.
TEST_F(Enumeration_Test, CameraWithoutUsbParentIsCountedWithZeroIdentityAndEmptyStrings) {
    add_camera({{"chip", "SPCA2620"},
                {"node", "/dev/video6"},
                {"usb_parent", false},
                {"card", "Bare Cam"},
                {"bus_info", "platform:bare-cam"}});
    Enumeration found = enumerate();
    ASSERT_EQ(found.count, 1u);
    expect_record(found.records[0], {"/dev/video6", "Bare Cam", "uvcvideo", "platform:bare-cam", 0, 0, 0, 0,
                                     0, "", "", "", ""});
    EXPECT_STREQ(found.objects[0]->This_is(), "KRV_8M_1");
}

TEST_F(Enumeration_Test, UsbTextsLongerThan255CharactersAreCut) {
    std::string long_text(300, 'm');
    add_camera({{"chip", "SPCA2650"}, {"usb", {{"manufacturer", long_text}, {"serial", long_text}}}});
    Enumeration found = enumerate();
    ASSERT_EQ(found.count, 1u);
    // Building the string stops at the terminator, so equality with the first 255 of 300
    // characters also proves that the cut text is terminated.
    EXPECT_EQ(std::string(found.records[0].iManufacturer), long_text.substr(0, 255));
    EXPECT_EQ(std::string(found.records[0].iSerialNumber), long_text.substr(0, 255));
}

TEST_F(Enumeration_Test, KeepsOneDescriptorPerCameraAndNoneForOtherNodes) {
    add_two_cameras_among_foreign_nodes();
    const int before = zelkora_test::open_descriptor_count();
    // Repeating the enumeration shows that known cameras are not opened again: the number stays at
    // two above the start instead of growing by two each round.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(enumerate().count, 2u);
        EXPECT_EQ(zelkora_test::open_descriptor_count(), before + 2) << "round " << round;
    }
    world().unplug(0);
    world().unplug(1);
    // The descriptors of departed cameras must be gone after this further enumeration, which
    // brings the number back to its start.
    EXPECT_EQ(enumerate().count, 0u);
    EXPECT_EQ(zelkora_test::open_descriptor_count(), before);
}

TEST_F(Enumeration_Test, CameraDescriptorsDoNotPassToCommandsTheProgramRuns) {
    add_two_cameras_among_foreign_nodes();
    // Taken before the first enumeration, so the difference afterwards is exactly the descriptors
    // that it kept.
    const std::set<int> before = zelkora_test::open_descriptors();
    ASSERT_EQ(enumerate().count, 2u);
    std::vector<int> kept;
    for (int fd : zelkora_test::open_descriptors())
        if (!before.count(fd)) kept.push_back(fd);
    ASSERT_EQ(kept.size(), 2u);
    // Without FD_CLOEXEC a command started through exec would inherit the descriptor and hold the
    // video node open.
    for (int fd : kept) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

TEST_F(Enumeration_Test, KnownCameraKeepsItsProtocolObjectWithoutNewChipDetection) {
    add_two_cameras_among_foreign_nodes();
    Enumeration first = enumerate();
    ASSERT_EQ(first.count, 2u);
    // The first run talks to the chips, so the log is emptied to make the checks below speak of
    // the second run alone.
    world().log().clear();
    Enumeration second = enumerate();
    EXPECT_EQ(second.objects, first.objects);
    EXPECT_TRUE(xu_of(0).empty());
    EXPECT_TRUE(xu_of(1).empty());
}

// The old object is still called after its camera was replaced, so an enumeration that drops a
// camera must leave its protocol object alive. The untouched Dome Cam keeps its object.
TEST_F(Enumeration_Test, RestartedCameraIsANewInstanceAndItsOldObjectReachesNoFile) {
    add_two_cameras_among_foreign_nodes();
    Enumeration before = enumerate();
    ASSERT_EQ(before.count, 2u);
    world().unplug(0);
    world().replug(0);  // back with a new device number at the same location
    Enumeration after = enumerate();
    ASSERT_EQ(after.count, 2u);
    EXPECT_EQ(after.records[0].devnum, 6u);
    EXPECT_NE(after.objects[0], before.objects[0]);
    EXPECT_EQ(after.objects[1], before.objects[1]);

    world().log().clear();
    uint8_t value = 0;
    // The read must fail before any request goes out: the log stays empty, so the old object
    // cannot reach the new instance by mistake.
    EXPECT_EQ(before.objects[0]->Read_ISP_Register(0x20FF, &value), -1);
    EXPECT_TRUE(xu().empty());
    // The value is planted in the camera model itself, so reading 0x5A back proves that the new
    // object reaches camera 0, and the empty log of camera 1 that it reaches no other.
    world().camera(0).isp_write(0x1234, 0x5A);
    EXPECT_EQ(after.objects[0]->Read_ISP_Register(0x1234, &value), 0);
    EXPECT_EQ(value, 0x5A);
    EXPECT_FALSE(xu_of(0).empty());
    EXPECT_TRUE(xu_of(1).empty());
}

TEST_F(Enumeration_Test, CameraThatLeftIsNotCountedAndComesBackAsNewInstance) {
    add_two_cameras_among_foreign_nodes();
    Enumeration before = enumerate();
    ASSERT_EQ(before.count, 2u);
    world().unplug(1);
    // This run between unplug and replug checks the absence itself.
    Enumeration gone = enumerate();
    ASSERT_EQ(gone.count, 1u);
    EXPECT_STREQ(gone.records[0].device, "/dev/video0");
    world().replug(1);
    Enumeration back = enumerate();
    ASSERT_EQ(back.count, 2u);
    EXPECT_EQ(back.records[1].devnum, 8u);
    EXPECT_NE(back.objects[1], before.objects[1]);
}

TEST_F(Enumeration_Test, NodeWhoseChipAnswersNoTestIsNotCounted) {
    add_camera({{"chip", "NONE"}});
    add_camera(kDomeCam);
    Enumeration found = enumerate();
    ASSERT_EQ(found.count, 1u);
    // The skipped node leaves no gap: the Dome Cam takes the first record.
    EXPECT_STREQ(found.records[0].device, "/dev/video1");
}

TEST_F(Enumeration_Test, StandaloneListingListsEveryAnsweringNodeWithoutChipDetection) {
    world().metadata_nodes = false;  // the one-node layout: one node of every kind
    add_two_cameras_among_foreign_nodes();
    add_camera(
        {{"chip", "NONE"}, {"node", "/dev/video6"}, {"usb", {{"busnum", 3}, {"devnum", 9}, {"port", "2"}}}});
    const int before = zelkora_test::open_descriptor_count();
    v4l2_device_list_t* list = Usb_Video_Dev_Enum();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(zelkora_test::open_descriptor_count(), before);
    EXPECT_TRUE(xu().empty());
    // Seven nodes exist; /dev/video3 without querycap and /dev/video4, which cannot be opened,
    // drop out. The camera with chip NONE stays, since no chip is asked, as the empty request log
    // shows.
    ASSERT_EQ(list->num_devices, 5u);
    std::vector<std::string> nodes;
    for (uint32_t i = 0; i < list->num_devices; ++i) nodes.emplace_back(list->list_devices[i].device);
    // udev's order, by system path: the USB devices 1-1, 1-9x, 2-3 and 3-2, then the orphan.
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/video0", "/dev/video2", "/dev/video1", "/dev/video6",
                                               "/dev/video5"}));
    expect_record(list->list_devices[0], kBoardCamRecord);
    expect_record(list->list_devices[2], kDomeCamRecord);
    EXPECT_STREQ(list->list_devices[1].driver, "vivid");
    EXPECT_NE(list->list_devices[1].busnum, 0u);
    // A reference into the list, so it may only be used before the list is freed below.
    const v4l2_dev_sys_data_t& orphan = list->list_devices[4];
    EXPECT_STREQ(orphan.driver, "vivid");
    EXPECT_STREQ(orphan.location, "platform:video5");
    EXPECT_EQ(orphan.busnum, 0u);
    EXPECT_STREQ(orphan.Device_Path, "");
    EXPECT_EQ(list->list_devices[3].devnum, 9u);
    EXPECT_NE(list->udev, nullptr);
    Usb_Video_Dev_Enum_Free(list);
}

TEST_F(Enumeration_Test, StandaloneListingOfNoNodesIsEmpty) {
    // No nodes give a list with zero devices rather than null, and the caller still has to free
    // it.
    v4l2_device_list_t* list = Usb_Video_Dev_Enum();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->num_devices, 0u);
    Usb_Video_Dev_Enum_Free(list);
}

TEST(List_Container_Test, IndexWalksFromTheFrontAndAssignmentCopies) {
    List_Container<int> list;
    for (int v : {10, 20, 30}) list.push_back(v);
    EXPECT_EQ(list[0], 10);
    EXPECT_EQ(list[2], 30);
    List_Container<int> copy;
    copy.push_back(99);
    // Assignment must replace the 99 already held, not append to it. Changing list[1] to 21
    // afterwards leaves 20 in the copy, so the two share no elements.
    copy = list;
    list[1] = 21;
    EXPECT_EQ(std::vector<int>(copy.begin(), copy.end()), (std::vector<int>{10, 20, 30}));
}

}  // namespace
