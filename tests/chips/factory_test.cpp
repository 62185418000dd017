// SPDX-License-Identifier: LicenseRef-zelkora
// The protocol factory, the holder, the fallback protocol and who destroys what.
#include <fcntl.h>

#include <cerrno>
#include <functional>

#include "Chip_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2620_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"

namespace {

using chips_test::Chip_Test;
using chips_test::Log_Capture;
using chips_test::Protocol_Ptr;
using Chip = Extension_Unit_Base_Class::Chip_Enum;

// A holder that tells when it is destroyed.
struct Tracked_Holder : Extension_Unit_Base_Class {
    // The flag is borrowed and written in the destructor, so it must outlive the holder.
    Tracked_Holder(int32_t fd, bool* destroyed) : Extension_Unit_Base_Class(fd), destroyed_(destroyed) {}
    // Overrides a virtual destructor, so the flag is set even when the protocol deletes the holder
    // through a base pointer.
    ~Tracked_Holder() override { *destroyed_ = true; }
    bool* destroyed_;
};

const std::string kStars2650 = "\r\n[\"KROV_56_2\"]=*****************\tKROV_56_2\t*******************";

// The capture has to exist before the factory runs. The expected text fixes the order: three
// detection reads, the matched model, then the flash type.
TEST_F(Chip_Test, FactoryLogsDetectionClassAndFlashType) {
    open_camera({{"chip", "SPCA2650"}, {"flash", "GD25Q40C"}});
    Log_Capture log;
    Protocol_Ptr p(Get_Extension_Unit(fd));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->This_is(), "KROV_56_2");
    EXPECT_NE(dynamic_cast<Extension_Unit_SPCA2650_Protocol*>(p.get()), nullptr);
    // Comparing the whole text makes an extra, missing or reordered line fail, not just a changed
    // one.
    EXPECT_EQ(log.text(), "\t this 20ff 04!\r\n\t this 2051 00!\r\n\t this 20d9 02!\r\n" + kStars2650 +
                              "\r\n\t\t Protocol mate KROV_56_2\r\n"
                              "\r\n[Put_Serial_Flash_Type_Name(SF_Type)]=Get_Flash_Type= SF_MX \r\n");
}

TEST_F(Chip_Test, FactoryIdentifiesTheFlashOfTheNewObject) {
    vcam::Camera_Model& model = open_camera({{"chip", "SPCA2085"}, {"flash", "SST25VF512"}});
    Protocol_Ptr p(Get_Extension_Unit(fd));
    ASSERT_NE(p, nullptr);
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(p.get());
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->SF_Command.SF_TYPE, SF_SST);
    EXPECT_EQ(chip->SF_Command_Set.SF_ChipErase, 0xFF);
    EXPECT_EQ(model.flash_cmd_table[13], 0xAB);  // the last identification command asked
    // The protocol's holder carries the descriptor given to the factory.
    EXPECT_EQ(chip->pExtUnit->dev_fd, fd);
}

// No Log_Capture is made here, unlike in the tests around it, so the factory must do its work
// without one.
TEST_F(Chip_Test, FactoryWorksWithoutLogStream) {
    open_camera({{"chip", "SPCA2281"}});
    Protocol_Ptr p(Get_Extension_Unit(fd));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->This_is(), "KRV_3M_1");
}

// The log shows three rounds of the same three reads. Only the very first read gives fe; the other
// eight give 00. No round matches, so the factory ends with the error line and returns null
// instead of the fallback protocol.
TEST_F(Chip_Test, SilentNodeGivesNullAndLogsEveryTestThatLogs) {
    world().add_foreign_node("/dev/video0", vcam::Node_Kind::Querycap_Only);
    fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    Log_Capture log;
    EXPECT_EQ(Get_Extension_Unit(fd), nullptr);
    const std::string zeros = "\t this 20ff 00!\r\n\t this 2051 00!\r\n\t this 20d9 00!\r\n";
    EXPECT_EQ(log.text(), "\t this 20ff fe!\r\n\t this 2051 00!\r\n\t this 20d9 00!\r\n" + zeros + zeros +
                              "\r\n\t\t Protocol mate unknown error\r\n");
}

