// SPDX-License-Identifier: LicenseRef-zelkora
// One writer per camera: Camera_Lock/Camera_Unlock, the lock every camera operation takes,
// and the exclusive flock on the camera's node that keeps other processes out.
#include "camera_api/Camera_Lock.h"

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Flash_Piece_Trace.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::Bytes;

// The program's pauses run on the virtual clock; this one must let real time pass.
void real_sleep(int ms) {
    std::mutex m;
    std::unique_lock<std::mutex> lock(m);
    std::condition_variable().wait_for(lock, std::chrono::milliseconds(ms));
}

// A test that waits for a busy answer waits milliseconds, not the library's 2 s; the default
// itself is kept by DefaultWaitIsTwoSeconds.
struct Short_Lock_Wait {
    Short_Lock_Wait() { setenv("ZELKORA_LOCK_WAIT_MS", "30", 1); }
    ~Short_Lock_Wait() { unsetenv("ZELKORA_LOCK_WAIT_MS"); }
};

// SPCA2650: user pieces 0 and 1 are flash pieces 46 and 45, the extended ID the start of 47.
constexpr uint32_t kUserPiece0 = 46 * 4096;
constexpr uint32_t kUserPiece1 = 45 * 4096;
constexpr uint32_t kExid = 47 * 4096;

class Camera_Lock_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
        add_camera(camera("SPCA2650", "/dev/video1", 1, 5, "2"));
        for (int i = 0; i < 2; ++i) zelkora_test::fill_pattern(*world().camera(i).flash, 0x21 + i);
        int number = -1;
        ASSERT_EQ(Camera_Count(&number), 0);
        ASSERT_EQ(number, 2);
        for (int i = 0; i < 2; ++i) {
            points[i] = Camera_Device_Point_Init(i);
            ASSERT_NE(points[i], nullptr);
        }
        world().log().clear();
    }
    void TearDown() override {
        if (other_file >= 0) ::close(other_file);
        for (auto& p : points) Camera_Device_Point_UnInit(&p);
        Camera_Set_Test::TearDown();
    }
    // Another process's file on the node: its flock competes with ours as on a device file.
    int open_other(const char* node = "/dev/video0") {
        other_file = open_node(node);
        return other_file;
    }
    static size_t requests_to(int camera) {
        std::lock_guard<std::recursive_mutex> lock(world().mutex());
        return xu_of(camera).size();
    }
    static Bytes flash_at(int camera, uint32_t address, size_t n) {
        std::lock_guard<std::recursive_mutex> lock(world().mutex());
        return zelkora_test::slice(*world().camera(camera).flash, address, n);
    }

    pDevice_Point points[2] = {nullptr, nullptr};
    int other_file = -1;
};

TEST_F(Camera_Lock_Test, NullPointAndUnheldCameraAreRefused) {
    EXPECT_EQ(Camera_Lock(nullptr, 0), -1);
    EXPECT_EQ(Camera_Unlock(nullptr), -1);
    EXPECT_EQ(Camera_Unlock(points[0]), -1);  // not held by this thread
    Device_Point empty{};
    EXPECT_EQ(Camera_Lock(&empty, 0), -1);
}

TEST_F(Camera_Lock_Test, HolderKeepsOtherFilesOfTheNodeOutUntilTheLastUnlock) {
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);  // recursive for its holder
    EXPECT_EQ(flock(other_file, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_EQ(Camera_Unlock(points[0]), 0);
    EXPECT_EQ(flock(other_file, LOCK_EX | LOCK_NB), -1) << "released by the inner unlock";
    ASSERT_EQ(Camera_Unlock(points[0]), 0);
    EXPECT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Camera_Unlock(points[0]), -1);
}

TEST_F(Camera_Lock_Test, NodeHeldByAnotherFileMakesTheLockBusyUntilItIsReleased) {
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Camera_Lock(points[0], 0), -9);
    EXPECT_EQ(Camera_Lock(points[0], 30), -9);
    EXPECT_EQ(Camera_Lock(points[1], 0), 0) << "another camera's node is free";
    EXPECT_EQ(Camera_Unlock(points[1]), 0);
    ASSERT_EQ(flock(other_file, LOCK_UN), 0);
    EXPECT_EQ(Camera_Lock(points[0], 0), 0);
    EXPECT_EQ(Camera_Unlock(points[0]), 0);
}

