// SPDX-License-Identifier: LicenseRef-zelkora
// A camera index names one camera: while another process holds camera k as a writer, or
// restarts it, every index still names its own camera; k's operations answer busy (-9) and send
// nothing, and every other index reaches its own camera and no other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "camera_api/Camera_Lock.h"
#include "camera_api/Camera_Raw_Xu.h"

namespace {

const char* const kNodes[] = {"/dev/video0", "/dev/video2", "/dev/video4"};

// What another process's writer holds: the exclusive mark on the node's sysfs directory, then
// the node's flock, each through a file of its own.
struct Other_Writer {
    int mark = -1;
    int node = -1;
    explicit Other_Writer(const std::string& path) {
        mark = ::open(("/sys/class/video4linux/" + path.substr(5)).c_str(), O_RDONLY | O_DIRECTORY);
        node = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
    bool hold() { return flock(mark, LOCK_EX | LOCK_NB) == 0 && flock(node, LOCK_EX | LOCK_NB) == 0; }
    ~Other_Writer() {
        if (node >= 0) ::close(node);
        if (mark >= 0) ::close(mark);
    }
};

// The camera held (0, 1, 2), and whether the count that made its device point saw it held
// (else it was identified before, while free).
class Camera_Index_Test : public zelkora_test::Camera_Set_Test,
                          public testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        world().clock().set_virtual(true);
        // A known camera's operations wait for the writer: a short wait is enough here.
        setenv("ZELKORA_LOCK_WAIT_MS", "20", 1);
        add_camera(camera("SPCA2650", kNodes[0], 1, 4, "1"));
        add_camera(camera("SPCA2281", kNodes[1], 1, 6, "2"));
        add_camera(camera("SPCA2620", kNodes[2], 1, 8, "3"));
    }
    void TearDown() override {
        unsetenv("ZELKORA_LOCK_WAIT_MS");
        Camera_Set_Test::TearDown();
    }
    static int count() {
        int number = -1;
        EXPECT_EQ(Camera_Count(&number), 0);
        return number;
    }
};

// One operation of the C API on a device point: its status (busy is -9).
struct Operation {
    const char* name;
    std::function<int32_t(pDevice_Point)> call;
};

std::vector<Operation> operations() {
    static BYTE piece[4096];
    static BYTE exid[16];
    return {
        {"ISP register get",
         [](pDevice_Point p) {
             BYTE v = 0;
             return Camera_Get_ISP_Reg_Api(p, 0x1234, &v);
         }},
        {"ISP register set", [](pDevice_Point p) { return Camera_Set_ISP_Reg_Api(p, 0x1234, 0x5A); }},
        {"sensor register get",
         [](pDevice_Point p) {
             WORD v = 0;
             return Camera_Get_Sensor_Reg_Api(p, 0x30, 0x3000, &v);
         }},
        {"sensor register set",
         [](pDevice_Point p) { return Camera_Set_Sensor_Reg_Api(p, 0x30, 0x3000, 0x1234); }},
        {"flash piece read", [](pDevice_Point p) { return Camera_Flash_R_Api(p, 1, piece); }},
        {"flash piece write", [](pDevice_Point p) { return Camera_Flash_W_Api(p, 1, piece); }},
        {"extended ID read", [](pDevice_Point p) { return Camera_Get_ExID_Api(p, exid); }},
        {"extended ID write", [](pDevice_Point p) { return Camera_Set_ExID_Api(p, exid); }},
        {"GPIO input init", [](pDevice_Point p) { return Camera_Input_GPIO_Init_Api(p, 3); }},
        {"GPIO output init", [](pDevice_Point p) { return Camera_Output_GPIO_Init_Api(p, 3); }},
        {"GPIO set", [](pDevice_Point p) { return Camera_Set_Output_GPIO_Api(p, 3, 1); }},
        {"GPIO get",
         [](pDevice_Point p) {
             BYTE v = 0;
             return Camera_Get_Input_GPIO_Api(p, 3, &v);
         }},
        {"customer function",
         [](pDevice_Point p) {
             BYTE data[16] = {1};
             return Camera_Customer_Api(p, 0, data, sizeof(data)) == nullptr ? CAMERA_STATUS_BUSY : 0;
         }},
        {"raw extension-unit get",
         [](pDevice_Point p) {
             BYTE d[4] = {};
             return Camera_Xu_Get_Cur(p, 4, 2, d, sizeof(d));
         }},
        {"job lock",
         [](pDevice_Point p) {
             const int32_t status = Camera_Lock(p, 0);
             if (status == 0) Camera_Unlock(p);
             return status;
         }},
        {"read job lock",
         [](pDevice_Point p) {
             const int32_t status = Camera_Read_Lock(p, 0);
             if (status == 0) Camera_Unlock(p);
             return status;
         }},
    };
}

