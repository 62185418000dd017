// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's chip table and flash catalogue are complete while static initialisers
// run: the preload library's constructor loads a scenario then, whatever order the linker put
// the objects in. This file's objects are linked before the model's, so the lookups below run
// before any initialiser of the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/Chip_Model.h"
#include "model/Serial_Flash.h"

namespace {

struct Chip_Case {
    const char* chip;
    int unit;
    int code, id1, id2;  // 0x20FF, 0x2051, 0x20D9
    int frame;           // frame data control 0x0F
};

const Chip_Case kChipCases[] = {
    {"SPCA2620", 4, 0xD2, 0x00, 0x00, 1024}, {"SPCA2650", 4, 0x04, 0x00, 0x02, 1024},
    {"SPCA2281", 3, 0xA8, 0x00, 0x00, 4096}, {"SPCA2085", 4, 0xC9, 0x01, 0x00, 1024},
    {"SPCA2092", 4, 0xC5, 0x01, 0x00, 1024}, {"SPCA2282", 4, 0xFF, 0xFF, 0x00, 1024},
    {"NONE", 4, 0x55, 0x55, 0x55, 1024},
};

struct Seen_Chip {
    bool found = false;
    int unit = -1, code = -1, id1 = -1, id2 = -1, frame = -1;
};

struct Seen_Part {
    bool found = false;
    std::vector<int> rdid;
};

// Taken by a static initialiser of this file.
struct At_Start {
    std::vector<Seen_Chip> chips;
    Seen_Part gd25q40c;
    At_Start() {
        for (const auto& c : kChipCases) {
            Seen_Chip seen;
            if (const vcam::Chip_Row* row = vcam::find_chip_row(c.chip)) {
                seen = {true, row->unit, row->code, row->id1, row->id2, row->frame_length};
            }
            chips.push_back(seen);
        }
        if (const vcam::Flash_Part* part = vcam::find_flash_part("GD25Q40C")) {
            gd25q40c = {true, {part->rdid[0], part->rdid[1], part->rdid[2]}};
        }
    }
};
const At_Start kAtStart;

class Static_Chip_Table : public testing::TestWithParam<size_t> {};

TEST_P(Static_Chip_Table, RowIsCompleteBeforeMain) {
    const Chip_Case& c = kChipCases[GetParam()];
    const Seen_Chip& seen = kAtStart.chips.at(GetParam());
    ASSERT_TRUE(seen.found) << c.chip << " was missing from the chip table during static initialisation";
    EXPECT_EQ(seen.unit, c.unit);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.id1, c.id1);
    EXPECT_EQ(seen.id2, c.id2);
    EXPECT_EQ(seen.frame, c.frame);
}

INSTANTIATE_TEST_SUITE_P(Chips, Static_Chip_Table, testing::Range<size_t>(0, std::size(kChipCases)),
                         [](const auto& info) { return std::string(kChipCases[info.param].chip); });

TEST(Static_Flash_Catalogue, PartIsCompleteBeforeMain) {
    ASSERT_TRUE(kAtStart.gd25q40c.found)
        << "GD25Q40C was missing from the catalogue during static initialisation";
    EXPECT_EQ(kAtStart.gd25q40c.rdid, (std::vector<int>{0xC8, 0x40, 0x13}));
}

}  // namespace
