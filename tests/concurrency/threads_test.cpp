// SPDX-License-Identifier: LicenseRef-zelkora
// The library's thread rule: counts, queries and camera operations run at once from several
// threads, on one camera and on different cameras; run under ThreadSanitizer (preset tsan).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Extension_Unit/zelkora_log.h"
#include "Flash_Piece_Trace.h"
#include "camera_api/Camera_Lock.h"

namespace {

using zelkora_test::Bytes;

// SPCA2650 and SPCA2281: where user piece 0 lives in each camera's flash.
constexpr uint32_t kPiece0[2] = {46 * 4096, 13 * 4096};

// Two cameras of different models give the threads both shared and separate targets. The log
// stream is a member so that it outlives the test body, and TearDown can release it even after a
// failed ASSERT.
class Threads_Test : public zelkora_test::Camera_Set_Test {
protected:
    void SetUp() override {
        Camera_Set_Test::SetUp();
        add_camera(camera("SPCA2650", "/dev/video0", 1, 4, "1"));
        add_camera(camera("SPCA2281", "/dev/video1", 1, 5, "2"));
    }
    void TearDown() override {
        // The library lets go of the stream before it is closed. The buffer is freed last, because
        // fclose still flushes into it and open_memstream leaves freeing it to the caller.
        SetLog(nullptr);
        if (log_stream) fclose(log_stream);
        free(log_text);
        Camera_Set_Test::TearDown();
    }
    FILE* log_stream = nullptr;
    char* log_text = nullptr;
    size_t log_size = 0;
};

TEST_F(Threads_Test, CountsReadsAndWritesOnTwoCamerasFromSeveralThreads) {
    log_stream = open_memstream(&log_text, &log_size);
    int number = -1;
    // ASSERT returns from the test body, so these checks come before any thread starts: destroying
    // a joinable std::thread would terminate the process.
    ASSERT_EQ(Camera_Count(&number), 0);
    ASSERT_EQ(number, 2);
    world().camera(0).isp_write(0x1234, 0x11);
    world().camera(1).isp_write(0x1234, 0x22);

    std::atomic<int> failures{0};
    // Worker threads only add to an atomic counter, which is compared with 0 once after the join,
    // so one failed check does not stop the other work.
    auto check = [&](bool ok) {
        if (!ok) ++failures;
    };
    // Each camera's own device point, made by the thread that uses it.
    auto with_point = [&](int index, auto&& job) {
        pDevice_Point point = Camera_Device_Point_Init(index);
        check(point != nullptr);
        if (point) job(point);
        Camera_Device_Point_UnInit(&point);
    };
    // Different contents per camera make a piece written to the wrong camera show up in the
    // comparison.
    const Bytes pieces[2] = {zelkora_test::counting_bytes(4096, 0x5C),
                             zelkora_test::counting_bytes(4096, 0xA3)};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // counts and identity queries, the log switched on and off
        for (int round = 0; round < 6; ++round) {
            // Even rounds switch the log on and odd rounds switch it off, while the other threads
            // are using the library.
            SetLog(round % 2 ? nullptr : log_stream);
            check(Camera_Poll_Camera_Count() == 2);
            info_camera_String strings;
            check(Camera_Get_Camera_String(1, &strings) == 0);
            with_point(round % 2, [&](pDevice_Point p) {
                info_camera_os info;
                check(Camera_Get_information_Api(p, &info) == 0);
            });
        }
    });
    for (int cam = 0; cam < 2; ++cam) {
        threads.emplace_back([&, cam] {  // register reads
            with_point(cam, [&](pDevice_Point p) {
                for (int round = 0; round < 6; ++round) {
                    BYTE value = 0;
                    // Expects 0x11 from camera 0 and 0x22 from camera 1, the values set before the
                    // threads started.
                    check(Camera_Get_ISP_Reg_Api(p, 0x1234, &value) == 0 && value == 0x11 * (cam + 1));
                }
            });
        });
        threads.emplace_back([&, cam] {  // piece writes and read-backs
            with_point(cam, [&](pDevice_Point p) {
                for (int round = 0; round < 2; ++round) {
                    Bytes data = pieces[cam];
                    check(Camera_Flash_W_Api(p, 0, data.data()) == 0);
                    Bytes back(4096);
                    check(Camera_Flash_R_Api(p, 0, back.data()) == 0 && back == pieces[cam]);
                }
            });
        });
        threads.emplace_back([&, cam] {  // a job of its own: read, change, write back
            with_point(cam, [&](pDevice_Point p) {
                for (int round = 0; round < 3; ++round) {
                    // The lock spans both calls, so the read and the write that depends on it form
                    // one job. Three rounds that each add 1 give the 3 expected at the end.
                    check(Camera_Lock(p, CAMERA_LOCK_DEFAULT_WAIT_MS) == 0);
                    BYTE value = 0;
                    check(Camera_Get_ISP_Reg_Api(p, 0x2400, &value) == 0);
                    check(Camera_Set_ISP_Reg_Api(p, 0x2400, static_cast<BYTE>(value + 1)) == 0);
                    check(Camera_Unlock(p) == 0);
                }
            });
        });
    }
    // The threads use locals of this function by reference, so all must finish before those go out
    // of scope and before the results are read.
    for (auto& t : threads) t.join();
    SetLog(nullptr);

    EXPECT_EQ(failures.load(), 0);
    for (int cam = 0; cam < 2; ++cam) {
        // The model's memory is read directly here, not through the camera API, so the world's
        // mutex is taken first.
        std::lock_guard<std::recursive_mutex> lock(world().mutex());
        EXPECT_EQ(zelkora_test::slice(*world().camera(cam).flash, kPiece0[cam], 4096), pieces[cam]) << cam;
        EXPECT_EQ(world().camera(cam).isp_read(0x2400), 3) << cam;
    }
}

}  // namespace
