// SPDX-License-Identifier: LicenseRef-zelkora
// The firmware update under one failed request at each position, restarts and the search for
// the restarted camera included. Whatever fails, the firmware window holds the whole old
// image, a start the camera cannot boot (00 00 or FF FF), or the whole new image, and nothing
// beyond the window changes; a reported success means the new image. Each result says what
// the flash and the bus then show, and from every state on the bus a retry completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Families.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"
#include "driver/Video_Node.h"

namespace fault_matrix {
namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::image_for;
using zelkora_test::pattern;
using zelkora_test::signature_image;

bool unbootable(const Bytes& flash) {
    return (flash[0] == 0x00 && flash[1] == 0x00) || (flash[0] == 0xFF && flash[1] == 0xFF);
}

Judgement judge_update(const Bytes& before, const Bytes& after, const Bytes& image, uint32_t window) {
    Judgement j;
    Bytes intended(window, 0x00);
    std::copy(image.begin(), image.end(), intended.begin());
    const bool old = std::equal(before.begin(), before.begin() + window, after.begin());
    j.intended = std::equal(intended.begin(), intended.end(), after.begin());
    const std::string beyond = changes(before, after, window, static_cast<uint32_t>(before.size()));
    if (!beyond.empty()) {
        j.damaged = true;
        j.what += "flash changed beyond the firmware window at " + beyond + "; ";
    }
    if (!old && !j.intended && !unbootable(after)) {
        j.damaged = true;
        j.what +=
            "a bootable start over a window that is neither the old nor the new image (old differs at " +
            changes(before, after, 0, window) + "; new differs at " + changes(intended, after, 0, window) +
            "); ";
    }
    if (!j.intended) j.what += "the window is not the new image";
    return j;
}

// What each result of the update says of the camera, in the words of the figures' column.
enum class Claim { Updated, Old_Image_Whole, Start_Blank_Restarted, Changed_Then_Failed, Not_Back };

struct Claim_Row {
    int32_t code;
    Claim claim;
    const char* state;
};

const Claim_Row kClaims[] = {
    {0, Claim::Updated, "0: new image"},
    {-1, Claim::Start_Blank_Restarted, "-1: start blank, in its ROM loader"},
    {-2, Claim::Old_Image_Whole, "-2: old image whole"},
    {-3, Claim::Changed_Then_Failed, "-3: changed, then failed"},
    {-4, Claim::Old_Image_Whole, "-4: old image whole"},
    {-5, Claim::Old_Image_Whole, "-5: old image whole"},
    {-6, Claim::Not_Back, "-6: not back on USB"},
    {-7, Claim::Old_Image_Whole, "-7: old image whole"},
    {-8, Claim::Old_Image_Whole, "-8: old image whole"},
    {-9, Claim::Old_Image_Whole, "-9: old image whole"},
};

// What the camera shows once any restart it was given has had its time.
struct Shown {
    bool on_bus;
    bool loader;
    bool old_whole;
    bool start_blank;
    bool piece_zero_erased;
};

vcam::World& world() { return vcam::World::instance(); }

Shown look(vcam::Camera_Model& model, const Bytes& before, uint32_t window) {
    world().pause(5ull * 1000000000ull);
    const vcam::Video_Node* node = world().node_of_camera(0);
    const Bytes& flash = model.flash->content();
    Shown shown{};
    bool answered_enodev = false;
    for (const vcam::Event& e : world().log().xu_queries(0))
        answered_enodev = answered_enodev || e.error == ENODEV;
    shown.on_bus = node != nullptr && node->present && !(running_fault_is_permanent() && answered_enodev);
    shown.loader = model.in_rom_loader;
    shown.old_whole = std::equal(before.begin(), before.begin() + window, flash.begin());
    shown.start_blank = unbootable(flash);
    shown.piece_zero_erased =
        std::all_of(flash.begin(), flash.begin() + 4096, [](uint8_t b) { return b == 0xFF; });
    return shown;
}

// Whether the camera shows what the result said; the difference, if not, for the report.
std::string claim_differs(Claim claim, const Shown& shown, bool intended) {
    switch (claim) {
        case Claim::Updated:
            return intended ? "" : "the window is not the new image";
        case Claim::Old_Image_Whole:
            return shown.old_whole ? "" : "the old image is not whole";
        case Claim::Start_Blank_Restarted:
            if (!shown.piece_zero_erased) return "flash piece 0 is not blank";
            return shown.on_bus && !shown.loader ? "it runs a firmware, not its ROM loader" : "";
        case Claim::Changed_Then_Failed:
            // The new image, unverified, where the start's blanking after a failed read-back
            // failed too.
            return shown.old_whole || shown.start_blank || intended ? ""
                                                                    : "a bootable start over a mixed window";
        case Claim::Not_Back:
            return shown.on_bus ? "it is back on USB" : "";
    }
    return "no such claim";
}

// The update again on the camera as the failure left it, without the fault: it completes.
bool retry_completes(vcam::Camera_Model& model, Bytes& image, const Bytes& intended) {
    world().faults().clear();
    Camera_UnInit();
    int n = 0;
    Camera_Count(&n);
    pDevice_Point point = Camera_Device_Point_Init(0);
    if (point == nullptr) return false;
    float progress = 0.0f;
    testing::internal::CaptureStderr();  // its progress lines
    const int32_t result = Camera_Updata(point, image.data(), static_cast<uint32_t>(image.size()), &progress);
    testing::internal::GetCapturedStderr();
    Camera_Device_Point_UnInit(&point);
    world().pause(5ull * 1000000000ull);
    const Bytes& flash = model.flash->content();
    return result == 0 && progress == 100.0f && std::equal(intended.begin(), intended.end(), flash.begin()) &&
           !model.in_rom_loader;
}

class Update_Matrix : public Matrix_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Update_Matrix, FirmwareUpdate) {
    const Family& f = family_of(GetParam());
    Bytes image = image_for(f.chip);
    Bytes intended(f.window, 0x00);
    std::copy(image.begin(), image.end(), intended.begin());
    vcam::Camera_Model* model = nullptr;
    pDevice_Point point = nullptr;
    Bytes before;
    Bytes old_firmware;
    int32_t result = 1;