TEST_F(Camera_Lock_Test, WriteToACameraAnotherProcessHoldsFailsBusyAndSendsNothing) {
    Short_Lock_Wait short_wait;
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    const Bytes before = flash_at(0, kUserPiece0, 4096);
    Bytes piece = zelkora_test::counting_bytes(4096, 0x11);
    EXPECT_EQ(Camera_Flash_W_Api(points[0], 0, piece.data()), -9);
    EXPECT_EQ(requests_to(0), 0u);
    EXPECT_EQ(flash_at(0, kUserPiece0, 4096), before);
}

TEST_F(Camera_Lock_Test, UpdateOfACameraAnotherProcessHoldsFailsBusyAndSendsNothing) {
    Short_Lock_Wait short_wait;
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    std::vector<uint8_t> image(0x40000, 0x00);
    image[0x100] = 0x43;
    image[0x101] = 0x59;
    image[0x30000] = 0x55, image[0x30001] = 0xAA, image[0x30002] = 0x33, image[0x30003] = 0xCC;
    float progress = 0;
    EXPECT_EQ(Camera_Updata(points[0], image.data(), static_cast<uint32_t>(image.size()), &progress), -9);
    EXPECT_EQ(requests_to(0), 0u);
    EXPECT_EQ(progress, 0.0f);
}

// Within the process as across processes: a camera another thread holds makes the library's
// own writes wait their bounded time, then fail busy without sending anything.
struct Busy_Case {
    const char* name;
    std::function<int32_t(pDevice_Point)> run;
};

void PrintTo(const Busy_Case& c, std::ostream* os) { *os << c.name; }

const Busy_Case kBusyCases[] = {
    {"PieceWrite",
     [](pDevice_Point p) {
         Bytes b = zelkora_test::counting_bytes(4096, 0x12);
         return Camera_Flash_W_Api(p, 0, b.data());
     }},
    {"Update",
     [](pDevice_Point p) {
         std::vector<uint8_t> image(0x40000, 0x00);
         image[0x100] = 0x43;
         image[0x101] = 0x59;
         image[0x30000] = 0x55, image[0x30001] = 0xAA, image[0x30002] = 0x33, image[0x30003] = 0xCC;
         float progress = 0;
         const int32_t result =
             Camera_Updata(p, image.data(), static_cast<uint32_t>(image.size()), &progress);
         return progress == 0.0f ? result : 1;
     }},
};

class Busy_Camera_Test : public Camera_Lock_Test, public ::testing::WithParamInterface<Busy_Case> {};

TEST_P(Busy_Camera_Test, WriteToACameraAnotherThreadHoldsFailsBusyAndSendsNothing) {
    Short_Lock_Wait short_wait;
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);
    const Bytes before = flash_at(0, 0, 64 * 4096);
    int32_t result = 0;
    // The holder keeps the camera until the writer has given up, however long that takes.
    std::thread writer([&] { result = GetParam().run(points[0]); });
    writer.join();
    EXPECT_EQ(Camera_Unlock(points[0]), 0);
    EXPECT_EQ(result, -9);
    EXPECT_EQ(requests_to(0), 0u);
    EXPECT_EQ(flash_at(0, 0, 64 * 4096), before);
}

// Without the setting, and with one that is not a number of milliseconds from 0 to 600000, the
// library waits its 2 s for the other writer (at least that long on any machine), then answers
// busy having sent nothing.
TEST_F(Camera_Lock_Test, DefaultWaitIsTwoSeconds) {
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    for (const char* setting :
         {static_cast<const char*>(nullptr), "", "2s", "-5", "600001", "99999999999999999999"}) {
        SCOPED_TRACE(setting ? setting : "unset");
        if (setting != nullptr) {
            setenv("ZELKORA_LOCK_WAIT_MS", setting, 1);
        } else {
            unsetenv("ZELKORA_LOCK_WAIT_MS");
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Camera_Set_ISP_Reg_Api(points[0], 0x1234, 0x11), -9);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(2000));
    }
    unsetenv("ZELKORA_LOCK_WAIT_MS");
    EXPECT_EQ(requests_to(0), 0u);
}

// A valid setting is the wait: a long one outlasts a holder that lets go after a while.
TEST_F(Camera_Lock_Test, SettingGivesTheWait) {
    ASSERT_GE(open_other(), 0);
    ASSERT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0);
    setenv("ZELKORA_LOCK_WAIT_MS", "0", 1);
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(points[0], 0x1234, 0x11), -9);
    EXPECT_EQ(requests_to(0), 0u);
    setenv("ZELKORA_LOCK_WAIT_MS", "600000", 1);
    std::thread releaser([&] {
        real_sleep(300);
        flock(other_file, LOCK_UN);
    });
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(points[0], 0x1234, 0x11), 0);
    releaser.join();
    unsetenv("ZELKORA_LOCK_WAIT_MS");
    EXPECT_GT(requests_to(0), 0u);
    EXPECT_EQ(world().camera(0).isp_read(0x1234), 0x11);
}