TEST_F(Chip_Test, ClosedDescriptorGivesNull) {
    open_camera({{"chip", "SPCA2650"}});
    int spare = open_node("/dev/video0");
    close(spare);
    // Nothing may be opened between the close and this call, because the system could hand out the
    // same number again and the descriptor would be valid.
    EXPECT_EQ(Get_Extension_Unit(spare), nullptr);
}

// ---- Class choice ------------------------------------------------------------------------

struct Choice_Case {
    // A plain integer rather than the enum, so that a value outside it, such as 12345, can be
    // tried.
    uint32_t chip;
    const char* model_name;  // "UNKNOW": the fallback
};

// GoogleTest finds this by argument lookup and prints the chip number in failure messages instead
// of raw bytes.
void PrintTo(const Choice_Case& c, std::ostream* os) { *os << c.chip; }

class Class_Choice_Test : public Chip_Test, public ::testing::WithParamInterface<Choice_Case> {};

// The camera is an SPCA2650 in every case while ChipType is set by hand, so the class chosen can
// only come from that field.
TEST_P(Class_Choice_Test, ChipTypeChoosesTheClass) {
    const Choice_Case& c = GetParam();
    open_camera({{"chip", "SPCA2650"}});
    bool destroyed = false;
    // A bare pointer, because Make_Chip_Protocol takes ownership: the holder is either destroyed
    // during the call or kept by the protocol it returns.
    auto* holder = new Tracked_Holder(fd, &destroyed);
    holder->init();
    holder->ChipType = c.chip;
    Protocol_Ptr p(Make_Chip_Protocol(holder));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->This_is(), c.model_name);
    bool fallback = std::string(c.model_name) == "UNKNOW";
    // Must be checked before the reset below, which would set the flag in the other cases too.
    // When the fallback was chosen, holder already dangles, so only the other branch compares it.
    EXPECT_EQ(destroyed, fallback);  // the fallback has no holder; a chip class owns it
    if (!fallback) {
        EXPECT_EQ(dynamic_cast<Extension_Unit_Chip_Protocol*>(p.get())->pExtUnit, holder);
    }
    // Releases the holder of a chip class; for the fallback the flag was already set.
    p.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(xu().empty());  // construction sends nothing
}

// Six values give a chip class and four give the fallback. The number goes into the test name, as
// in Chip12345, so two cases must not share a value.
INSTANTIATE_TEST_SUITE_P(
    Chips, Class_Choice_Test,
    ::testing::Values(Choice_Case{Chip::SPCA2620, "KRV_8M_1"}, Choice_Case{Chip::SPCA2281, "KRV_3M_1"},
                      Choice_Case{Chip::SPCA2085, "KRV_1080P_1"}, Choice_Case{Chip::SPCA2092, "KRV_1080P_2"},
                      Choice_Case{Chip::SPCA2650, "KROV_56_2"}, Choice_Case{Chip::SPCA2282, "KROV_1080p_3D"},
                      Choice_Case{Chip::SPCA2089, "UNKNOW"}, Choice_Case{Chip::SOC_Diviz_M5S, "UNKNOW"},
                      Choice_Case{Chip::UNKNOW, "UNKNOW"}, Choice_Case{12345, "UNKNOW"}),
    [](const auto& info) { return std::string("Chip") + std::to_string(info.param.chip); });

// Null input gives null, not the fallback that an unknown chip type gets.
TEST_F(Chip_Test, NoHolderNoProtocol) { EXPECT_EQ(Make_Chip_Protocol(nullptr), nullptr); }

// ---- The fallback protocol ---------------------------------------------------------------

