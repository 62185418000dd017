// SPDX-License-Identifier: LicenseRef-zelkora
// The numbered enumerations of the interfaces, each by its numbers as listed: chips, firmware
// kinds, flash types with their names, image families, customer function ids, status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"
#include "Extension_Unit_Class/Serial_Flash.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "camera_api/Camera_Update.h"

namespace {

// One named value of an enumeration and the number the interface gives it.
struct Numbered {
    const char* name;
    // Takes enumerators by implicit conversion, and 64 bits hold both the negative status codes
    // and ids such as 0xF005 without wrapping, so one row type serves each list below.
    int64_t value;
    // Written out as a literal in each row, never computed from the header, so an enumerator that
    // shifts when another is inserted before it fails its own test.
    int64_t number;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Numbered. Without it a failing row would be printed as raw bytes.
void PrintTo(const Numbered& c, std::ostream* os) { *os << c.name << " = " << c.number; }

// One fixture serves all the lists; the instantiation prefix keeps them apart, as in
// ChipEnum/Numbered_Test.HasItsNumber/SPCA2620.
class Numbered_Test : public ::testing::TestWithParam<Numbered> {};

TEST_P(Numbered_Test, HasItsNumber) { EXPECT_EQ(GetParam().value, GetParam().number); }

// GoogleTest accepts only letters, digits and underscores here, and no name twice within one
// instantiation, so every row's name has to read like an identifier.
std::string name_of(const ::testing::TestParamInfo<Numbered>& info) { return info.param.name; }

using Chip = Extension_Unit_Base_Class::Chip_Enum;
using Fw = Extension_Unit_Base_Class::FW_Enum;

// The numbers follow the list, not the chip names: SPCA2092 is 259 and comes before SPCA2089 at
// 260. The run from 256 to 262 has no gap, and the SOC starts a range of its own at 512.
INSTANTIATE_TEST_SUITE_P(
    ChipEnum, Numbered_Test,
    ::testing::Values(Numbered{"UNKNOW", Chip::UNKNOW, 0}, Numbered{"SPCA2620", Chip::SPCA2620, 256},
                      Numbered{"SPCA2281", Chip::SPCA2281, 257}, Numbered{"SPCA2085", Chip::SPCA2085, 258},
                      Numbered{"SPCA2092", Chip::SPCA2092, 259}, Numbered{"SPCA2089", Chip::SPCA2089, 260},
                      Numbered{"SPCA2650", Chip::SPCA2650, 261}, Numbered{"SPCA2282", Chip::SPCA2282, 262},
                      Numbered{"SOC_Diviz_M5S", Chip::SOC_Diviz_M5S, 512}),
    name_of);

// The values jump from 2 to 128 and then to 256, so they cannot be left to automatic numbering.
// 256 is also the number of SPCA2620 in the chip list: a bare number does not tell which
// enumeration it belongs to.
INSTANTIATE_TEST_SUITE_P(FwEnum, Numbered_Test,
                         ::testing::Values(Numbered{"UNDefine", Fw::UNDefine, 0},
                                           Numbered{"TaiWan_ROM", Fw::TaiWan_ROM, 1},
                                           Numbered{"TaiWan_FW", Fw::TaiWan_FW, 2},
                                           Numbered{"KROV_GUID", Fw::KROV_GUID, 128},
                                           Numbered{"KROV_SOC", Fw::KROV_SOC, 256}),
                         name_of);

// These numbers double as indexes into the name table tested at the end, so they have to stay
// dense from 0 to 6.
INSTANTIATE_TEST_SUITE_P(SerialFlashType, Numbered_Test,
                         ::testing::Values(Numbered{"SF_PMC", SF_PMC, 0}, Numbered{"SF_SST", SF_SST, 1},
                                           Numbered{"SF_MX", SF_MX, 2}, Numbered{"SF_EON", SF_EON, 3},
                                           Numbered{"SF_AMIC", SF_AMIC, 4}, Numbered{"SF_MX32", SF_MX32, 5},
                                           Numbered{"SF_UNKNOW", SF_UNKNOW, 6}),
                         name_of);

// Counting starts at 100, so a zeroed value equals none of these. The same chip has another number
// here than in Chip_Enum (SPCA_2650 is 110, Chip::SPCA2650 is 261), so a cast from one to the
// other names the wrong chip.
INSTANTIATE_TEST_SUITE_P(
    IspType, Numbered_Test,
    ::testing::Values(Numbered{"SPCA_UNKNOWNIC", SPCA_UNKNOWNIC, 100},
                      Numbered{"SPCA_AllIC", SPCA_AllIC, 101}, Numbered{"SPCA_2000BC", SPCA_2000BC, 102},
                      Numbered{"SPCA_2000D", SPCA_2000D, 103}, Numbered{"SPCA_2080", SPCA_2080, 104},
                      Numbered{"SPCA_2088", SPCA_2088, 105}, Numbered{"SPCA_2082", SPCA_2082, 106},
                      Numbered{"SPCA_2085", SPCA_2085, 107}, Numbered{"SPCA_2089", SPCA_2089, 108},
                      Numbered{"SPCA_2610", SPCA_2610, 109}, Numbered{"SPCA_2650", SPCA_2650, 110},
                      Numbered{"SPCA_2720", SPCA_2720, 111}, Numbered{"SPCA_2110", SPCA_2110, 112},
                      Numbered{"SPCA_2120", SPCA_2120, 113}, Numbered{"SPCA_2282", SPCA_2282, 114}),
    name_of);

// The ids have holes, such as 0x8003 and 0xF001 to 0xF003. All have the top bit of 16 set, so they
// need an unsigned 16-bit type: in a signed one 0x8000 would become -32768.
INSTANTIATE_TEST_SUITE_P(CustomerFunctionId, Numbered_Test,
                         ::testing::Values(Numbered{"F_I2C_W_id", F_I2C_W_id, 0x8000},
                                           Numbered{"F_I2C_R_id", F_I2C_R_id, 0x8001},
                                           Numbered{"F_DEBUG_id", F_DEBUG_id, 0x8002},
                                           Numbered{"F_UART_W_id", F_UART_W_id, 0x8004},
                                           Numbered{"F_UART_R_id", F_UART_R_id, 0x8005},
                                           Numbered{"F_KROV_CUSTOMER", F_KROV_CUSTOMER, 0xF000},
                                           Numbered{"F_WEX_UART", F_WEX_UART, 0xF004},
                                           Numbered{"F_DORV_AP", F_DORV_AP, 0xF005}),
                         name_of);

// The status codes have no names in the interface; these are the library's for them.
INSTANTIATE_TEST_SUITE_P(
    StatusCode, Numbered_Test,
    ::testing::Values(Numbered{"Success", ZK_OK, 0}, Numbered{"Transfer", ZK_ERR_TRANSFER, -1},
                      Numbered{"Image", ZK_ERR_IMAGE, -2}, Numbered{"FlashTransfer", ZK_ERR_FLASH_IO, -3},
                      Numbered{"FlashType", ZK_ERR_FLASH_TYPE, -4},
                      Numbered{"RefusedImage", ZK_ERR_REFUSED_IMAGE, -5},
                      Numbered{"NotFound", ZK_ERR_NOT_FOUND, -6},
                      Numbered{"Unsupported", ZK_ERR_UNSUPPORTED, -7}, Numbered{"State", ZK_ERR_STATE, -8}),
    name_of);

// The type names, indexed by the type's number, each in 256 zero-padded bytes.
TEST(Serial_Flash_Type_Names, AreIndexedByTheTypeNumber) {
    // The position is the type's number, so the order must match the SerialFlashType list above.
    const char* const names[] = {"SF_PMC", "SF_SST", "SF_MX", "SF_EON", "SF_AMIC", "SF_MX32", "SF_UNKNOW"};
    // The bound is the length of names; a new type needs an entry there and a higher bound here.
    for (uint32_t number = 0; number < 7; ++number) {
        EXPECT_STREQ(Serial_Flash_Type_Name[number], names[number]) << number;
        // The lookup function has to give the same text as direct indexing of the table.
        EXPECT_STREQ(Put_Serial_Flash_Type_Name(number), names[number]) << number;
        // Starts at the terminator, not after it: for SF_MX, bytes 5 to 255 must all be 0. The
        // string comparison stops at the first zero and would not notice leftover bytes behind it.
        for (size_t i = strlen(names[number]); i < 256; ++i) EXPECT_EQ(Serial_Flash_Type_Name[number][i], 0);
    }
}

}  // namespace
