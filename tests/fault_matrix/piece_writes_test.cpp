// SPDX-License-Identifier: LicenseRef-zelkora
// Flash piece writes under one failed request at each position: a user piece and the extended
// ID through a device point counted before, and the calibration piece written from a file by
// the special operation in a process that has not counted yet (so its own count, chip and
// flash identification included, is among the positions).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Families.h"
#include "Flash_Piece_Trace.h"
#include "Zelkora_Special_Operations.h"
#include "camera_api/Camera_Api.h"

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;
using zelkora_test::counting_bytes;
using zelkora_test::fill_pattern;

constexpr uint32_t kPiece = 4096;

class Piece_Matrix : public Matrix_Test, public testing::WithParamInterface<const char*> {
protected:
    // A camera whose every flash piece differs from every other and from erased flash.
    void camera_of(const Family& f) {
        model_ = &add_camera({{"chip", f.chip}});
        if (pattern_.size() != model_->flash->size()) {
            fill_pattern(*model_->flash);
            pattern_ = model_->flash->content();
        }
        model_->flash->content() = pattern_;
    }
    void count_and_point() {
        int n = 0;
        Camera_Count(&n);
        point_ = Camera_Device_Point_Init(0);
    }
    void release_point() { Camera_Device_Point_UnInit(&point_); }
    const Bytes& flash() const { return model_->flash->content(); }

    vcam::Camera_Model* model_ = nullptr;
    pDevice_Point point_ = nullptr;
    Bytes before_;
    Bytes pattern_;
};

TEST_P(Piece_Matrix, UserPieceWrite) {
    const Family& f = family_of(GetParam());
    // The last user index; the calibration write below covers index 0.
    const int index = static_cast<int>(f.user_pieces.size()) - 1;
    const uint32_t address = f.user_pieces.back() * kPiece;
    Bytes data = counting_bytes(kPiece, 0x11);

    Write_Under_Test w{f.chip, "user piece"};
    w.arrange = [&] {
        fresh_world();
        camera_of(f);
        count_and_point();
        before_ = flash();
    };
    w.act = [&] { return point_ != nullptr && Camera_Flash_W_Api(point_, index, data.data()) == 0; };
    w.judge = [&] {
        Bytes intended = before_;
        std::copy(data.begin(), data.end(), intended.begin() + address);
        return judge_flash(before_, flash(), intended, address, kPiece);
    };
    w.clean_up = [&] { release_point(); };
    run_matrix(w);
}

TEST_P(Piece_Matrix, ExtendedIdWrite) {
    const Family& f = family_of(GetParam());
    const uint32_t piece = f.exid_piece * kPiece;
    Bytes exid = counting_bytes(16, 0xA3);

    Write_Under_Test w{f.chip, "extended ID"};
    w.arrange = [&] {
        fresh_world();
        camera_of(f);
        count_and_point();
        before_ = flash();
    };
    w.act = [&] { return point_ != nullptr && Camera_Set_ExID_Api(point_, exid.data()) == 0; };
    w.judge = [&] {
        Bytes intended = before_;
        std::copy(exid.begin(), exid.end(), intended.begin() + piece + f.exid_offset);
        return judge_flash(before_, flash(), intended, piece, kPiece);
    };
    w.clean_up = [&] { release_point(); };
    run_matrix(w);
}

TEST_P(Piece_Matrix, CalibrationWrite) {
    const Family& f = family_of(GetParam());
    const uint32_t address = f.user_pieces.front() * kPiece;
    const Bytes data = counting_bytes(kPiece, 0x5D);
    const fs::path file = fs::temp_directory_path() /
                          ("zelkora-fault-matrix-calibration-" + std::to_string(getpid()) + "-" + f.chip);
    write_file(file, data);
    std::string path = file.string();

    Write_Under_Test w{f.chip, "calibration"};
    w.arrange = [&] {
        fresh_world();
        camera_of(f);
        before_ = flash();
    };
    // Success is what the operation tells its user: "done!" after the write.
    w.act = [&] {
        testing::internal::CaptureStdout();
        cameraSpecailOprations(0, path, 3);
        const std::string out = testing::internal::GetCapturedStdout();
        return out.find("Start Updating CalibParams ...\ndone!\n") != std::string::npos;
    };
    w.judge = [&] {
        Bytes intended = before_;
        std::copy(data.begin(), data.end(), intended.begin() + address);
        return judge_flash(before_, flash(), intended, address, kPiece);
    };
    run_matrix(w);
    fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Families, Piece_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
