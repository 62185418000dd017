// SPDX-License-Identifier: LicenseRef-zelkora
// A piece write that fails puts the piece's previous content back: one failed request at every
// position of a user piece, an extended-ID and a calibration-piece write of every family, each
// run judged by what the flash holds against what the write said the piece holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "Extension_Unit_Integrate/Extunit.h"
#include "Families.h"
#include "Flash_Piece_Trace.h"
#include "camera_api/Camera_Api.h"

namespace fault_matrix {
namespace {

using zelkora_test::counting_bytes;
using zelkora_test::fill_pattern;

constexpr uint32_t kPiece = 4096;

// User_Piece and Exid go through the library's keeping functions, which fill a Piece_Keeping with
// the piece's fate; Calibration_Api goes through the public API, which gives a status and nothing
// else, so run() judges its failures by the flash alone.
enum class Write_Kind { User_Piece, Exid, Calibration_Api };

// `wrong` overlaps the other counts: a run reported written that holds other bytes adds to both
// `written` and `wrong`. The remaining outcomes exclude one another. A failed API write that left
// the flash as it was goes to `restored`, even if it failed before it changed anything.
struct Tally {
    size_t runs = 0, written = 0, untouched = 0, restored = 0, damaged = 0, wrong = 0;
};

class Restore_Matrix : public Matrix_Test, public testing::WithParamInterface<const char*> {
protected:
    // Brings up a fresh camera with the patterned flash and a counted device point. The pattern is
    // generated once per test and copied in afterwards, which matters because this runs before
    // each of the many writes.
    void arrange(const Family& f) {
        fresh_world();
        model_ = &add_camera({{"chip", f.chip}});
        if (pattern_.size() != model_->flash->size()) {
            fill_pattern(*model_->flash);
            pattern_ = model_->flash->content();
        }
        model_->flash->content() = pattern_;
        int n = 0;
        Camera_Count(&n);
        point_ = Camera_Device_Point_Init(0);
        // The count and the point's initialization send requests of their own; clearing the log
        // here leaves the write's requests as the ones counted as positions.
        world().log().clear();
    }
    void release() { Camera_Device_Point_UnInit(&point_); }
    const Bytes& flash() const { return model_->flash->content(); }

    // One write of `kind`; `keep` tells what the library says the piece holds (the API form
    // says nothing: PIECE_WRITTEN for 0, else unknown).
    int32_t act(Write_Kind kind, const Family& f, Piece_Keeping& keep) {
        // `keep` is reused from run to run, so the last run's state must not survive into this
        // one. The API kind leaves the state at -1, and run() does not check it for that kind.
        keep = Piece_Keeping{};
        keep.state = -1;
        if (point_ == nullptr) return -100;
        // The start values 0x2B and 0xC4 are repeated in intended(); change them in both places,
        // or the clean write no longer matches what is expected.
        Bytes piece = counting_bytes(kPiece, 0x2B);
        Bytes exid = counting_bytes(16, 0xC4);
        switch (kind) {
            case Write_Kind::User_Piece:
                return Write_Flash_Piece_Keeping(
                    point_->p_device, static_cast<uint16_t>(f.user_pieces.size() - 1), piece.data(), &keep);
            case Write_Kind::Exid:
                return Write_Exid_Keeping(point_->p_device, exid.data(), &keep);
            case Write_Kind::Calibration_Api:
                // Index 0 is the piece that piece_of() gives as user_pieces.front(), just as the
                // last index above is user_pieces.back().
                return Camera_Flash_W_Api(point_, 0, piece.data());
        }
        return -100;
    }

