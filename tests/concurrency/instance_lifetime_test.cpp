// SPDX-License-Identifier: LicenseRef-zelkora
// Lifetime of the protocol objects the counts hand out: a deleted object leaves the instance
// table and the next count makes a new one; objects of cameras that have gone are freed once
// no device point and no registry holds them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Process_Resources.h"

namespace {

class Instance_Lifetime_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
    }
    void TearDown() override {
        SetLog(nullptr);
        if (log_stream) fclose(log_stream);
        free(log_text);
        Camera_Set_Test::TearDown();
    }
    void start_log() {
        log_stream = open_memstream(&log_text, &log_size);
        SetLog(log_stream);
    }
    std::string log() {
        fflush(log_stream);
        return std::string(log_text, log_size);
    }
    static int count() {
        int number = -1;
        EXPECT_EQ(Camera_Count(&number), 0);
        return number;
    }
    // Open files of video nodes: under the virtual camera each is a timerfd (other threads of
    // the process may open and close files of their own meanwhile).
    static int node_descriptors() {
        int n = 0;
        for (int fd : zelkora_test::open_descriptors()) {
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
                std::string(target) == "anon_inode:[timerfd]")
                ++n;
        }
        return n;
    }
    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    FILE* log_stream = nullptr;
    char* log_text = nullptr;
    size_t log_size = 0;
};

const char kMate[] = "\r\n\t\t Protocol mate KROV_56_2\r\n";

TEST_F(Instance_Lifetime_Test, CountAfterDeletingTheObjectMakesANewOneThatReachesTheCamera) {
    start_log();
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(occurrences(log(), kMate), 1u);
    const int descriptors_counted = node_descriptors();

    // A camera the table knows is not identified again.
    world().log().clear();
    ASSERT_EQ(count(), 1);
    EXPECT_TRUE(xu_of(0).empty());
    EXPECT_EQ(occurrences(log(), kMate), 1u);

    pDevice_Point point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    void* object = point->p_device;
    ASSERT_NE(object, nullptr);
    Camera_Device_Point_UnInit(&point);
    Delete_Extension_Unit(object);
    EXPECT_EQ(node_descriptors(), descriptors_counted - 1) << "its descriptor went with it";

    world().log().clear();
    ASSERT_EQ(count(), 1);
    EXPECT_FALSE(xu_of(0).empty()) << "the chip is identified afresh";
    EXPECT_EQ(occurrences(log(), kMate), 2u);
    EXPECT_EQ(node_descriptors(), descriptors_counted);

    point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    world().camera(0).isp_write(0x1234, 0xA7);
    BYTE value = 0;
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(point, 0x1234, &value), 0);
    EXPECT_EQ(value, 0xA7);
    Camera_Device_Point_UnInit(&point);
}

TEST_F(Instance_Lifetime_Test, DeletingAnObjectARegistryListsGivesANewObjectAtTheNextCount) {
    PVOID registry = CreatCameraASS();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 1);
    Delete_Extension_Unit(GetCameraASSEXUnit(registry, 0));
    world().log().clear();
    ASSERT_EQ(GetCameraASSDeviceInit(registry), 1);
    EXPECT_FALSE(xu_of(0).empty());
    uint8_t value = 0xFF;
    world().camera(0).isp_write(0x2000, 0x3C);
    EXPECT_EQ(Read_ISP_Register(GetCameraASSEXUnit(registry, 0), 0x2000, &value), 0);
    EXPECT_EQ(value, 0x3C);
    DelCameraASS(registry);
}

// A restart makes a new instance every time; the old objects (about 1.5 KB each) must not pile
// up, whether or not a device point held them across the restart. The virtual camera's own
// growth per restart is measured first, without counting, and set aside.
TEST_F(Instance_Lifetime_Test, ObjectsOfRestartedCamerasAreFreedOnceNothingHoldsThem) {
    auto restart_cycle = [&](bool counted, bool with_point) {
        pDevice_Point point = with_point ? Camera_Device_Point_Init(0) : nullptr;
        world().unplug(0);
        world().replug(0);
        if (counted) {
            EXPECT_EQ(count(), 1);
        }
        Camera_Device_Point_UnInit(&point);
        world().log().clear();
    };
    constexpr int kCycles = 20;
    auto growth_of = [&](bool counted) {
        for (int warm_up = 0; warm_up < 3; ++warm_up) restart_cycle(counted, counted && warm_up % 2 == 0);
        const size_t before = zelkora_test::live_heap_bytes();
        for (int cycle = 0; cycle < kCycles; ++cycle) restart_cycle(counted, counted && cycle % 2 == 0);
        const size_t after = zelkora_test::live_heap_bytes();
        return after > before ? after - before : 0;
    };
    ASSERT_EQ(count(), 1);
    const size_t world_growth = growth_of(false);
    ASSERT_EQ(count(), 1);
    const size_t growth = growth_of(true);
    EXPECT_LT(growth, world_growth + kCycles * 512)
        << "grew by " << growth << " bytes, the world by " << world_growth;
}

TEST_F(Instance_Lifetime_Test, DevicePointKeepsTheObjectOfAGoneCameraUntilItIsReleased) {
    ASSERT_EQ(count(), 1);
    pDevice_Point old_point = Camera_Device_Point_Init(0);
    ASSERT_NE(old_point, nullptr);
    world().unplug(0);
    world().replug(0);
    ASSERT_EQ(count(), 1);

    // The old object is still an object: it fails, and sends nothing.
    world().log().clear();
    BYTE value = 0;
    EXPECT_NE(Camera_Get_ISP_Reg_Api(old_point, 0x1234, &value), 0);
    EXPECT_TRUE(xu_of(0).empty());

    Camera_Device_Point_UnInit(&old_point);
    pDevice_Point point = Camera_Device_Point_Init(0);
    ASSERT_NE(point, nullptr);
    world().camera(0).isp_write(0x1234, 0x42);
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(point, 0x1234, &value), 0);
    EXPECT_EQ(value, 0x42);
    Camera_Device_Point_UnInit(&point);
}

}  // namespace
