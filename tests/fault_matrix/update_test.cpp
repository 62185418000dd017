// The firmware update under one failed request at each position, restarts and the search for
// the restarted camera included. Whatever fails, the firmware window holds the whole old
// image, a start the camera cannot boot (00 00 or FF FF), or the whole new image, and nothing
// beyond the window changes; a reported success means the new image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Families.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"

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
    Judgement j{false, false, ""};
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

class Update_Matrix : public Matrix_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Update_Matrix, FirmwareUpdate) {
    const Family& f = family_of(GetParam());
    Bytes image = image_for(f.chip);
    vcam::Camera_Model* model = nullptr;
    pDevice_Point point = nullptr;
    Bytes before;
    Bytes old_firmware;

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
    };
    w.act = [&] {
        float progress = 0.0f;
        return point != nullptr &&
               Camera_Updata(point, image.data(), static_cast<uint32_t>(image.size()), &progress) == 0;
    };
    w.judge = [&] { return judge_update(before, model->flash->content(), image, f.window); };
    w.clean_up = [&] { Camera_Device_Point_UnInit(&point); };
    run_matrix(w);
}

INSTANTIATE_TEST_SUITE_P(Families, Update_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
