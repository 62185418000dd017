// SPDX-License-Identifier: LicenseRef-zelkora
// The maintenance API: counting, device points, identity queries and camera operations.
#include "camera_api/Camera_Api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Process_Resources.h"
#include "Usb_Cameras.h"

namespace {

using testing::Return;
using zelkora_test::Camera_Set_Test;

// The board camera with the bus information its capture node gives.
const nlohmann::json kBoardCam = [] {
    // Works on a copy, so the shared description stays as it is for other tests. The bus
    // information is what later appears as the location in the identity record.
    nlohmann::json camera = zelkora_test::kBoardCam;
    camera["bus_info"] = "usb-0000:00:14.0-1";
    return camera;
}();
using zelkora_test::kDomeCam;

// Keeps the device points handed out by point() and releases them before the base fixture goes, so
// a test may leave early on a failed ASSERT without leaking them.
class Camera_Api_Test : public Camera_Set_Test {
protected:
    void TearDown() override {
        // Taken by reference because the release call writes null into the pointer it is given.
        for (pDevice_Point& point : points) Camera_Device_Point_UnInit(&point);
        Camera_Set_Test::TearDown();
    }
    void add_two_cameras() {
        add_camera(kBoardCam);
        add_camera(kDomeCam);
    }
    // Use this when the fixture should release the point. A test that releases its own point must
    // call Camera_Device_Point_Init directly, or TearDown would release it a second time. A null
    // result is returned but not stored.
    pDevice_Point point(int index) {
        pDevice_Point p = Camera_Device_Point_Init(index);
        if (p) points.push_back(p);
        return p;
    }
    std::vector<pDevice_Point> points;
};

// The cameras are attached but not yet counted, so even index 0 gives null: attaching a camera
// does not by itself build the registry.
TEST_F(Camera_Api_Test, NoDevicePointBeforeAnyCount) {
    add_two_cameras();
    EXPECT_EQ(Camera_Device_Point_Init(0), nullptr);
}

TEST_F(Camera_Api_Test, EveryCountingCallEnumeratesAndGivesTheNumber) {
    add_two_cameras();
    int number = -1;
    EXPECT_EQ(Camera_Count(&number), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(Camera_Poll_Camera_Count(), 2);
    // The argument does not change the result here: 7 gives the same count of two as the other
    // counting calls.
    EXPECT_EQ(Camera_Init(7), 2);
    // No explicit reset follows the unplugging, so the next poll must enumerate again to give 1; a
    // remembered count would still be 2.
    world().unplug(1);
    EXPECT_EQ(Camera_Poll_Camera_Count(), 1);
    EXPECT_EQ(Camera_Count(nullptr), -1);  // counted, but nowhere to store the number
}

// Valid indexes run from 0 to the count minus one. With two cameras, index 1 works while 2 and -1
// give null.
TEST_F(Camera_Api_Test, DevicePointOfEachCountedCameraAndNoneBeyond) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    EXPECT_EQ(Camera_Device_Point_Init(2), nullptr);
    EXPECT_EQ(Camera_Device_Point_Init(-1), nullptr);
    pDevice_Point p = point(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->u_index, 1u);
    // The default is nonzero on purpose for the update: Camera_Updata turns away a device point
    // whose FlashType is 0.
    EXPECT_EQ(p->FlashType, 0xFF);
    EXPECT_EQ(p->ISP_ID, 0);
    ASSERT_NE(p->p_device, nullptr);
    // The stored pointer is untyped and has to be cast back to the base class before use. The
    // model name proves that index 1 got the second camera's object and not the first one's.
    EXPECT_STREQ(static_cast<Extension_Unit_Base_Protocol*>(p->p_device)->This_is(), "KRV_3M_1");
    // The slots are compared one by one with the exported functions. Read and write operations of
    // a pair take much the same arguments, so an exchanged pair might go unnoticed by the
    // compiler.
    EXPECT_EQ(p->Falsh_R, &Camera_Flash_R_Api);
    EXPECT_EQ(p->Falsh_W, &Camera_Flash_W_Api);
    EXPECT_EQ(p->pInfo, &Camera_Get_information_Api);
    EXPECT_EQ(p->Set_ISP_Reg, &Camera_Set_ISP_Reg_Api);
    EXPECT_EQ(p->Get_ISP_Reg, &Camera_Get_ISP_Reg_Api);
    EXPECT_EQ(p->Set_Sensor_Reg, &Camera_Set_Sensor_Reg_Api);
    EXPECT_EQ(p->Get_Sensor_Reg, &Camera_Get_Sensor_Reg_Api);
    EXPECT_EQ(p->Input_Gpio_Get, &Camera_Get_Input_GPIO_Api);
    EXPECT_EQ(p->Output_Gpio_set, &Camera_Set_Output_GPIO_Api);
    EXPECT_EQ(p->Input_Gpio_init, &Camera_Input_GPIO_Init_Api);
    EXPECT_EQ(p->Output_Gpio_init, &Camera_Output_GPIO_Init_Api);
    // The reserved slots must be null and not left uninitialised, so a caller can test them.
    EXPECT_EQ(p->RES_1, nullptr);
    EXPECT_EQ(p->RES_2, nullptr);
    EXPECT_EQ(p->pInfoStr, &Camera_Get_Info_String_Api);
    EXPECT_EQ(p->pExid_R, &Camera_Get_ExID_Api);
    EXPECT_EQ(p->pExid_W, &Camera_Set_ExID_Api);
    EXPECT_EQ(p->respoint, nullptr);
    EXPECT_EQ(p->pCustomer, &Camera_Customer_Api);
}

TEST_F(Camera_Api_Test, MakingADevicePointAsksTheCameraNothing) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // Drops what the enumeration itself sent, so the empty request list below speaks of making the
    // device point alone.
    world().log().clear();
    ASSERT_NE(point(0), nullptr);
    EXPECT_TRUE(xu().empty());
}