INSTANTIATE_TEST_SUITE_P(Writes, Busy_Camera_Test, ::testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The node's flock is held for the whole of each operation, not only inside Camera_Lock: at
// every frame a piece write sends, another file of the node cannot take it.
TEST_F(Camera_Lock_Test, NodeStaysLockedForOtherFilesWhileAnOperationRuns) {
    ASSERT_GE(open_other(), 0);
    vcam::Camera_Model& model = world().camera(0);
    vcam::Xu_Control* frames = model.control(model.unit, 0x0F);
    ASSERT_NE(frames, nullptr);
    const auto send_frame = frames->set;
    ASSERT_TRUE(send_frame);
    int sent = 0, kept_out = 0;
    frames->set = [&](const uint8_t* data, uint16_t size) {
        ++sent;
        if (world().flock_fd(other_file, LOCK_EX | LOCK_NB) == 0)
            world().flock_fd(other_file, LOCK_UN);
        else if (errno == EWOULDBLOCK)
            ++kept_out;
        return send_frame(data, size);
    };
    Bytes piece = zelkora_test::counting_bytes(4096, 0x3A);
    const int32_t result = Camera_Flash_W_Api(points[0], 0, piece.data());
    frames->set = send_frame;
    EXPECT_EQ(result, 0);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(kept_out, sent);
    EXPECT_EQ(flock(other_file, LOCK_EX | LOCK_NB), 0) << "released once the write is done";
    EXPECT_EQ(flash_at(0, kUserPiece0, 4096), piece);
}

TEST_F(Camera_Lock_Test, HolderOfOneCameraDoesNotHoldTheOther) {
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);
    std::thread other([&] {
        EXPECT_EQ(Camera_Lock(points[1], 0), 0);
        EXPECT_EQ(Camera_Unlock(points[1]), 0);
        EXPECT_EQ(Camera_Lock(points[0], 0), -9);
    });
    other.join();
    EXPECT_EQ(Camera_Unlock(points[0]), 0);
}

struct Operation_Case {
    const char* name;
    std::function<int32_t(pDevice_Point)> run;
};

void PrintTo(const Operation_Case& c, std::ostream* os) { *os << c.name; }

const Operation_Case kOperations[] = {
    {"PieceWrite",
     [](pDevice_Point p) {
         Bytes b(4096, 0x6B);
         return Camera_Flash_W_Api(p, 0, b.data());
     }},
    {"PieceRead",
     [](pDevice_Point p) {
         Bytes b(4096);
         return Camera_Flash_R_Api(p, 1, b.data());
     }},
    {"ExidWrite",
     [](pDevice_Point p) {
         Bytes b(16, 0x45);
         return Camera_Set_ExID_Api(p, b.data());
     }},
    {"ExidRead",
     [](pDevice_Point p) {
         Bytes b(16);
         return Camera_Get_ExID_Api(p, b.data());
     }},
    {"IspWrite", [](pDevice_Point p) { return Camera_Set_ISP_Reg_Api(p, 0x1234, 0x5A); }},
    {"IspRead",
     [](pDevice_Point p) {
         BYTE v = 0;
         return Camera_Get_ISP_Reg_Api(p, 0x1234, &v);
     }},
    {"SensorWrite", [](pDevice_Point p) { return Camera_Set_Sensor_Reg_Api(p, 0x20, 0x3010, 0x0102); }},
    {"SensorRead",
     [](pDevice_Point p) {
         WORD v = 0;
         return Camera_Get_Sensor_Reg_Api(p, 0x20, 0x3010, &v);
     }},
    {"GpioInputInit", [](pDevice_Point p) { return Camera_Input_GPIO_Init_Api(p, 3); }},
    {"GpioOutputInit", [](pDevice_Point p) { return Camera_Output_GPIO_Init_Api(p, 3); }},
    {"GpioSet", [](pDevice_Point p) { return Camera_Set_Output_GPIO_Api(p, 3, 1); }},
    {"GpioGet",
     [](pDevice_Point p) {
         BYTE v = 0;
         return Camera_Get_Input_GPIO_Api(p, 3, &v);
     }},
    {"Customer",
     [](pDevice_Point p) {
         BYTE block[16] = {};
         Camera_Customer_Api(p, 0, block, sizeof(block));
         return 0;
     }},
};

