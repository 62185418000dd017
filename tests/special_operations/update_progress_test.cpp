// SPDX-License-Identifier: LicenseRef-zelkora
// The firmware file operation on a camera whose pieces are not 1024 bytes long: a good update
// is done, since the download's progress ends at 100 with any piece length.
#include "Special_Operations_Fixture.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::progress_lines;

// The firmware file operation counts a good update as done only at 100.
class Update_File_Test : public zelkora_test::Special_Operations_Test {};

TEST_F(Update_File_Test, Spca2620UpdateWith2048BytePiecesIsDone) {
    add_flashed_camera({{"chip", "SPCA2620"}, {"frame_length", 2048}});
    zelkora_test::write_file("firmware.bin", chip_byte_image(0x26, 0x10000));
    count_first();
    std::string path = "firmware.bin";
    auto r = special(0, path, 2);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out,
              "Binary file : [firmware.bin] 65536 bytes (64.0 KB) has been read\n"
              "Start Updating Firmware ...\ndone!");
    EXPECT_EQ(progress_lines(r.err).back(), "DownLoad Schedule 100.000000 %\r\n");
}

}  // namespace