TEST_F(Camera_Api_Test, ReleasingADevicePointClearsTheCallersPointer) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // Made without the fixture's helper because this test releases the point itself.
    pDevice_Point p = Camera_Device_Point_Init(0);
    ASSERT_NE(p, nullptr);
    Camera_Device_Point_UnInit(&p);
    EXPECT_EQ(p, nullptr);
    // A second release is harmless only because the first one cleared the pointer; a copy of the
    // old pointer would have no such protection.
    Camera_Device_Point_UnInit(&p);  // holds null: nothing happens
    EXPECT_EQ(p, nullptr);
    // The address of the pointer may be null too.
    Camera_Device_Point_UnInit(nullptr);
}

TEST_F(Camera_Api_Test, InformationComesFromTheRecordOfTheDevicePointsIndex) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    info_camera_os info;
    // Filling with 0x7F tells fields that are written from fields that are left alone. Zeros would
    // hide both a missing write and an unexpected one.
    memset(&info, 0x7F, sizeof(info));
    ASSERT_EQ(Camera_Get_information_Api(point(0), &info), 0);
    EXPECT_EQ(info.vid, 0x1bcf);
    EXPECT_EQ(info.pid, 0x2c99);
    EXPECT_EQ(info.bcdDevice, 100);
    EXPECT_STREQ(info.device, "/dev/video0");
    EXPECT_EQ(info.icType, 0);
    EXPECT_EQ(info.busnum, 1u);
    EXPECT_EQ(info.devnum, 5u);
    EXPECT_STREQ(info.location, "usb-0000:00:14.0-1");
    // The first and the last byte still hold the fill value, so callers must not read this field
    // as a result.
    EXPECT_EQ(info.deviceID[0], 0x7F) << "deviceID is not written";
    EXPECT_EQ(info.deviceID[259], 0x7F);

    info_camera_String strings;
    // The same fill shows here that the text fields are cleared over their full length: "NL-77"
    // needs six bytes with its terminator, yet byte 259 is zero as well.
    memset(&strings, 0x7F, sizeof(strings));
    ASSERT_EQ(Camera_Get_Info_String_Api(point(1), &strings), 0);
    EXPECT_STREQ(strings.iManufacturer, "North Lens");
    EXPECT_STREQ(strings.iProduct, "Dome Cam");
    EXPECT_STREQ(strings.iSerialNumber, "NL-77");
    EXPECT_EQ(strings.iSerialNumber[259], 0) << "the fields are cleared";
}

// A missing camera is not an error for these queries: they return 0 with cleared fields. Callers
// have to look at the contents, not at the result, to notice that the record is gone.
TEST_F(Camera_Api_Test, QueriesOfAnIndexWithoutCameraGiveZerosAndEmptyTexts) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // Taken while the camera is still counted. The handle keeps index 1 after the recount, when no
    // record belongs to that index any more.
    pDevice_Point second = point(1);
    world().unplug(1);
    ASSERT_EQ(Camera_Poll_Camera_Count(), 1);  // index 1 has no camera any more
    info_camera_os info;
    memset(&info, 0x7F, sizeof(info));
    EXPECT_EQ(Camera_Get_information_Api(second, &info), 0);
    EXPECT_EQ(info.vid, 0);
    EXPECT_EQ(info.devnum, 0u);
    EXPECT_STREQ(info.device, "");
    EXPECT_STREQ(info.location, "");
    info_camera_String strings;
    memset(&strings, 0x7F, sizeof(strings));
    EXPECT_EQ(Camera_Get_Info_String_Api(second, &strings), 0);
    EXPECT_STREQ(strings.iSerialNumber, "");
    // The query by plain index, which needs no device point, treats the missing camera the same
    // way.
    EXPECT_EQ(Camera_Get_Camera_String(1, &strings), 0);
    EXPECT_STREQ(strings.iManufacturer, "");
}