TEST(Unknow_Protocol, EveryOperationIsUnsupported) {
    Extension_Unit_UNKNOW_Protocol p;
    uint8_t b = 0;
    uint16_t w = 0;
    float f = 0;
    // The lambdas capture the locals by reference, so those must stay alive until the loop has
    // run. The name beside each call tells which operation failed.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> ops = {
        {"Read_ISP_Register", [&] { return p.Read_ISP_Register(0x20FF, &b); }},
        {"Write_ISP_Register", [&] { return p.Write_ISP_Register(0x20FF, 1); }},
        {"Read_Sensor_Register", [&] { return p.Read_Sensor_Register(1, &w); }},
        {"Write_Sensor_Register", [&] { return p.Write_Sensor_Register(1, 1); }},
        {"Read_ISP_Mem_Piece", [&] { return p.Read_ISP_Mem_Piece(0, &b); }},
        {"Write_ISP_Mem_Piece", [&] { return p.Write_ISP_Mem_Piece(0, &b); }},
        {"Set_Flash_type", [&] { return p.Set_Flash_type(false); }},
        {"Get_Flash_Length_Mes", [&] { return p.Get_Flash_Length_Mes(w); }},
        {"Set_Rom_Code", [&] { return p.Set_Rom_Code(&b, 1); }},
        {"Download_Firmware", [&] { return p.Download_Firmware(&b, 1, &f); }},
        {"reset", [&] { return p.reset(); }},
        {"Read_Exid", [&] { return p.Read_Exid(&b); }},
        {"Write_Exid", [&] { return p.Write_Exid(&b); }},
        {"Read_Flash_Piece", [&] { return p.Read_Flash_Piece(0, &b); }},
        {"Write_Flash_Piece", [&] { return p.Write_Flash_Piece(0, &b); }},
        {"Output_GPIO_Init_Api", [&] { return p.Output_GPIO_Init_Api(0); }},
        {"Input_GPIO_Init_Api", [&] { return p.Input_GPIO_Init_Api(0); }},
        {"Set_Output_GPIO_Api", [&] { return p.Set_Output_GPIO_Api(0, 1); }},
        {"Get_Input_GPIO_Api", [&] { return p.Get_Input_GPIO_Api(0, &b); }},
    };
    for (const auto& [name, op] : ops) EXPECT_EQ(op(), -7) << name;
    EXPECT_STREQ(p.This_is(), "UNKNOW");
    EXPECT_EQ(p.pExtUnit, nullptr);
    EXPECT_EQ(p.KROV_Customer_Protocol(F_DORV_AP, &b, 1), nullptr);
    EXPECT_EQ(p.Read_Flash_type(), 0);
    // An arbitrary nonzero start value: finding it unchanged afterwards shows that this overload
    // leaves its output alone.
    uint8_t type = 0x5C;
    Serial_Flash_Command c = p.Read_Flash_type(&type);
    EXPECT_EQ(type, 0x5C);
    // Reading the struct as bytes covers all its fields, including any added later, without naming
    // them.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    for (size_t i = 0; i < sizeof c; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// There is nothing to compare; returning without a crash is the result.
TEST(Unknow_Protocol, DeleteOfNullDoesNothing) { Delete_Extension_Unit(nullptr); }

// ---- Holder and ownership ----------------------------------------------------------------

TEST_F(Chip_Test, NewHolderIsUnknownAndBindsUnitsThreeAndFour) {
    open_camera({{"chip", "SPCA2650"}});
    // Construction alone leaves the units unbound, so EXT_UNIT1 still has descriptor 0. init()
    // binds both units, and only after that does initControl() use the camera and turn the pair
    // chip from UNKNOW into SPCA2650.
    auto holder = std::make_unique<Extension_Unit_Base_Class>(fd);
    EXPECT_EQ(holder->ChipType, Chip::UNKNOW);
    EXPECT_EQ(holder->Get_Pair_Chip(), Chip::UNKNOW);
    EXPECT_EQ(holder->FrameWorkVersion, Extension_Unit_Base_Class::UNDefine);
    EXPECT_EQ(holder->dev_fd, fd);
    EXPECT_EQ(holder->EXT_UNIT1.dev_fd, 0);
    holder->init();
    EXPECT_EQ(holder->EXT_UNIT1.m_dwNodeId, 3);
    EXPECT_EQ(holder->EXT_UNIT1.dev_fd, fd);
    EXPECT_EQ(holder->EXT_UNIT2.m_dwNodeId, 4);
    EXPECT_EQ(holder->EXT_UNIT2.dev_fd, fd);
    EXPECT_EQ(holder->initControl(), 0);
    EXPECT_EQ(holder->Get_Pair_Chip(), Chip::SPCA2650);
    holder.reset();
    // F_GETFD fails with -1 on a closed descriptor, so a non-negative result shows that the holder
    // did not close it.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);  // the descriptor stays the caller's
}

