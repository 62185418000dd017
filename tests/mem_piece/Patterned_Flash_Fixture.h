// SPDX-License-Identifier: LicenseRef-zelkora
// A camera with a patterned flash and its protocol, identified as the factory leaves it, with
// checks of what a write changed in the flash.
#pragma once

#include <cstdint>
#include <string>

#include "../chips/Chip_Fixture.h"
#include "Flash_Piece_Trace.h"

namespace mem_piece_test {

class Patterned_Flash_Test : public chips_test::Chip_Test {
protected:
    chips_test::Chip_Ptr chip_with(const std::string& chip, nlohmann::json keys = nlohmann::json::object()) {
        keys["chip"] = chip;
        model = &open_camera(keys);
        zelkora_test::fill_pattern(*model->flash);
        before = model->flash->content();
        chips_test::Chip_Ptr p = chips_test::make_chip(chip, new_holder());
        p->Read_Flash_type(nullptr);
        world().log().clear();
        return p;
    }
    zelkora_test::Bytes piece(uint32_t index) const {
        return zelkora_test::slice(*model->flash, index * 4096, 4096);
    }
    void expect_flash_unchanged() const { EXPECT_TRUE(model->flash->content() == before) << "flash changed"; }
    // Only the bytes of `index` changed, and they hold `data`.
    void expect_only_piece(uint32_t index, const zelkora_test::Bytes& data) const {
        EXPECT_EQ(piece(index), data);
        for (const auto& [first, last] : zelkora_test::changed_ranges(before, model->flash->content())) {
            EXPECT_GE(first, index * 4096) << "changed below the piece";
            EXPECT_LT(last, (index + 1) * 4096) << "changed above the piece";
        }
    }

    vcam::Camera_Model* model = nullptr;
    zelkora_test::Bytes before;
};

}  // namespace mem_piece_test