// Separates two states that are easily confused: without a registry the call gives -1, while a
// registry with no cameras gives 0 and empty texts.
TEST_F(Camera_Api_Test, CameraStringNeedsARegistry) {
    info_camera_String strings;
    EXPECT_EQ(Camera_Get_Camera_String(0, &strings), -1);
    // Counting zero cameras still builds the registry, which is what changes the next result from
    // -1 to 0.
    ASSERT_EQ(Camera_Poll_Camera_Count(), 0);
    memset(&strings, 0x7F, sizeof(strings));
    EXPECT_EQ(Camera_Get_Camera_String(0, &strings), 0);
    EXPECT_STREQ(strings.iManufacturer, "");
    EXPECT_STREQ(strings.iProduct, "");
    EXPECT_STREQ(strings.iSerialNumber, "");
}

TEST_F(Camera_Api_Test, CameraStringOfACountedCamera) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    info_camera_String strings;
    // Needs the count but no device point, as the index goes straight to the registry.
    ASSERT_EQ(Camera_Get_Camera_String(0, &strings), 0);
    EXPECT_STREQ(strings.iManufacturer, "Zelkora Optics");
    EXPECT_STREQ(strings.iProduct, "Board Cam");
    EXPECT_STREQ(strings.iSerialNumber, "ZK-0001");
}

// Null arguments give -1, unlike an index without a camera, which gives 0 and empty fields.
TEST_F(Camera_Api_Test, QueriesRefuseMissingRecords) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    info_camera_os info;
    info_camera_String strings;
    EXPECT_EQ(Camera_Get_information_Api(nullptr, &info), -1);
    EXPECT_EQ(Camera_Get_information_Api(point(0), nullptr), -1);
    EXPECT_EQ(Camera_Get_Info_String_Api(nullptr, &strings), -1);
    EXPECT_EQ(Camera_Get_Info_String_Api(point(0), nullptr), -1);
    EXPECT_EQ(Camera_Get_Camera_String(0, nullptr), -1);
}

TEST_F(Camera_Api_Test, UnInitDropsTheRegistry) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    EXPECT_EQ(Camera_UnInit(), 0);
    // The cameras are still attached; they are out of reach because the registry that maps indexes
    // to them is gone.
    EXPECT_EQ(Camera_Device_Point_Init(0), nullptr);
    info_camera_String strings;
    EXPECT_EQ(Camera_Get_Camera_String(0, &strings), -1);
    EXPECT_EQ(Camera_UnInit(), 0);  // without registry as well
    // Builds the registry again, so that the second spelling of the function below has something
    // to drop.
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    EXPECT_EQ(Camera_UNInit(), 0);
    EXPECT_EQ(Camera_Device_Point_Init(0), nullptr);
}

TEST_F(Camera_Api_Test, ResetWithoutRegistryIsRefusedAtOnce) {
    add_two_cameras();
    // The refusal must come before any work, so the whole event log is checked and not only the
    // extension-unit requests.
    EXPECT_EQ(Camera_Reset(), -1);
    EXPECT_TRUE(world().log().events().empty());
}

TEST_F(Camera_Api_Test, ResetRestartsEveryCameraAndDropsTheRegistry) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // The result is the number of cameras, here 2, and not a status of 0.
    EXPECT_EQ(Camera_Reset(), 2);
    EXPECT_EQ(world().camera(0).restarts, 1);
    EXPECT_EQ(world().camera(1).restarts, 1);
    EXPECT_EQ(Camera_Device_Point_Init(0), nullptr);
    info_camera_String strings;
    EXPECT_EQ(Camera_Get_Camera_String(0, &strings), -1);
    // The first reset dropped the registry, so another one is refused until the cameras have been
    // counted again.
    EXPECT_EQ(Camera_Reset(), -1);
}

// The operations of the device point table, each called on a device point.
struct Operation {
    const char* name;
    std::function<int64_t(pDevice_Point)> call;  // the result; the customer function's pointer as a number
};

void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