class Held_Camera_Test : public Camera_Lock_Test, public ::testing::WithParamInterface<Operation_Case> {};

// While this thread holds camera 0, an operation on it from another thread sends nothing;
// once released, it goes through whole.
TEST_P(Held_Camera_Test, OperationWaitsForTheHolderAndThenReachesTheCamera) {
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);
    std::atomic<bool> done{false};
    int32_t result = 1;
    std::thread waiter([&] {
        result = GetParam().run(points[0]);
        done = true;
    });
    real_sleep(100);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(requests_to(0), 0u);
    ASSERT_EQ(Camera_Unlock(points[0]), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_GT(requests_to(0), 0u);
    EXPECT_EQ(requests_to(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(Operations, Held_Camera_Test, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// Two writers on one camera, each replacing its own piece again and again, and a third
// changing the extended ID: every write lands and nothing else of the flash changes.
TEST_F(Camera_Lock_Test, ConcurrentWritersOnOneCameraAllLand) {
    const Bytes before = flash_at(0, 0, 64 * 4096);
    const Bytes first = zelkora_test::counting_bytes(4096, 0x31);
    const Bytes second = zelkora_test::counting_bytes(4096, 0x97);
    const Bytes exid = {'T', 'W', 'O', '-', 'W', 'R', 'I', 'T', 'E', 'R', 'S', '-', '0', '0', '0', '1'};
    // On the real clock each request takes its pause, so that the writers' requests meet; all
    // three start together.
    world().clock().set_virtual(false);
    std::atomic<int> ready{0};
    auto start = [&] {
        ++ready;
        while (ready.load() < 3) std::this_thread::yield();
    };
    // A writer that waited out the bounded wait (the others' writes took longer, as they do on
    // a loaded machine) was refused busy, as documented, having sent nothing: it tries again.
    // Any other failure counts.
    constexpr int kTries = 20;
    auto until_not_busy = [](const std::function<int32_t()>& write) {
        int32_t result = -9;
        for (int tries = 0; tries < kTries && result == -9; ++tries) result = write();
        return result;
    };
    int32_t failures[3] = {0, 0, 0};
    auto writer = [&](int index, Bytes data, int32_t* failed) {
        start();
        for (int round = 0; round < 2; ++round)
            if (until_not_busy([&] { return Camera_Flash_W_Api(points[0], index, data.data()); }) != 0)
                ++*failed;
    };
    std::thread a(writer, 0, first, &failures[0]);
    std::thread b(writer, 1, second, &failures[1]);
    std::thread c([&] {
        Bytes id = exid;
        start();
        for (int round = 0; round < 2; ++round)
            if (until_not_busy([&] { return Camera_Set_ExID_Api(points[0], id.data()); }) != 0) ++failures[2];
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures[0] + failures[1] + failures[2], 0);
    EXPECT_EQ(flash_at(0, kUserPiece0, 4096), first);
    EXPECT_EQ(flash_at(0, kUserPiece1, 4096), second);
    EXPECT_EQ(flash_at(0, kExid, 16), exid);
    Bytes expected = before;
    std::copy(first.begin(), first.end(), expected.begin() + kUserPiece0);
    std::copy(second.begin(), second.end(), expected.begin() + kUserPiece1);
    std::copy(exid.begin(), exid.end(), expected.begin() + kExid);
    EXPECT_EQ(flash_at(0, 0, 64 * 4096), expected);
}

// A job held with Camera_Lock: the operations inside it go through at once, in order.
TEST_F(Camera_Lock_Test, OperationsInsideTheHoldersJobGoThroughAtOnce) {
    ASSERT_EQ(Camera_Lock(points[0], 0), 0);
    world().camera(0).isp_write(0x1234, 0x00);
    BYTE value = 0xFF;
    EXPECT_EQ(Camera_Get_ISP_Reg_Api(points[0], 0x1234, &value), 0);
    EXPECT_EQ(Camera_Set_ISP_Reg_Api(points[0], 0x1234, static_cast<BYTE>(value | 0x80)), 0);
    EXPECT_EQ(Camera_Unlock(points[0]), 0);
    EXPECT_EQ(world().camera(0).isp_read(0x1234), 0x80);
}

}  // namespace