TEST_P(Camera_Index_Test, EveryIndexNamesItsOwnCameraWhileAnotherIsHeld) {
    const int held = std::get<0>(GetParam());
    const bool held_at_count = std::get<1>(GetParam());
    if (!held_at_count) {
        ASSERT_EQ(count(), 3);
    }
    {
        auto other = std::make_unique<Other_Writer>(kNodes[held]);
        ASSERT_TRUE(other->hold());
        world().log().clear();
        ASSERT_EQ(count(), 3) << "the held camera keeps its place";
        EXPECT_TRUE(xu_of(held).empty()) << "identifying sent nothing to the held camera";
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE("index " + std::to_string(index));
            pDevice_Point point = Camera_Device_Point_Init(index);
            ASSERT_NE(point, nullptr);
            info_camera_os info{};
            ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
            EXPECT_STREQ(info.device, kNodes[index]);
            EXPECT_EQ(info.devnum, static_cast<uint64_t>(4 + 2 * index));
            EXPECT_EQ(Camera_Is_Busy(point), index == held && held_at_count ? 1 : 0);
            for (const Operation& op : operations()) {
                SCOPED_TRACE(op.name);
                world().log().clear();
                const int32_t status = op.call(point);
                for (int cam = 0; cam < 3; ++cam) {
                    if (cam == index && index != held) continue;
                    EXPECT_TRUE(xu_of(cam).empty()) << "camera " << cam << " got " << xu_of(cam).size();
                }
                if (index == held) {
                    EXPECT_EQ(status, -9);
                } else {
                    EXPECT_NE(status, -9);
                    const bool lock_only = std::string(op.name).find("lock") != std::string::npos;
                    if (!lock_only) {
                        EXPECT_FALSE(xu_of(index).empty()) << "the request reached its camera";
                    }
                }
            }
            Camera_Device_Point_UnInit(&point);
        }
        // What a free camera's register write did stays on that camera alone.
        for (int cam = 0; cam < 3; ++cam)
            EXPECT_EQ(world().camera(cam).isp_read(0x1234), cam == held ? 0x00 : 0x5A) << cam;
        for (int cam = 0; cam < 3; ++cam) world().camera(cam).isp_write(0x1234, 0x00);

        // Once free, the next count identifies it at the same index.
        other.reset();
        world().log().clear();
        ASSERT_EQ(count(), 3);
        EXPECT_EQ(xu_of(held).empty(), !held_at_count) << "identified now, unless known before";
        pDevice_Point point = Camera_Device_Point_Init(held);
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(Camera_Is_Busy(point), 0);
        BYTE value = 0;
        world().camera(held).isp_write(0x1234, 0x77);
        EXPECT_EQ(Camera_Get_ISP_Reg_Api(point, 0x1234, &value), 0);
        EXPECT_EQ(value, 0x77);
        world().camera(held).isp_write(0x1234, 0x00);
        Camera_Device_Point_UnInit(&point);
    }
}

INSTANTIATE_TEST_SUITE_P(HeldCamera, Camera_Index_Test,
                         testing::Combine(testing::Values(0, 1, 2), testing::Bool()));