// Shared by the rows below, whose lambdas capture nothing and so can only use objects of static
// storage. The tests that use it do not look at its contents.
uint8_t buffer[4096];
uint16_t word;

// Gives the different signatures one shape, so a single parameterised test can run the operations
// with the same bad handles.
const Operation kOperations[] = {
    {"Set_ISP_Reg", [](pDevice_Point p) { return Camera_Set_ISP_Reg_Api(p, 0x1234, 0x56); }},
    {"Get_ISP_Reg", [](pDevice_Point p) { return Camera_Get_ISP_Reg_Api(p, 0x1234, buffer); }},
    {"Set_Sensor_Reg", [](pDevice_Point p) { return Camera_Set_Sensor_Reg_Api(p, 0x20, 0x3012, 0xBEEF); }},
    {"Get_Sensor_Reg", [](pDevice_Point p) { return Camera_Get_Sensor_Reg_Api(p, 0x20, 0x3012, &word); }},
    {"Flash_R", [](pDevice_Point p) { return Camera_Flash_R_Api(p, 3, buffer); }},
    {"Flash_W", [](pDevice_Point p) { return Camera_Flash_W_Api(p, 3, buffer); }},
    {"Get_ExID", [](pDevice_Point p) { return Camera_Get_ExID_Api(p, buffer); }},
    {"Set_ExID", [](pDevice_Point p) { return Camera_Set_ExID_Api(p, buffer); }},
    {"Input_GPIO_Init", [](pDevice_Point p) { return Camera_Input_GPIO_Init_Api(p, 2); }},
    {"Output_GPIO_Init", [](pDevice_Point p) { return Camera_Output_GPIO_Init_Api(p, 2); }},
    {"Set_Output_GPIO", [](pDevice_Point p) { return Camera_Set_Output_GPIO_Api(p, 2, 1); }},
    {"Get_Input_GPIO", [](pDevice_Point p) { return Camera_Get_Input_GPIO_Api(p, 2, buffer); }},
    {"Customer",
     [](pDevice_Point p) {
         // A null pointer becomes 0, so 0 means failure in this row while the other rows report
         // -1.
         return static_cast<int64_t>(reinterpret_cast<intptr_t>(Camera_Customer_Api(p, 1, buffer, 16)));
     }},
};

// The virtual cameras are attached and counted although the handles under test lead to none of
// them; a request sent to the wrong place would therefore be recorded.
class Operation_Without_Object_Test : public Camera_Api_Test,
                                      public ::testing::WithParamInterface<Operation> {};

// Tries two kinds of missing object: a zeroed device point, whose p_device is null, and no device
// point at all. Both must give the same failure value.
TEST_P(Operation_Without_Object_Test, FailsAndSendsNothing) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    world().log().clear();
    Device_Point empty;
    memset(&empty, 0, sizeof(empty));
    // The customer function returns a pointer, so its failure value is 0 and not -1.
    const bool customer = std::string(GetParam().name) == "Customer";
    EXPECT_EQ(GetParam().call(&empty), customer ? 0 : -1);
    EXPECT_EQ(GetParam().call(nullptr), customer ? 0 : -1) << "no device point at all";
    EXPECT_TRUE(xu().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, Operation_Without_Object_Test, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// A protocol object that records what the device point operations ask of it.
class Recording_Protocol : public Extension_Unit_Base_Protocol {
public:
    // Marking the mocks as overrides makes the build fail if a signature in the base class
    // changes, instead of leaving a mock that is never called.
    MOCK_METHOD(int32_t, Read_ISP_Register, (uint16_t, uint8_t*), (override));
    MOCK_METHOD(int32_t, Write_ISP_Register, (uint16_t, uint8_t), (override));
    MOCK_METHOD(int32_t, Read_Sensor_Register, (uint16_t, uint16_t*), (override));
    MOCK_METHOD(int32_t, Write_Sensor_Register, (uint16_t, uint16_t), (override));
    MOCK_METHOD(int32_t, Read_ISP_Mem_Piece, (uint16_t, uint8_t*), (override));
    MOCK_METHOD(int32_t, Write_ISP_Mem_Piece, (uint16_t, uint8_t*), (override));
    MOCK_METHOD(int32_t, Set_Flash_type, (bool), (override));
    // This overload reads into a buffer and gives a flash command; the next one takes no argument
    // and gives a number. Each needs a mock of its own.
    MOCK_METHOD(Serial_Flash_Command, Read_Flash_type, (uint8_t*), (override));
    MOCK_METHOD(int32_t, Read_Flash_type, (), (override));
    MOCK_METHOD(int32_t, Get_Flash_Length_Mes, (uint16_t&), (override));
    MOCK_METHOD(int32_t, Set_Rom_Code, (uint8_t*, uint32_t), (override));
    MOCK_METHOD(int32_t, Download_Firmware, (uint8_t*, uint32_t, float*), (override));
    MOCK_METHOD(int32_t, reset, (), (override));
    MOCK_METHOD(int32_t, Read_Exid, (uint8_t*), (override));
    MOCK_METHOD(int32_t, Write_Exid, (uint8_t*), (override));
    MOCK_METHOD(int32_t, Read_Flash_Piece, (uint16_t, uint8_t*), (override));
    MOCK_METHOD(int32_t, Write_Flash_Piece, (uint16_t, uint8_t*), (override));
    MOCK_METHOD(int32_t, Output_GPIO_Init_Api, (uint32_t), (override));
    MOCK_METHOD(int32_t, Input_GPIO_Init_Api, (uint32_t), (override));
    MOCK_METHOD(int32_t, Set_Output_GPIO_Api, (uint32_t, uint8_t), (override));
    MOCK_METHOD(int32_t, Get_Input_GPIO_Api, (uint32_t, uint8_t*), (override));
    MOCK_METHOD(const char*, This_is, (), (override));
    MOCK_METHOD(void*, KROV_Customer_Protocol, (uint16_t, uint8_t*, uint8_t), (override));
};

// Uses no registry and no virtual camera: the handle is filled in by hand and points at the mock,
// so the tests see exactly which arguments the API functions pass on.
class Forwarding_Test : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&handle, 0, sizeof(handle));
        handle.p_device = &camera;
    }
    // Strict, so a call without an expectation fails the test. The tests below that expect no call
    // at all depend on this.
    testing::StrictMock<Recording_Protocol> camera;
    Device_Point handle;
};