    Write_Under_Test w{f.chip, "update"};
    w.arrange = [&] {
        fresh_world();
        model = &add_camera({{"chip", f.chip}});
        if (old_firmware.size() != model->flash->size()) old_firmware = pattern(model->flash->size(), 99);
        model->flash->content() = old_firmware;
        int n = 0;
        Camera_Count(&n);
        point = Camera_Device_Point_Init(0);
        before = model->flash->content();
        result = 1;
    };
    w.act = [&] {
        float progress = 0.0f;
        if (point == nullptr) return false;
        result = Camera_Updata(point, image.data(), static_cast<uint32_t>(image.size()), &progress);
        return result == 0;
    };
    w.judge = [&] {
        Judgement j = judge_update(before, model->flash->content(), image, f.window);
        const Shown shown = look(*model, before, f.window);
        const Claim_Row* row = nullptr;
        for (const Claim_Row& r : kClaims)
            if (r.code == result) row = &r;
        j.reported_state = row != nullptr ? row->state : std::to_string(result) + ": no result of the update";
        const std::string differs =
            row != nullptr ? claim_differs(row->claim, shown, j.intended) : "no such result";
        if (!differs.empty()) {
            j.state_differs = true;
            j.what += "; result " + std::to_string(result) + " but " + differs;
        }
        if (shown.on_bus && !retry_completes(*model, image, intended)) {
            j.retry_failed = true;
            j.what += "; the retry from this state did not bring the verified new image";
        }
        return j;
    };
    w.clean_up = [&] { Camera_Device_Point_UnInit(&point); };
    run_matrix(w);
}

INSTANTIATE_TEST_SUITE_P(Families, Update_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
