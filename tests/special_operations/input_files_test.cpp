// SPDX-License-Identifier: LicenseRef-zelkora
// Files the special operations are given: a FIFO or another file that is no regular file is
// refused before it is opened for reading, and an empty calibration file writes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "Special_Operations_Fixture.h"

namespace {

using zelkora_test::Special_Operations_Test;
using zelkora_test::Special_Run;
namespace fs = std::filesystem;

constexpr int kUpdate = 2;
constexpr int kWrite = 3;

struct Fifo_Case {
    const char* name;
    int op;
    const char* message;
};

void PrintTo(const Fifo_Case& c, std::ostream* os) { *os << c.name; }

class Fifo_Test : public Special_Operations_Test, public testing::WithParamInterface<Fifo_Case> {};

// Nobody writes to the FIFO: an open for reading would wait for ever. The call runs aside,
// and the test keeps trying to open the writing end: that succeeds only while the call has
// the FIFO open for reading (and lets a blocked open return).
TEST_P(Fifo_Test, IsRefusedWithoutWaitingForAWriter) {
    const Fifo_Case& c = GetParam();
    vcam::Camera_Model& model = add_patterned_camera();
    const std::vector<uint8_t> before = model.flash->content();
    count_first();
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string path = "pipe";

    auto run = std::async(std::launch::async, [&] { return special(0, path, c.op); });
    bool opened_for_reading = false;
    while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Straight to the kernel: the virtual camera's open may be busy with the blocked one.
        int writer = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "pipe", O_WRONLY | O_NONBLOCK));
        if (writer < 0) continue;
        opened_for_reading = true;
        syscall(SYS_close, writer);
    }
    Special_Run r = run.get();

    EXPECT_FALSE(opened_for_reading) << "the operation opened the FIFO and waited for a writer";
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(model.flash->content(), before);
    EXPECT_EQ(zelkora_test::flash_frame_requests(world().log().events()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Operations, Fifo_Test,
                         testing::Values(Fifo_Case{"Firmware", kUpdate, "Open firmware file: pipe failed\n"},
                                         Fifo_Case{"Calibration", kWrite, "Open pipe failed\n"}),
                         [](const testing::TestParamInfo<Fifo_Case>& info) { return info.param.name; });

// A device is no file of bytes to take either.
TEST_F(Special_Operations_Test, DeviceIsNoCalibrationFile) {
    vcam::Camera_Model& model = add_patterned_camera();
    const std::vector<uint8_t> before = model.flash->content();
    count_first();
    std::string path = "/dev/zero";
    auto r = special(0, path, kWrite);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, "Open /dev/zero failed\n");
    EXPECT_EQ(model.flash->content(), before);
}

// An empty calibration file holds no parameters: the piece keeps its content.
TEST_F(Special_Operations_Test, EmptyCalibrationFileWritesNothing) {
    vcam::Camera_Model& model = add_patterned_camera({{"chip", "SPCA2650"}});
    const std::vector<uint8_t> before = model.flash->content();
    count_first();
    zelkora_test::write_file("params.bin", {});
    std::string path = "params.bin";
    auto r = special(0, path, kWrite);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "Calibration file: [params.bin] 0 bytes holds no calibration parameters\nfailed!\n");
    EXPECT_EQ(model.flash->content(), before);
    EXPECT_EQ(zelkora_test::flash_frame_requests(world().log().events()), 0u);
}

}  // namespace