// The mock returns different results, among them -3 and -1, to show that a protocol object's error
// code comes back as it is and is not reduced to a general failure.
TEST_F(Forwarding_Test, RegisterOperationsPassAddressAndValueAndTheResultBack) {
    uint8_t byte = 0;
    uint16_t value = 0;
    EXPECT_CALL(camera, Write_ISP_Register(0x1234, 0x56)).WillOnce(Return(-3));
    // The expected pointer is the caller's own variable, so the value is written straight to where
    // the caller wants it.
    EXPECT_CALL(camera, Read_ISP_Register(0x20FF, &byte)).WillOnce(Return(0));
    EXPECT_CALL(camera, Write_Sensor_Register(0x3012, 0xBEEF)).WillOnce(Return(0));
    EXPECT_CALL(camera, Read_Sensor_Register(0x3014, &value)).WillOnce(Return(-1));
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(&handle, 0x1234, 0x56), -3);
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(&handle, 0x20FF, &byte), 0);
    EXPECT_EQ(Camera_Set_Sensor_Reg_Api(&handle, 0x6C, 0x3012, 0xBEEF), 0);
    EXPECT_EQ(Camera_Get_Sensor_Reg_Api(&handle, 0x6C, 0x3014, &value), -1);
}

// Both slave ids lead to the same call, hence two identical calls per direction. The id is
// accepted by the API but has no counterpart in the protocol object's functions.
TEST_F(Forwarding_Test, SensorSlaveIdIsNotSent) {
    uint16_t value = 0;
    EXPECT_CALL(camera, Write_Sensor_Register(0x3012, 0x0101)).Times(2).WillRepeatedly(Return(0));
    EXPECT_CALL(camera, Read_Sensor_Register(0x3012, &value)).Times(2).WillRepeatedly(Return(0));
    for (BYTE slave : {0x20, 0x6C}) {
        EXPECT_EQ(Camera_Set_Sensor_Reg_Api(&handle, slave, 0x3012, 0x0101), 0);
        EXPECT_EQ(Camera_Get_Sensor_Reg_Api(&handle, slave, 0x3012, &value), 0);
    }
}

// Indexes 0 and 0xFFFF are the two ends of the 16-bit range and must both be passed on. The next
// test covers the values just outside.
TEST_F(Forwarding_Test, FlashPiecesAndExtendedIdPassIndexAndBuffer) {
    EXPECT_CALL(camera, Read_Flash_Piece(0, buffer)).WillOnce(Return(0));
    EXPECT_CALL(camera, Write_Flash_Piece(0xFFFF, buffer)).WillOnce(Return(-4));
    EXPECT_CALL(camera, Read_Exid(buffer)).WillOnce(Return(0));
    EXPECT_CALL(camera, Write_Exid(buffer)).WillOnce(Return(-3));
    EXPECT_EQ(Camera_Flash_R_Api(&handle, 0, buffer), 0);
    EXPECT_EQ(Camera_Flash_W_Api(&handle, 0xFFFF, buffer), -4);
    EXPECT_EQ(Camera_Get_ExID_Api(&handle, buffer), 0);
    EXPECT_EQ(Camera_Set_ExID_Api(&handle, buffer), -3);
}