TEST_F(Chip_Test, ProtocolDestroysItsHolderUnlessUnbound) {
    open_camera({{"chip", "SPCA2650"}});
    bool destroyed = false;
    auto* holder = new Tracked_Holder(fd, &destroyed);
    Delete_Extension_Unit(new Extension_Unit_SPCA2650_Protocol(holder));
    EXPECT_TRUE(destroyed);

    // Cleared for the second half, where the flag must stay false until the explicit delete.
    destroyed = false;
    holder = new Tracked_Holder(fd, &destroyed);
    auto* p = new Extension_Unit_SPCA2282_Protocol(holder);
    // Unbinding hands the holder back and clears the protocol's pointer, so a second call returns
    // null. From here the caller owns the holder and must delete it.
    EXPECT_EQ(p->Remove_Bind(), holder);
    EXPECT_EQ(p->pExtUnit, nullptr);
    EXPECT_EQ(p->Remove_Bind(), nullptr);
    Delete_Extension_Unit(p);
    EXPECT_FALSE(destroyed);
    delete holder;
    EXPECT_TRUE(destroyed);
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
}

TEST_F(Chip_Test, ChipTestsLeaveTheCallersHolderAlive) {
    open_camera({{"chip", "SPCA2282"}});
    bool destroyed = false;
    // Lives on the stack, so a chip test that deleted its argument would destroy it a second time
    // at the end of the scope.
    Tracked_Holder holder(fd, &destroyed);
    holder.init();
    EXPECT_FALSE(Extension_Unit_SPCA2281_Protocol::This_Is_Me(&holder));
    EXPECT_TRUE(Extension_Unit_SPCA2282_Protocol::This_Is_Me(&holder));
    // The SPCA2650 test also accepts an SPCA2282 camera, so a match alone does not settle the
    // chip. ChipType, checked below, still says SPCA2282 after this call.
    EXPECT_TRUE(Extension_Unit_SPCA2650_Protocol::This_Is_Me(&holder));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(holder.ChipType, Chip::SPCA2282);
}

struct Rows_Case {
    const char* chip;
    uint32_t rows;  // the chip code whose profile holds the rows
};

class Passageway_Rows_Test : public Chip_Test,
                             public ::testing::WithParamInterface<zelkora_test::Family_Case<Rows_Case>> {};

TEST_P(Passageway_Rows_Test, ConstructorTakesTheChipsRows) {
    open_camera({{"chip", GetParam()->chip}});
    auto chip = chips_test::make_chip(GetParam()->chip, new_holder());
    // Each row is packed into one number so that a single comparison covers all three fields and
    // their order. For instance id 2, index 3 and Guid_index 1 give 0x20031. The packing stays
    // unambiguous while Guid_index is below 16 and Passageway_index below 4096.
    std::vector<uint32_t> have, want;
    for (const auto& row : chip->Id_List)
        have.push_back(row.id << 16 | row.Passageway_index << 4 | row.Guid_index);
    for (const auto& row : Passageway_Rows(GetParam()->rows))
        want.push_back(row.id << 16 | row.Passageway_index << 4 | row.Guid_index);
    EXPECT_EQ(have, want);
}

const Rows_Case kPassagewayRowsCases[] = {
    {"SPCA2620", Extension_Unit_Base_Class::SPCA2620}, {"SPCA2650", Extension_Unit_Base_Class::SPCA2650},
    {"SPCA2282", Extension_Unit_Base_Class::SPCA2282}, {"SPCA2281", Extension_Unit_Base_Class::SPCA2281},
    {"SPCA2085", Extension_Unit_Base_Class::SPCA2085}, {"SPCA2092", Extension_Unit_Base_Class::SPCA2085},
};

INSTANTIATE_TEST_SUITE_P(Families, Passageway_Rows_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kPassagewayRowsCases)),
                         zelkora_test::family_case_name<Rows_Case>);

}  // namespace
