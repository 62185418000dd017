// SPDX-License-Identifier: LicenseRef-zelkora
// No exception leaves a function of C linkage or a device point's function: with every
// allocation failing, each call gives its failure value, and works again afterwards.
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "camera_api/Camera_Lock.h"
#include "camera_api/Camera_Update.h"

namespace {

// Set while the call under test runs: every allocation through operator new throws.
thread_local bool g_fail_allocations = false;

// Throws before malloc is reached, so a refused request leaves nothing to free. A size of 0 is
// raised to 1 because malloc(0) may return null, which would look like exhausted memory here.
void* allocate(std::size_t size) {
    if (g_fail_allocations) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replaces the C++ runtime's allocation for the whole program, the library included.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow form has to turn the exception into null: letting it leave a noexcept function would
// end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The delete forms pair with the malloc in allocate and ignore the flag, so memory can still be
// released while allocations fail.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Limits the failure to a scope. The flag is thread-local, so other threads keep allocating, and
// the destructor clears it however the scope is left.
struct Failing {
    Failing() { g_fail_allocations = true; }
    ~Failing() { g_fail_allocations = false; }
};

// A signature image of 0x34001 bytes with the complete marker: one the update accepts.
std::vector<uint8_t> accepted_image() {
    // FirmwareType asks for more than 0x34000 bytes, so this is the smallest size that passes.
    // With exactly 0x34000 bytes the complete marker would not be looked at and the image would
    // count as unusable.
    std::vector<uint8_t> image(0x34001, 0x00);
    image[0x100] = 0x43;
    image[0x101] = 0x59;
    // The marker is compared low byte first, so 0xCC33AA55 is stored as 55 AA 33 CC.
    image[0x30000] = 0x55, image[0x30001] = 0xAA, image[0x30002] = 0x33, image[0x30003] = 0xCC;
    return image;
}

// Made before any allocation fails.
std::vector<uint8_t> kImage = accepted_image();

class C_Boundary_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
    }
    void TearDown() override {
        // Released before the base fixture is taken down. Tests that never call count_and_point
        // still hold null here, which the release accepts.
        Camera_Device_Point_UnInit(&point);
        Camera_Set_Test::TearDown();
    }
    // The count has to come first, because no device point can be made before the registry exists.
    // The function returns void since the ASSERT macros leave it with a plain return.
    void count_and_point() {
        int number = -1;
        ASSERT_EQ(Camera_Count(&number), 0);
        ASSERT_EQ(number, 1);
        point = Camera_Device_Point_Init(0);
        ASSERT_NE(point, nullptr);
    }
    pDevice_Point point = nullptr;
};

TEST_F(C_Boundary_Test, CountWithoutMemoryFailsAndCountsAgainAfterwards) {
    // Any value other than 0 and 1 would do: the check for 0 below then proves that the failed
    // count wrote the number, and the check for 1 that the later one did.
    int number = 7;
    {
        Failing failing;
        EXPECT_EQ(Camera_Count(&number), -1);
        EXPECT_EQ(Camera_Poll_Camera_Count(), -1);
        EXPECT_EQ(Camera_Init(0), -1);
        EXPECT_EQ(CreatCameraASS(), nullptr);
    }
    EXPECT_EQ(number, 0);
    EXPECT_EQ(Camera_Count(&number), 0);
    EXPECT_EQ(number, 1);
}

// The same registry object is used before and after the failure, so a failed count must leave it
// usable.
TEST_F(C_Boundary_Test, RegistryCountWithoutMemoryFails) {
    PVOID registry = CreatCameraASS();
    ASSERT_NE(registry, nullptr);
    {
        Failing failing;
        EXPECT_EQ(GetCameraASSDeviceInit(registry), -1);
    }
    EXPECT_EQ(GetCameraASSDeviceInit(registry), 1);
    DelCameraASS(registry);
}

// The node is opened while memory is available, so the factory is the part that fails. The test
// still owns the descriptor afterwards and closes it.
TEST_F(C_Boundary_Test, FactoryWithoutMemoryGivesNoObject) {
    const int fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    {
        Failing failing;
        EXPECT_EQ(Get_Extension_Unit(fd), nullptr);
    }
    ::close(fd);
}

// Each row judges its own result, because the failure value differs: -1 for calls with a status,
// null for calls that give a pointer.
struct Call_Case {
    const char* name;
    std::function<bool(pDevice_Point)> fails_as_specified;
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const Call_Case& c, std::ostream* os) { *os << c.name; }

const Call_Case kCalls[] = {
    {"DevicePointInit", [](pDevice_Point) { return Camera_Device_Point_Init(0) == nullptr; }},
    {"Lock", [](pDevice_Point p) { return Camera_Lock(p, 0) == -1; }},
    {"IspRead",
     [](pDevice_Point p) {
         BYTE v;
         return Camera_Get_ISP_Reg_Api(p, 0x1234, &v) == -1;
     }},
    {"IspWriteThroughPoint", [](pDevice_Point p) { return p->Set_ISP_Reg(p, 0x1234, 1) == -1; }},
    {"PieceWriteThroughPoint",
     [](pDevice_Point p) {
         static BYTE piece[4096] = {1};
         return p->Falsh_W(p, 0, piece) == -1;
     }},
    {"ExidReadThroughPoint",
     [](pDevice_Point p) {
         BYTE b[16];
         return p->pExid_R(p, b) == -1;
     }},
    {"GpioThroughPoint", [](pDevice_Point p) { return p->Output_Gpio_set(p, 3, 1) == -1; }},
    {"CustomerThroughPoint",
     [](pDevice_Point p) {
         BYTE b[16] = {};
         return p->pCustomer(p, 0, b, 16) == nullptr;
     }},
    {"FlatRegisterRead",
     [](pDevice_Point p) {
         uint8_t v;
         return Read_ISP_Register(p->p_device, 0x1234, &v) == -1;
     }},
    {"FlatCustomer",
     [](pDevice_Point p) {
         uint8_t b[16] = {};
         return KROV_Customer_Protocol(p->p_device, 0xF005, b, 16) == nullptr;
     }},
    {"Update",
     [](pDevice_Point p) {
         float progress = 0;
         return Camera_Updata(p, kImage.data(), static_cast<uint32_t>(kImage.size()), &progress) == -1;
     }},
};

class C_Boundary_Call_Test : public C_Boundary_Test, public ::testing::WithParamInterface<Call_Case> {};

TEST_P(C_Boundary_Call_Test, GivesTheFailureValueAndSendsNothingWithoutMemory) {
    count_and_point();
    // Cleared after the device point is made, so that the check for no requests concerns the
    // tested call alone.
    world().log().clear();
    bool failed_as_specified = false;
    {
        Failing failing;
        // The result is kept and checked after the scope ends, so the expectation macros run with
        // working allocation.
        failed_as_specified = GetParam().fails_as_specified(point);
    }
    EXPECT_TRUE(failed_as_specified);
    EXPECT_TRUE(xu_of(0).empty());
    // Nothing was left half-done: the camera answers as before.
    world().camera(0).isp_write(0x1234, 0x6D);
    BYTE value = 0;
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(point, 0x1234, &value), 0);
    EXPECT_EQ(value, 0x6D);
    // A lock left behind by the failed call would show here; the unlock returns the camera to its
    // free state.
    EXPECT_EQ(Camera_Lock(point, 0), 0);
    EXPECT_EQ(Camera_Unlock(point), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, C_Boundary_Call_Test, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