// Cut to 16 bits, 65536 + 3 would become piece 3 and -4096 would become piece 61440, so a write
// could overwrite a piece nobody named. The range check has to come before the conversion.
TEST_F(Forwarding_Test, PieceIndexOutside16BitsNeverNamesAnotherPiece) {
    // No flash call is expected: 65536 would otherwise land on piece 0 and -1 on piece 65535.
    for (int index : {65536, 65536 + 3, -1, -4096}) {
        EXPECT_EQ(Camera_Flash_R_Api(&handle, index, buffer), ZK_ERR_UNSUPPORTED) << index;
        EXPECT_EQ(Camera_Flash_W_Api(&handle, index, buffer), ZK_ERR_UNSUPPORTED) << index;
    }
}

TEST_F(Forwarding_Test, GpioOperationsPassLineAndStatus) {
    uint8_t status = 0;
    EXPECT_CALL(camera, Input_GPIO_Init_Api(7)).WillOnce(Return(0));
    EXPECT_CALL(camera, Output_GPIO_Init_Api(8)).WillOnce(Return(-1));
    EXPECT_CALL(camera, Set_Output_GPIO_Api(8, 1)).WillOnce(Return(0));
    EXPECT_CALL(camera, Get_Input_GPIO_Api(7, &status)).WillOnce(Return(0));
    EXPECT_EQ(Camera_Input_GPIO_Init_Api(&handle, 7), 0);
    EXPECT_EQ(Camera_Output_GPIO_Init_Api(&handle, 8), -1);
    EXPECT_EQ(Camera_Set_Output_GPIO_Api(&handle, 8, 1), 0);
    EXPECT_EQ(Camera_Get_Input_GPIO_Api(&handle, 7, &status), 0);
}

TEST_F(Forwarding_Test, GpioLineWiderThan32BitsIsNoLine) {
    // Its low bits name line 7; no call is expected.
    uint8_t status = 0;
    // The value is 4294967303, which becomes 7 when cut to 32 bits. The shift is done on an
    // unsigned 64-bit constant because shifting a plain int by 32 is undefined.
    const ULONG wide = (1ull << 32) | 7;
    EXPECT_EQ(Camera_Input_GPIO_Init_Api(&handle, wide), -1);
    EXPECT_EQ(Camera_Output_GPIO_Init_Api(&handle, wide), -1);
    EXPECT_EQ(Camera_Set_Output_GPIO_Api(&handle, wide, 1), -1);
    EXPECT_EQ(Camera_Get_Input_GPIO_Api(&handle, wide, &status), -1);
}

