// SPDX-License-Identifier: LicenseRef-zelkora
// The constant command sets and the type names.
#include <gtest/gtest.h>

#include <cstring>

#include "Extension_Unit_Class/Serial_Flash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the constant serial flash command sets byte by byte and the table of type names that goes
// with them. A case pairs a set with the bytes expected in memory, so a changed value, a reordered
// field or a change of the structure's size fails the test. The last byte of each set runs from
// 0x00 to 0x06, in the same order as the names checked further down.
struct Set_Case {
    const char* name;
    const Serial_Flash_Command* set;
    Bytes bytes;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the raw bytes of the case.
void PrintTo(const Set_Case& c, std::ostream* os) { *os << c.name; }

class Command_Set_Test : public ::testing::TestWithParam<Set_Case> {};

TEST_P(Command_Set_Test, HoldsItsBytesInFieldOrder) {
    // Reading the structure as raw bytes works because each expected list has 14 entries, one per
    // byte, with no room for padding.
    const auto* p = reinterpret_cast<const uint8_t*>(GetParam().set);
    EXPECT_EQ(Bytes(p, p + sizeof(Serial_Flash_Command)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Command_Set_Test,
    ::testing::Values(
        Set_Case{"PMC",
                 &SF_PMC_CMD,
                 {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x00}},
        Set_Case{"SST",
                 &SF_SST_CMD,
                 {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01, 0x01}},
        Set_Case{"MX",
                 &SF_MX_CMD,
                 {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x02}},
        Set_Case{"EON",
                 &SF_EON_CMD,
                 {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x03}},
        Set_Case{"AMIC",
                 &SF_AMIC_CMD,
                 {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x04}},
        Set_Case{"MX32",
                 &SF_MX32_CMD,
                 {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x05}},
        Set_Case{"UNKNOW",
                 &SF_UNKNOW_CMD,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x06}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Serial_Flash_Type_Name, NamesEachTypeInZeroPaddedEntries) {
    const char* names[] = {"SF_PMC", "SF_SST", "SF_MX", "SF_EON", "SF_AMIC", "SF_MX32", "SF_UNKNOW"};
    for (uint32_t t = 0; t < 7; ++t) {
        EXPECT_STREQ(Put_Serial_Flash_Type_Name(t), names[t]);
        // This compares addresses, not text: the function must return the table's own row and not
        // a copy.
        EXPECT_EQ(Put_Serial_Flash_Type_Name(t), Serial_Flash_Type_Name[t]);
        // Starts at the terminator and runs to the end of the 256-byte row. For SF_PMC, bytes 6 to
        // 255 must be zero.
        for (size_t i = strlen(names[t]); i < 256; ++i)
            ASSERT_EQ(Serial_Flash_Type_Name[t][i], 0) << t << " " << i;
    }
}

TEST(Serial_Flash_Type_Name, ValuePastTheTableIsUnknown) {
    // Valid types are 0 to 6, so 7 is the first value past the table. The largest 32-bit value
    // gets the same fallback name.
    EXPECT_STREQ(Put_Serial_Flash_Type_Name(7), "SF_UNKNOW");
    EXPECT_STREQ(Put_Serial_Flash_Type_Name(0xFFFFFFFF), "SF_UNKNOW");
}

}  // namespace