// Another process restarts camera k (its update): it marks the node's number on the
// video4linux class directory, and the camera is off the bus for a while. Every index still names
// its own camera; k keeps its place, busy, until it is back.
class Camera_Restart_Index_Test : public zelkora_test::Camera_Set_Test,
                                  public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        world().clock().set_virtual(true);
        add_camera(camera("SPCA2650", kNodes[0], 1, 4, "1"));
        add_camera(camera("SPCA2281", kNodes[1], 1, 6, "2"));
        add_camera(camera("SPCA2620", kNodes[2], 1, 8, "3"));
    }
    static int count() {
        int number = -1;
        EXPECT_EQ(Camera_Count(&number), 0);
        return number;
    }
};

TEST_P(Camera_Restart_Index_Test, EveryIndexNamesItsOwnCameraWhileAnotherRestarts) {
    const int restarting = GetParam();
    ASSERT_EQ(count(), 3);
    const int directory = ::open("/sys/class/video4linux", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 2 * restarting;  // /dev/video0, 2, 4
    mark.l_len = 1;
    ASSERT_EQ(fcntl(directory, F_OFD_SETLK, &mark), 0);
    world().unplug(restarting);
    world().log().clear();
    ASSERT_EQ(count(), 3) << "the restarting camera keeps its place";
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        pDevice_Point point = Camera_Device_Point_Init(index);
        ASSERT_NE(point, nullptr);
        info_camera_os info{};
        ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
        EXPECT_STREQ(info.device, kNodes[index]);
        EXPECT_EQ(Camera_Is_Busy(point), index == restarting ? 1 : 0);
        for (const Operation& op : operations()) {
            SCOPED_TRACE(op.name);
            world().log().clear();
            const int32_t status = op.call(point);
            for (int cam = 0; cam < 3; ++cam) {
                if (cam == index && index != restarting) continue;
                EXPECT_TRUE(xu_of(cam).empty()) << "camera " << cam << " got " << xu_of(cam).size();
            }
            if (index == restarting) {
                EXPECT_EQ(status, -9);
            } else {
                EXPECT_NE(status, -9);
                if (std::string(op.name).find("lock") == std::string::npos) {
                    EXPECT_FALSE(xu_of(index).empty()) << "the request reached its camera";
                }
            }
        }
        Camera_Device_Point_UnInit(&point);
    }
    // Back on the bus, its mark given up: identified at its own index again.
    world().replug(restarting);
    ::close(directory);
    world().log().clear();
    ASSERT_EQ(count(), 3);
    EXPECT_FALSE(xu_of(restarting).empty());
    pDevice_Point point = Camera_Device_Point_Init(restarting);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(Camera_Is_Busy(point), 0);
    info_camera_os info{};
    ASSERT_EQ(Camera_Get_information_Api(point, &info), 0);
    EXPECT_STREQ(info.device, kNodes[restarting]);
    Camera_Device_Point_UnInit(&point);
}

INSTANTIATE_TEST_SUITE_P(RestartingCamera, Camera_Restart_Index_Test, testing::Values(0, 1, 2));

class Camera_Count_Wait_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        for (int i = 0; i < 3; ++i)
            add_camera(camera("SPCA2650", kNodes[i], 1, 4 + 2 * i, std::to_string(i + 1)));
    }
    static int count() {
        int number = -1;
        EXPECT_EQ(Camera_Count(&number), 0);
        return number;
    }
};

// A count never waits for a writer's camera (so neither does a search for another camera after
// a restart), whatever the lock wait is set to.
TEST_F(Camera_Count_Wait_Test, CountDoesNotWaitForAHeldCamera) {
    setenv("ZELKORA_LOCK_WAIT_MS", "600000", 1);
    Other_Writer other(kNodes[1]);
    ASSERT_TRUE(other.hold());
    // Ten minutes of waiting would end the test by its timeout: the count comes back at once.
    EXPECT_EQ(count(), 3);
    EXPECT_TRUE(xu_of(1).empty());
    EXPECT_FALSE(xu_of(2).empty());
    unsetenv("ZELKORA_LOCK_WAIT_MS");
}

}  // namespace