TEST_F(Forwarding_Test, CustomerFunctionIsAlwaysTheMakersChannel) {
    uint8_t block[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                         0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    static int answer;
    auto same_block = testing::Truly([&](uint8_t* p) { return p != nullptr && memcmp(p, block, 16) == 0; });
    EXPECT_CALL(camera, KROV_Customer_Protocol(0xF005, same_block, 16))
        .Times(3)
        .WillRepeatedly(Return(&answer));
    for (WORD type : {0x0000, 0x0001, 0xF001})
        EXPECT_EQ(Camera_Customer_Api(&handle, type, block, 16), &answer);
}

// Of the caller's buffer only `len` bytes are read: the command block the camera receives
// (bytes 2..17 of the first packet) is those bytes filled up with zeros.
class Customer_Length_Test : public Camera_Api_Test, public ::testing::WithParamInterface<int> {};

// With a length of 4 the camera must receive 31 32 33 34 followed by twelve zeros; with a length
// of 0 it must receive sixteen zeros.
TEST_P(Customer_Length_Test, ReadsNoMoreThanLenBytesOfTheBuffer) {
    add_camera(kBoardCam);
    ASSERT_EQ(Camera_Poll_Camera_Count(), 1);
    pDevice_Point p = point(0);
    ASSERT_NE(p, nullptr);
    const int len = GetParam();
    // Bytes past `len` are poison: none of them may reach the camera.
    std::vector<uint8_t> buffer(16, 0xEE);
    // The valid bytes run from 0x31 to at most 0x40, so they can be told apart from the zero
    // padding and from the 0xEE poison.
    for (int i = 0; i < len; ++i) buffer[i] = static_cast<uint8_t>(0x31 + i);
    world().log().clear();

    // The result is ignored because this test concerns only what is sent.
    Camera_Customer_Api(p, 0, buffer.data(), static_cast<BYTE>(len));

    std::vector<uint8_t> block(16, 0x00);
    std::copy(buffer.begin(), buffer.begin() + len, block.begin());
    const auto requests = xu();
    // Must stop the test when it fails, since taking the front of an empty list is undefined.
    ASSERT_FALSE(requests.empty());
    const auto& packet_a = requests.front();
    ASSERT_EQ(packet_a.data.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(packet_a.data.begin() + 2, packet_a.data.begin() + 18), block);
}

// Covers both ends of the block, a single byte, a length in between and one byte short of full.
INSTANTIATE_TEST_SUITE_P(Lengths, Customer_Length_Test, ::testing::Values(0, 1, 4, 15, 16));

// The descriptor arrangement: whatever the caller opens between counting and use, the
// requests of a camera's protocol object reach that camera.
TEST_F(Camera_Api_Test, ProtocolObjectReachesItsOwnCameraWhateverElseWasOpened) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // These files are opened after the count, so they take up descriptor numbers near those of the
    // protocol objects. An object that worked with an assumed number instead of its own descriptor
    // could reach one of them.
    int unrelated = open("/dev/null", O_RDWR);
    int other_camera = open_node("/dev/video1");
    int own_node = open_node("/dev/video0");  // the callers' habit: harmless
    ASSERT_GE(unrelated, 0);
    ASSERT_GE(other_camera, 0);
    ASSERT_GE(own_node, 0);
    pDevice_Point board = point(0);
    // The same register holds a different value in each camera, so the value read tells which
    // camera answered.
    world().camera(0).isp_write(0x2310, 0x42);
    world().camera(1).isp_write(0x2310, 0x99);
    world().log().clear();

    BYTE value = 0;
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(board, 0x2310, &value), 0);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(xu_of(0).size(), 4u) << "two request pairs";
    EXPECT_TRUE(xu_of(1).empty());
    // The total over all nodes equals the first camera's share, which also rules out requests to a
    // file that belongs to no camera.
    EXPECT_EQ(xu().size(), xu_of(0).size()) << "nothing went to a node without camera";

    // Closing the caller's descriptors, one of them on the camera's own node, must not take away
    // the descriptor the protocol object uses. The write that follows would fail if it did.
    close(own_node);
    close(other_camera);
    close(unrelated);
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(board, 0x1000, 0x11), 0);
    EXPECT_EQ(world().camera(0).isp_regs[0x1000], 0x11);
    EXPECT_EQ(world().camera(1).isp_regs[0x1000], 0);
}

TEST_F(Camera_Api_Test, DevicePointOfARestartedCameraFailsInsteadOfReachingAnotherFile) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // Keeps the protocol object of the first enumeration, which the restart below makes obsolete.
    pDevice_Point stale = point(0);
    world().unplug(0);
    world().replug(0);
    // The count is two again, but index 0 now has a new protocol object; the old device point is
    // not moved over to it.
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    // The system gives out the lowest free number, so this may be the one the old object used. The
    // other camera's node is chosen because a misdirected write would then show up as a request.
    int reused = open_node("/dev/video1");  // may get the number the stale object had
    ASSERT_GE(reused, 0);
    world().log().clear();
    // Failing is the required outcome: the old handle must neither reach the other camera nor
    // quietly find the restarted one.
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(stale, 0x1000, 0x11), -1);
    EXPECT_TRUE(xu().empty());
    // A device point made after the recount is the way back to the camera.
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(point(0), 0x1000, 0x22), 0);
    EXPECT_EQ(world().camera(0).isp_regs[0x1000], 0x22);
    EXPECT_EQ(world().camera(1).isp_regs[0x1000], 0);
    close(reused);
}