    // The piece the write replaces and the flash it was to leave.
    static uint32_t piece_of(Write_Kind kind, const Family& f) {
        // The result is a piece number, not an address: callers multiply it by kPiece, so piece 3
        // starts at byte 12288.
        switch (kind) {
            case Write_Kind::User_Piece:
                return f.user_pieces.back();
            case Write_Kind::Exid:
                return f.exid_piece;
            case Write_Kind::Calibration_Api:
                return f.user_pieces.front();
        }
        return 0;
    }
    // Builds the whole flash, not just the piece, so that one comparison also covers the bytes
    // around it. For the extended ID 16 bytes differ from `before`, and the rest of its piece has
    // to survive the erase.
    static Bytes intended(Write_Kind kind, const Family& f, const Bytes& before) {
        Bytes want = before;
        const uint32_t at = piece_of(kind, f) * kPiece;
        if (kind == Write_Kind::Exid) {
            Bytes exid = counting_bytes(16, 0xC4);
            std::copy(exid.begin(), exid.end(), want.begin() + at + f.exid_offset);
        } else {
            Bytes piece = counting_bytes(kPiece, 0x2B);
            std::copy(piece.begin(), piece.end(), want.begin() + at);
        }
        return want;
    }

    // The clean write comes first: it proves that the write works and its log gives the number of
    // positions. Then each run arranges a new camera, adds one fault, writes, and compares the
    // flash with the status and state returned. The ASSERTs leave the method, since without a
    // working clean write the positions mean nothing.
    void run(Write_Kind kind, const char* write) {
        const Family& f = family_of(GetParam());
        const uint32_t first = piece_of(kind, f) * kPiece;
        Piece_Keeping keep{};

        arrange(f);
        Bytes before = flash();
        ASSERT_EQ(act(kind, f, keep), 0) << f.chip << " " << write << ": the clean write fails";
        ASSERT_TRUE(flash() == intended(kind, f, before));
        if (kind != Write_Kind::Calibration_Api) {
            EXPECT_EQ(keep.state, PIECE_WRITTEN);
        }
        // Taken before release(), so that closing the point cannot add to the count.
        const size_t positions = world().log().xu_queries(0).size();
        release();
        ASSERT_GT(positions, 0u);

        Tally t;
        size_t told = 0;
        // Every position; every kind at each with ZELKORA_FAULT_MATRIX_ALL set, else the kinds
        // take turns (each kind still reaches every phase of the write). A sanitizer build runs
        // the matrices' common sample instead: the plain build has tried every position, and
        // what a sanitizer looks for lies on the paths the sample takes too.
        std::vector<Fault_Run> runs;
        // The sample is drawn from the clean write's log, so it has to be taken before the loop
        // below, whose arrange() clears it.
        if (kSanitizedBuild && !every_position()) {
            runs = fault_runs(world().log().xu_queries(0));
        } else {
            // Without ZELKORA_FAULT_MATRIX_ALL a position gets the one kind at position %
            // kFaultKinds.size(): with five kinds, position 7 would take kind 2.
            for (size_t position = 0; position < positions; ++position)
                for (size_t k = 0; k < kFaultKinds.size(); ++k)
                    if (every_position() || k == position % kFaultKinds.size()) runs.push_back({position, k});
        }
        for (const Fault_Run& run : runs) {
            const size_t position = run.position;
            {
                const size_t k = run.kind;
                const Fault_Kind& fault_kind = kFaultKinds[k];
                arrange(f);
                before = flash();
                vcam::Fault fault;
                fault.error = fault_kind.error;
                fault.count = fault_kind.count;
                fault.camera = 0;
                // The fault is added after arrange(), so the requests of the count and the point
                // are not among those skipped: position 0 fails the first request of the write.
                fault.skip = static_cast<int>(position);
                world().faults().add(fault);
                // Failing writes may report errors on stderr; the text is captured and dropped to
                // keep thousands of expected messages out of the test's output.
                testing::internal::CaptureStderr();
                const int32_t status = act(kind, f, keep);
                testing::internal::GetCapturedStderr();
                // This is a reference into the current camera's model, while `before` is a copy;
                // it must be used before the next arrange() puts another camera in place.
                const Bytes& after = flash();
                const bool lost_for_good = fault_kind.count < 0;
                release();

                std::string wrong;
                // Checks the ranges below and above the piece whatever the write reported. Not
                // even a camera lost for good excuses a change there.
                const std::string outside =
                    changes(before, after, 0, first) +
                    changes(before, after, first + kPiece, static_cast<uint32_t>(before.size()));
                if (!outside.empty()) wrong = "flash changed outside the piece at " + outside;
                ++t.runs;
                if (status == 0) {
                    ++t.written;
                    if (after != intended(kind, f, before)) wrong += " reported written, holds other bytes";
                    if (kind != Write_Kind::Calibration_Api && keep.state != PIECE_WRITTEN)
                        wrong += " success with state " + std::to_string(keep.state);
                } else if (kind == Write_Kind::Calibration_Api) {
                    // Only a camera gone for good may keep the piece from being put back.
                    if (after == before)
                        ++t.restored;
                    else if (lost_for_good)
                        ++t.damaged;
                    else
                        wrong += " a failed write changed the piece (" +
                                 changes(before, after, 0, after.size()) + ")";
                } else if (keep.state == PIECE_UNTOUCHED || keep.state == PIECE_RESTORED) {
                    // Both states promise the old content, so the flash must equal `before` in
                    // full; the two differ in the count they go to.
                    ++(keep.state == PIECE_UNTOUCHED ? t.untouched : t.restored);
                    if (after != before)
                        wrong += " reported " +
                                 std::string(keep.state == PIECE_UNTOUCHED ? "untouched" : "restored") +
                                 ", the piece changed at " + changes(before, after, 0, after.size());
                } else if (keep.state == PIECE_DAMAGED) {
                    // A damaged piece is accepted from a permanent fault alone, because a device
                    // that answers again can still take the old content. The library must then
                    // hand over that content in keep.previous, or the caller could not restore the
                    // piece later.
                    ++t.damaged;
                    if (!lost_for_good) wrong += " damaged by a single failed request";
                    if (!std::equal(keep.previous, keep.previous + kPiece, before.begin() + first))
                        wrong += " the previous content handed over is not the piece's";
                } else {
                    wrong += " failure with state " + std::to_string(keep.state);
                }
                if (!wrong.empty()) {
                    ++t.wrong;
                    // Prints the first 12 wrong runs of a write; later ones still count in t.wrong
                    // and fail the test at the end.
                    if (told++ < 12)
                        ADD_FAILURE()
                            << f.chip << " " << write << ": " << fault_kind.name << " at request " << position
                            << " of " << positions << " (status " << status << "):" << wrong;
                }
            }
        }
        char line[200];
        snprintf(line, sizeof line,
                 "%-9s %-15s runs %5zu  written %5zu  untouched %5zu  restored %5zu  damaged %4zu  wrong %zu",
                 f.chip, write, t.runs, t.written, t.untouched, t.restored, t.damaged, t.wrong);
        std::cout << "[piece restore] " << line << std::endl;
        EXPECT_EQ(t.wrong, 0u);
        const bool sampled = kSanitizedBuild && !every_position();
        // Guards against a loop that quietly tries too little. With 200 positions and five kinds
        // the full matrix has to make 1000 runs, the turn-taking one 200.
        EXPECT_EQ(t.runs, sampled            ? runs.size()
                          : every_position() ? positions * kFaultKinds.size()
                                             : positions);
        // Every write fails after its erase somewhere: the matrix reaches the putting back.
        EXPECT_GT(t.restored, 0u);
    }

    vcam::Camera_Model* model_ = nullptr;
    pDevice_Point point_ = nullptr;
    // Outlives the single camera: arrange() fills it on the first call and again if a model's
    // flash has another size.
    Bytes pattern_;
};

TEST_P(Restore_Matrix, UserPieceWrite) { run(Write_Kind::User_Piece, "user piece"); }
TEST_P(Restore_Matrix, ExtendedIdWrite) { run(Write_Kind::Exid, "extended ID"); }
TEST_P(Restore_Matrix, CalibrationPieceWrite) { run(Write_Kind::Calibration_Api, "calibration"); }

INSTANTIATE_TEST_SUITE_P(Families, Restore_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
