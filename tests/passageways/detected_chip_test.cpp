// SPDX-License-Identifier: LicenseRef-zelkora
// Customer functions on protocols the factory made from a camera node: chip detection leaves
// every chip its own rows, and the command channel is acknowledged on each of them.
#include <memory>

#include "Passageway_Fixture.h"
#include "zelkora_config.h"

namespace {

using passageways_test::Packet;

// The protocol comes from Get_Extension_Unit and has to go back through Delete_Extension_Unit
// instead of a plain delete.
struct Protocol_Deleter {
    void operator()(Extension_Unit_Base_Protocol* p) const { Delete_Extension_Unit(p); }
};

struct Detected_Case {
    const char* chip;
    uint32_t rows;  // the chip code whose profile holds the rows
    int unit;
    int selector;  // of the command channel
};

class Detected_Chip_Test : public zelkora_test::Vcam_Test,
                           public ::testing::WithParamInterface<zelkora_test::Family_Case<Detected_Case>> {
protected:
    void TearDown() override {
        // The protocol was made on this descriptor, so it is released while the descriptor is
        // still open.
        protocol.reset();
        if (fd >= 0) close(fd);
        Vcam_Test::TearDown();
    }
    int fd = -1;
    std::unique_ptr<Extension_Unit_Base_Protocol, Protocol_Deleter> protocol;
};

TEST_P(Detected_Chip_Test, CommandChannelIsAcknowledgedOnTheChipsControl) {
    const Detected_Case& c = *GetParam();
    vcam::Camera_Model& model = add_camera({{"chip", c.chip}});
    fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    protocol.reset(Get_Extension_Unit(fd));
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(protocol.get());
    ASSERT_NE(chip, nullptr) << "no chip protocol for " << c.chip;
    std::vector<uint32_t> have, want;
    for (const auto& row : chip->Id_List)
        have.push_back(row.id << 16 | row.Passageway_index << 4 | row.Guid_index);
    for (const auto& row : Passageway_Rows(c.rows))
        want.push_back(row.id << 16 | row.Passageway_index << 4 | row.Guid_index);
    EXPECT_EQ(have, want);

    world().log().clear();
    uint8_t block[16] = {ZELKORA_COMMAND_BLOCK_A_BYTES};
    EXPECT_EQ(protocol->KROV_Customer_Protocol(F_DORV_AP, block, sizeof block),
              reinterpret_cast<void*>(static_cast<uintptr_t>(1)));
    auto q = xu();
    ASSERT_EQ(q.size(), 3u);
    for (const auto& e : q) {
        EXPECT_EQ(e.unit, c.unit);
        EXPECT_EQ(e.selector, c.selector);
    }
    EXPECT_EQ(vcam::passageway_state(model)->command_blocks, 1);
}

const Detected_Case kDetectedChipCases[] = {
    {"SPCA2620", Extension_Unit_Base_Class::SPCA2620, 3, 3},
    {"SPCA2650", Extension_Unit_Base_Class::SPCA2650, 3, 5},
    {"SPCA2282", Extension_Unit_Base_Class::SPCA2282, 3, 5},
    {"SPCA2281", Extension_Unit_Base_Class::SPCA2281, 4, 1},
    {"SPCA2085", Extension_Unit_Base_Class::SPCA2085, 3, 3},
    {"SPCA2092", Extension_Unit_Base_Class::SPCA2085, 3, 3},
};

INSTANTIATE_TEST_SUITE_P(Families, Detected_Chip_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kDetectedChipCases)),
                         zelkora_test::family_case_name<Detected_Case>);

}  // namespace
