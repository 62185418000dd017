// SPDX-License-Identifier: LicenseRef-zelkora
// The camera device registry, its C handle functions and the flat protocol call layer.
#include "Extension_Unit_Integrate/Extunit.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"

namespace {

using zelkora_test::Camera_Set_Test;

// Compares every byte of the record, including padding and whatever follows the end of a string in
// a character array. A record with only its first characters cleared would not pass.
bool all_zero(const v4l2_dev_sys_data_t& record) {
    v4l2_dev_sys_data_t zero;
    memset(&zero, 0, sizeof(zero));
    return memcmp(&record, &zero, sizeof(zero)) == 0;
}

// Holds one registry handle for each test, next to the simulated cameras of the base fixture.
// Tests add cameras, enumerate, and then look at both the returned values and the log of what the
// cameras received.
class Registry_Test : public Camera_Set_Test {
protected:
    // The registry starts empty. Cameras added later appear in it only once the test calls
    // GetCameraASSDeviceInit.
    void SetUp() override {
        Camera_Set_Test::SetUp();
        registry = CreatCameraASS();
    }
    // Undoes the setup in reverse order. The log is switched off here as well, because a test that
    // stops at a failed ASSERT may leave its stream set for the next one.
    void TearDown() override {
        DelCameraASS(registry);
        SetLog(nullptr);
        Camera_Set_Test::TearDown();
    }
    // The order fixes the indexes used below: the SPCA2650 is index 0 and gets the protocol
    // KROV_56_2, the SPCA2281 is index 1 and gets KRV_3M_1. The 4 and the 9 are the device numbers
    // that come back in devnum.
    void add_two_cameras() {
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
        add_camera(camera("SPCA2281", "/dev/video1", 1, 9, "2"));
    }
    PVOID registry = nullptr;
};

// The size tells a null handle (-1) from a registry that holds nothing yet (0).
TEST_F(Registry_Test, SizeIsMinusOneForNullHandleAndZeroWhenFresh) {
    EXPECT_EQ(CameraASSSize(nullptr), -1);
    EXPECT_EQ(CameraASSSize(registry), 0);
    EXPECT_EQ(GetCameraASSEXUnit(registry, 0), nullptr);
}

// Two cameras are plugged in on purpose: a call that enumerated despite the null handle would
// leave events in the log, which has to be empty at the end. For the two calls that return
// nothing, that log is the only check.
TEST_F(Registry_Test, NullHandleGivesNothingAndTouchesNothing) {
    add_two_cameras();
    EXPECT_EQ(GetCameraASSEXUnit(nullptr, 0), nullptr);
    EXPECT_TRUE(all_zero(GetCameraASSDeviceInfo(nullptr, 0)));
    EXPECT_EQ(GetCameraASSDeviceInit(nullptr), -1);
    GetCameraASSDeviceUNInit(nullptr);
    DelCameraASS(nullptr);
    EXPECT_TRUE(world().log().events().empty());
}

// With two cameras, 0 and 1 are valid and 2, equal to the size, is the first index outside. It
// gives a null object and a zeroed record, not an error code.
TEST_F(Registry_Test, IndexBoundsAfterEnumeratingTwoCameras) {
    add_two_cameras();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    EXPECT_EQ(CameraASSSize(registry), 2);
    EXPECT_STREQ(This_is(GetCameraASSEXUnit(registry, 1)), "KRV_3M_1");
    EXPECT_STREQ(GetCameraASSDeviceInfo(registry, 1).device, "/dev/video1");
    EXPECT_EQ(GetCameraASSDeviceInfo(registry, 1).devnum, 9u);
    EXPECT_EQ(GetCameraASSEXUnit(registry, 2), nullptr);
    EXPECT_TRUE(all_zero(GetCameraASSDeviceInfo(registry, 2)));
}

// This object fills itself through its own Init, while the fixture's registry is never enumerated
// here. Its sizes are unsigned, so unlike the handle functions it has no -1 result.
TEST_F(Registry_Test, ClassGivesTheSameViewAsTheHandleFunctions) {
    add_two_cameras();
    CameraDevice direct;
    ASSERT_EQ(direct.Init(), 2u);
    EXPECT_EQ(direct.Size(), 2u);
    EXPECT_STREQ(direct.GetEXUnit(0)->This_is(), "KROV_56_2");
    EXPECT_STREQ(direct.GetDeviceInfo(0).device, "/dev/video0");
    EXPECT_EQ(direct.GetEXUnit(2), nullptr);
    EXPECT_TRUE(all_zero(direct.GetDeviceInfo(2)));
    direct.UNInit();
    EXPECT_EQ(direct.Size(), 0u);
    EXPECT_EQ(direct.GetEXUnit(0), nullptr);
}

// Callers may keep a protocol object after the registry is emptied, so emptying must not destroy
// an object that was handed out.
TEST_F(Registry_Test, EmptyingLeavesEarlierProtocolObjectsWorking) {
    add_two_cameras();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    void* second = GetCameraASSEXUnit(registry, 1);
    GetCameraASSDeviceUNInit(registry);
    EXPECT_EQ(CameraASSSize(registry), 0);
    EXPECT_EQ(GetCameraASSEXUnit(registry, 1), nullptr);
    // The value is put straight into the simulated camera, and the result variable starts at 0, so
    // 0x33 can only arrive through the old object.
    world().camera(1).isp_write(0x2222, 0x33);
    uint8_t value = 0;
    EXPECT_EQ(Read_ISP_Register(second, 0x2222, &value), 0);
    EXPECT_EQ(value, 0x33);
}

TEST_F(Registry_Test, ProtocolObjectFromBeforeAReEnumerationStillReachesItsCamera) {
    add_two_cameras();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    void* first = GetCameraASSEXUnit(registry, 0);
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    // Drops what the two enumerations logged, so that the check on the second camera's requests
    // below sees the register write alone.
    world().log().clear();
    EXPECT_EQ(Write_ISP_Register(first, 0x1234, 0x5A), 0);
    EXPECT_EQ(world().camera(0).isp_regs[0x1234], 0x5A);
    EXPECT_EQ(world().camera(1).isp_regs[0x1234], 0);
    EXPECT_TRUE(xu_of(1).empty());
}

TEST_F(Registry_Test, FlatCallsReachTheCameraOfTheirObject) {
    add_two_cameras();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    void* dome = GetCameraASSEXUnit(registry, 1);
    // From here on the log holds only the two sensor register calls, so every query in it can be
    // checked for its unit.
    world().log().clear();
    EXPECT_EQ(Write_Sensor_Register(dome, 0x3012, 0xBEEF), 0);
    EXPECT_EQ(world().camera(1).sensor_regs[0x3012], 0xBEEF);
    uint16_t sensor = 0;
    EXPECT_EQ(Read_Sensor_Register(dome, 0x3012, &sensor), 0);
    EXPECT_EQ(sensor, 0xBEEF);
    auto queries = xu_of(1);
    // Without this, an empty list would pass the loop below without checking anything.
    ASSERT_FALSE(queries.empty());
    for (const auto& q : queries) EXPECT_EQ(q.unit, 3) << "the SPCA2281 talks on unit 3";
    EXPECT_TRUE(xu_of(0).empty());
}

// One flat function called with a null object. The std::function hides the differing parameters,
// so calls of every signature fit in one list, and the name becomes part of the test's name.
struct Null_Call {
    const char* name;
    std::function<int32_t()> call;
};

// Lets GoogleTest show the name in its messages instead of the raw bytes of the struct.
void PrintTo(const Null_Call& c, std::ostream* os) { *os << c.name; }

// Registry_Test is already a test fixture, so the parameter comes in through WithParamInterface
// and not through a second test base class.
class Flat_Null_Test : public Registry_Test, public ::testing::WithParamInterface<Null_Call> {};

// The registry is filled first, so that there are cameras a stray request could reach. After the
// log is cleared, no camera at all may receive a query.
TEST_P(Flat_Null_Test, ReturnsMinusOneAndSendsNothing) {
    add_two_cameras();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 2);
    world().log().clear();
    EXPECT_EQ(GetParam().call(), -1);
    EXPECT_TRUE(xu().empty());
}