TEST_F(Camera_Api_Test, SensorRequestsDoNotDependOnTheSlaveId) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    pDevice_Point board = point(0);
    // One list of requests per slave id, compared with each other below. This checks the traffic
    // that leaves the library, where the forwarding test stops at the protocol object.
    std::vector<std::vector<vcam::Event>> sent;
    for (BYTE slave : {0x20, 0x6C}) {
        // Cleared in each pass, so each list holds the requests of one call alone.
        world().log().clear();
        EXPECT_EQ(Camera_Set_Sensor_Reg_Api(board, slave, 0x3012, 0x0101), 0);
        sent.push_back(xu());
    }
    // The loop indexes both lists by the first one's size, so unequal sizes have to end the test
    // here.
    ASSERT_EQ(sent[0].size(), sent[1].size());
    ASSERT_FALSE(sent[0].empty());
    for (size_t i = 0; i < sent[0].size(); ++i) {
        EXPECT_EQ(sent[0][i].selector, sent[1][i].selector);
        EXPECT_EQ(sent[0][i].query, sent[1][i].query);
        EXPECT_EQ(sent[0][i].data, sent[1][i].data);
    }
    // Equal traffic alone could also mean equally wrong traffic; the register shows that the write
    // arrived.
    EXPECT_EQ(world().camera(0).sensor_regs[0x3012], 0x0101);
}

TEST_F(Camera_Api_Test, CustomerRequestsDoNotDependOnTheType) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    pDevice_Point board = point(0);
    // The twelve bytes not listed are zero.
    uint8_t block[16] = {0xA5, 1, 2, 3};
    std::vector<std::vector<vcam::Event>> sent;
    std::vector<bool> answered;
    for (WORD type : {0x0000, 0xF001}) {
        world().log().clear();
        // Records only whether there was an answer. The pointer itself is not compared, as the
        // test asks nothing about where the answer is stored.
        answered.push_back(Camera_Customer_Api(board, type, block, sizeof(block)) != nullptr);
        sent.push_back(xu());
    }
    EXPECT_EQ(answered[0], answered[1]);
    ASSERT_EQ(sent[0].size(), sent[1].size());
    for (size_t i = 0; i < sent[0].size(); ++i) {
        EXPECT_EQ(sent[0][i].selector, sent[1][i].selector);
        EXPECT_EQ(sent[0][i].data, sent[1][i].data);
    }
}

// Repeats the 16-bit check with a real protocol object behind the handle, so the refusal is also
// proved by a log without a single event.
TEST_F(Camera_Api_Test, PieceIndexOutside16BitsReachesNoCamera) {
    add_two_cameras();
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    pDevice_Point board = point(0);
    world().log().clear();
    EXPECT_EQ(Camera_Flash_W_Api(board, 65536, buffer), ZK_ERR_UNSUPPORTED);
    EXPECT_EQ(Camera_Flash_R_Api(board, -1, buffer), ZK_ERR_UNSUPPORTED);
    EXPECT_TRUE(world().log().events().empty());
}

// Polling the count must not grow the process: no descriptor and no memory per call (the
// benchmark poll_benchmark runs 10,000 calls; a thousand keep this test quick and still show
// a per-call leak of a protocol object or a descriptor many times over).
TEST_F(Camera_Api_Test, RepeatedCountsKeepDescriptorsAndMemory) {
    add_two_cameras();
    // Two nodes that are not cameras, so each enumeration also goes through its rejection paths,
    // where a descriptor could be left open. They must not change the count of two.
    world().add_foreign_node("/dev/video2", vcam::Node_Kind::Querycap_Only);
    world().add_foreign_node("/dev/video3", vcam::Node_Kind::No_Querycap);
    ASSERT_EQ(Camera_Poll_Camera_Count(), 2);
    for (int i = 0; i < 100; ++i) Camera_Poll_Camera_Count();  // warm-up: caches of libudev and the log
    world().log().clear();
    // Both baselines are taken after the warm-up and with an empty log, and the log is emptied
    // again before the comparison, so that its entries do not count as growth.
    const int descriptors = zelkora_test::open_descriptor_count();
    const size_t heap = zelkora_test::live_heap_bytes();
    for (int i = 0; i < 1000; ++i) {
        // Stops at the first wrong count, as the measurement would mean nothing after it.
        ASSERT_EQ(Camera_Poll_Camera_Count(), 2) << "call " << i;
        if (i % 100 == 0) world().log().clear();  // the virtual camera's log, not the product's memory
    }
    world().log().clear();
    // Must match exactly: descriptors have no cache to allow for, unlike the heap below.
    EXPECT_EQ(zelkora_test::open_descriptor_count(), descriptors);
    // The sizes are unsigned, so a heap that shrank must not wrap round to a huge number. With
    // 1000 bytes before and 900 now, the minimum is 900 and the growth comes out as 0.
    const size_t grown = zelkora_test::live_heap_bytes() - std::min(heap, zelkora_test::live_heap_bytes());
    // libudev and the udev test bed fill their caches for a while (some KiB); a protocol object
    // or a record copy per call would be hundreds of KiB.
    EXPECT_LT(grown, 64u * 1024u) << "live heap grew by " << grown << " bytes";
}

}  // namespace
