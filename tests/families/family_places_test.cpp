// SPDX-License-Identifier: LicenseRef-zelkora
// A chip family lives in a few places that must name the same families: the library's profile
// rows, the factory's classes and detection order, and the virtual camera's chip table (its
// identification bytes, restart and passageway controls). A family in one of them and not in
// another fails here, and so does a camera chip that does not answer as its profile asks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Class/Chip_Profile.h"
#include "Extension_Unit_Class/Chip_Profile_List.h"
#include "Vcam_Fixture.h"
#include "model/Chip_Model.h"

namespace {

using Codes = std::set<uint32_t>;
using Chip = Extension_Unit_Base_Class::Chip_Enum;

Codes profile_codes() {
    Codes codes;
    for (const Chip_Profile* profile : Chip_Profiles()) codes.insert(profile->family);
    return codes;
}

// The families the virtual camera's chip table can be (its "NONE" chip is no family).
Codes camera_codes() {
    Codes codes;
    for (const vcam::Chip_Row& row : vcam::chip_rows())
        if (row.family != Chip::UNKNOW) codes.insert(row.family);
    return codes;
}

// Every chip code the library knows, family or not.
const uint32_t kEveryCode[] = {Chip::UNKNOW,   Chip::SPCA2620, Chip::SPCA2281, Chip::SPCA2085,
                               Chip::SPCA2092, Chip::SPCA2089, Chip::SPCA2650, Chip::SPCA2282};

TEST(Family_Places, EveryProfileHasItsFactoryClassAndNoCodeWithoutOneHasAClass) {
    for (uint32_t code : kEveryCode) {
        std::unique_ptr<Extension_Unit_Chip_Protocol> protocol(Make_Family_Protocol(code, nullptr));
        const Chip_Profile* profile = Find_Chip_Profile(code);
        ASSERT_EQ(protocol != nullptr, profile != nullptr) << "chip code " << code;
        if (protocol == nullptr) continue;
        // The class is made with its own family's row, not a neighbour's.
        EXPECT_EQ(&protocol->profile(), profile) << profile->chip_name;
        EXPECT_STREQ(protocol->This_is(), profile->name);
    }
}

TEST(Family_Places, TheVirtualCameraIsEveryFamilyOfTheProfilesAndNoOther) {
    EXPECT_EQ(camera_codes(), profile_codes());
    // The camera's name for a family is the profile's chip name (scenarios and tests spell it so).
    for (const vcam::Chip_Row& row : vcam::chip_rows()) {
        if (row.family == Chip::UNKNOW) continue;
        const Chip_Profile* profile = Find_Chip_Profile(row.family);
        ASSERT_NE(profile, nullptr) << row.name;
        EXPECT_STREQ(row.name, profile->chip_name);
        EXPECT_EQ(row.unit, profile->registers.unit) << row.name;
    }
}

// The camera's row of a family.
const vcam::Chip_Row* camera_row(uint32_t family) {
    for (const vcam::Chip_Row& row : vcam::chip_rows())
        if (row.family == family) return &row;
    return nullptr;
}

TEST(Family_Places, EveryFamilysRestartIsModelledAsItsProfileSendsIt) {
    for (const Chip_Profile* profile : Chip_Profiles()) {
        const vcam::Chip_Row* row = camera_row(profile->family);
        ASSERT_NE(row, nullptr) << profile->chip_name << " is no chip of the virtual camera";
        const vcam::Chip_Restart& restart = row->restart;
        ASSERT_FALSE(profile->restart.writes.empty()) << profile->chip_name;
        const Register_Write& last = profile->restart.writes.back();
        // The write that restarts: 0x2034 <- 0x01 after the armed sequence, or 0x20D8 <- 0xA5.
        if (restart.register_sequence) {
            EXPECT_EQ(last.addr, 0x2034) << profile->chip_name;
            EXPECT_EQ(last.value, 0x01) << profile->chip_name;
        }
        if (restart.restart_register) {
            EXPECT_EQ(last.addr, 0x20D8) << profile->chip_name;
            EXPECT_EQ(last.value, 0xA5) << profile->chip_name;
        }
        EXPECT_TRUE(restart.register_sequence || restart.restart_register) << profile->chip_name;
        EXPECT_EQ(restart.loader == vcam::Loader_Entry::In_Place, profile->update.loader_in_place)
            << profile->chip_name;
    }
}

// What the camera's firmware must do with a function's packets.
unsigned role_of(E_Customer_Fun_id id) {
    using namespace vcam::passageway_role;
    const std::map<uint32_t, unsigned> roles = {
        {F_I2C_W_id, I2c},   {F_I2C_R_id, I2c},  {F_DEBUG_id, Debug},         {F_UART_W_id, Uart},
        {F_UART_R_id, Uart}, {F_WEX_UART, Uart}, {F_KROV_CUSTOMER, Customer}, {F_DORV_AP, Command},
    };
    auto found = roles.find(id);
    return found != roles.end() ? found->second : 0;
}

TEST(Family_Places, EveryPassagewayOfAProfileIsServedByTheVirtualCamerasFirmware) {
    for (const Chip_Profile* profile : Chip_Profiles()) {
        const vcam::Chip_Row* row = camera_row(profile->family);
        ASSERT_NE(row, nullptr) << profile->chip_name << " is no chip of the virtual camera";
        EXPECT_FALSE(profile->passageways.rows.empty()) << profile->chip_name;
        for (const Passageway_Offer& offer : profile->passageways.rows) {
            // Channel 2 is unit 3, channel 3 unit 4.
            const uint8_t unit = offer.guid == 2 ? 3 : offer.guid == 3 ? 4 : 0;
            bool served = false;
            for (const vcam::Passageway_Endpoint& e : row->endpoints)
                served = served || (e.roles != 0 && e.unit == unit && e.selector == offer.selector &&
                                    (e.roles & role_of(offer.id)) != 0);
            EXPECT_TRUE(served) << profile->chip_name << ": function 0x" << std::hex << offer.id
                                << " on unit " << std::dec << int(unit) << " selector " << offer.selector;
        }
    }
}

// The factory's detection order finds every family of the virtual camera as its own, and the
// camera that is no family as none.
class Family_Detection_Test : public zelkora_test::Vcam_Test,
                              public ::testing::WithParamInterface<const char*> {};

struct Protocol_Deleter {
    void operator()(Extension_Unit_Base_Protocol* p) const { Delete_Extension_Unit(p); }
};

TEST_P(Family_Detection_Test, DetectionMakesTheFamilysClass) {
    add_camera({{"chip", GetParam()}});
    const int fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    std::unique_ptr<Extension_Unit_Base_Protocol, Protocol_Deleter> protocol(Get_Extension_Unit(fd));
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(protocol.get());
    ASSERT_NE(chip, nullptr) << "no protocol detected for " << GetParam();
    EXPECT_STREQ(chip->profile().chip_name, GetParam());
    EXPECT_EQ(chip->profile().family, vcam::find_chip_row(GetParam())->family);
    protocol.reset();
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Families, Family_Detection_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

class No_Family_Detection_Test : public zelkora_test::Vcam_Test {};

TEST_F(No_Family_Detection_Test, ACameraOfNoFamilyIsNotDetected) {
    add_camera({{"chip", "NONE"}});
    const int fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    std::unique_ptr<Extension_Unit_Base_Protocol, Protocol_Deleter> protocol(Get_Extension_Unit(fd));
    EXPECT_EQ(protocol, nullptr);
    close(fd);
}

}  // namespace