// Real targets for the calls below, so that the object is their only null pointer argument and the
// -1 is due to it. At namespace scope the lambdas can use them without a capture.
uint8_t byte_buffer[4096];
uint16_t word_value;
float progress;

INSTANTIATE_TEST_SUITE_P(
    EveryCall, Flat_Null_Test,
    ::testing::Values(
        Null_Call{"Read_ISP_Register", [] { return Read_ISP_Register(nullptr, 0x20FF, byte_buffer); }},
        Null_Call{"Write_ISP_Register", [] { return Write_ISP_Register(nullptr, 0x20FF, 1); }},
        Null_Call{"Read_Sensor_Register", [] { return Read_Sensor_Register(nullptr, 0x3000, &word_value); }},
        Null_Call{"Write_Sensor_Register", [] { return Write_Sensor_Register(nullptr, 0x3000, 1); }},
        Null_Call{"Read_ISP_Mem_Piece", [] { return Read_ISP_Mem_Piece(nullptr, 0, byte_buffer); }},
        Null_Call{"Write_ISP_Mem_Piece", [] { return Write_ISP_Mem_Piece(nullptr, 0, byte_buffer); }},
        Null_Call{"Set_Rom_Code", [] { return Set_Rom_Code(nullptr, byte_buffer, sizeof(byte_buffer)); }},
        Null_Call{"Download_Firmware",
                  [] { return Download_Firmware(nullptr, byte_buffer, sizeof(byte_buffer), &progress); }},
        Null_Call{"reset", [] { return reset(nullptr); }},
        Null_Call{"Read_Exid", [] { return Read_Exid(nullptr, byte_buffer); }},
        Null_Call{"Write_Exid", [] { return Write_Exid(nullptr, byte_buffer); }},
        Null_Call{"Read_Flash_Piece", [] { return Read_Flash_Piece(nullptr, 0, byte_buffer); }},
        Null_Call{"Read_Flash_type", [] { return Read_Flash_type(nullptr); }},
        Null_Call{"Write_Flash_Piece", [] { return Write_Flash_Piece(nullptr, 0, byte_buffer); }},
        Null_Call{"Output_GPIO_Init_Api", [] { return Output_GPIO_Init_Api(nullptr, 1); }},
        Null_Call{"Input_GPIO_Init_Api", [] { return Input_GPIO_Init_Api(nullptr, 1); }},
        Null_Call{"Set_Output_GPIO_Api", [] { return Set_Output_GPIO_Api(nullptr, 1, 1); }},
        Null_Call{"Get_Input_GPIO_Api", [] { return Get_Input_GPIO_Api(nullptr, 1, byte_buffer); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is an empty string and not a null pointer, so it can be compared or printed directly.
// The customer function returns a pointer, which is why it is checked here and not in the list of
// int32_t calls above.
TEST_F(Registry_Test, NameOfNoObjectIsEmptyAndItsCustomerFunctionNull) {
    uint8_t block[16] = {};
    EXPECT_STREQ(This_is(nullptr), "");
    EXPECT_EQ(KROV_Customer_Protocol(nullptr, 0xF005, block, sizeof(block)), nullptr);
    EXPECT_TRUE(world().log().events().empty());
}

// Flushes what is still buffered, then reads from the start. The loop ends only when fread gives
// nothing: 600 bytes come as 256, 256 and 88, then 0. That leaves the position at the end, so a
// later write to the stream appends, and a second call returns the old text plus the new.
std::string read_all(FILE* stream) {
    fflush(stream);
    rewind(stream);
    std::string text;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof(chunk), stream)) text.append(chunk, n);
    return text;
}

TEST_F(Registry_Test, LogStreamReceivesTheFactoryLinesUntilSwitchedOff) {
    add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
    // tmpfile opens for both reading and writing, so the text can be read back through the same
    // stream.
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    SetLog(stream);
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 1);
    std::string logged = read_all(stream);
    EXPECT_NE(logged.find("\r\n\t\t Protocol mate KROV_56_2\r\n"), std::string::npos) << logged;

    SetLog(nullptr);
    world().unplug(0);
    world().replug(0);  // a new instance: the factory runs again
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 1);
    // Compares the whole text with the first reading, so even one more line from the second
    // factory run would fail.
    EXPECT_EQ(read_all(stream), logged);
    // Closed only after SetLog(nullptr), so the library never holds a closed stream.
    fclose(stream);
}

}  // namespace
