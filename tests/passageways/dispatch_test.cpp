// SPDX-License-Identifier: LicenseRef-zelkora
// Dispatch of the customer functions: which functions each chip offers, on which control and
// unit they reach the camera, and the ids, rows and channels that send nothing.
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "Passageway_Fixture.h"

namespace {

using passageways_test::Packet;
using passageways_test::Passageway_Test;

// The columns of the function table.
const char* const kColumns[] = {"SPCA2620", "SPCA2650", "SPCA2282", "SPCA2281", "SPCA2085", "SPCA2092"};

// Where a function reaches the camera: control selector and unit; {0, 0} = not offered.
struct Place {
    int selector;
    int unit;
};
constexpr Place kNot{0, 0};
// Kept apart from kNot, so that a family added to the list without a column fails its tests
// instead of passing as "not offered".
constexpr Place kNoColumn{-1, -1};  // a family of the list without a column in the table

struct Function_Row {
    E_Customer_Fun_id id;
    const char* name;
    // Matched to kColumns by position, so a new chip needs its entry at the same place in both.
    Place at[std::size(kColumns)];
};

//                                          SPCA2620  SPCA2650  SPCA2282  SPCA2281  SPCA2085  SPCA2092
const Function_Row kFunctions[] = {
    {F_I2C_W_id, "I2cWrite", {{3, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 3}, {1, 3}}},
    {F_I2C_R_id, "I2cRead", {{3, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 3}, {1, 3}}},
    {F_DEBUG_id, "Debug", {{3, 3}, {5, 3}, {5, 3}, {1, 4}, {3, 3}, {3, 3}}},
    {F_UART_W_id, "UartWrite", {{1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 3}, {1, 3}}},
    {F_UART_R_id, "UartRead", {{1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 3}, {1, 3}}},
    {F_WEX_UART, "WexUart", {{2, 3}, {2, 3}, {2, 3}, {2, 4}, {2, 3}, {2, 3}}},
    {F_DORV_AP, "DorvAp", {{3, 3}, {5, 3}, {5, 3}, {1, 4}, {3, 3}, {3, 3}}},
    {F_KROV_CUSTOMER, "KrovCustomer", {kNot, {28, 4}, {28, 4}, {28, 4}, kNot, kNot}},
};

struct Dispatch_Case {
    std::string chip;
    E_Customer_Fun_id id;
    Place at;
    std::string name;
};

void PrintTo(const Dispatch_Case& c, std::ostream* os) { *os << c.name; }

// Every function on every family of the list.
std::vector<Dispatch_Case> dispatch_cases() {
    std::vector<Dispatch_Case> cases;
    for (const char* chip : zelkora_test::kChipFamilies) {
        // The name is wrapped in a std::string to compare characters; two plain pointers would be
        // compared by address.
        const auto column = std::find(std::begin(kColumns), std::end(kColumns), std::string(chip));
        for (const auto& f : kFunctions) {
            // The distance from the start of kColumns is the index into `at`. A family that was
            // not found still gets its cases, so the gap is reported by the test instead of being
            // passed over.
            const Place at = column == std::end(kColumns) ? kNoColumn : f.at[column - std::begin(kColumns)];
            cases.push_back({chip, f.id, at, std::string(chip) + "_" + f.name});
        }
    }
    return cases;
}

class Dispatch_Test : public Passageway_Test, public ::testing::WithParamInterface<Dispatch_Case> {};

TEST_P(Dispatch_Test, ReachesTheChipsControlOrSendsNothing) {
    const Dispatch_Case& c = GetParam();
    // Checked before a camera is opened, because the place of such a case means nothing.
    ASSERT_NE(c.at.unit, kNoColumn.unit) << c.chip << " is in the families' list but has no column here";
    open_camera(c.chip);
    Packet data = passageways_test::packet({0x07, 0x01, 0x55});
    void* result = run(c.id, data);
    auto q = xu();
    if (c.at.unit == 0) {
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(q.empty());
        return;
    }
    // Guards the call of front() below, which is undefined on an empty list.
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.front().query, UVC_SET_CUR);  // every function starts by sending
    for (const auto& e : q) {
        EXPECT_EQ(e.unit, c.at.unit);
        EXPECT_EQ(e.selector, c.at.selector);
        EXPECT_EQ(e.size, 64);
        EXPECT_EQ(e.error, 0) << "the camera has a 64-byte control there";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Dispatch_Test, ::testing::ValuesIn(dispatch_cases()),
                         [](const auto& info) { return info.param.name; });

class Unknown_Id_Test : public Passageway_Test,
                        public ::testing::WithParamInterface<std::tuple<const char*, uint16_t>> {};

TEST_P(Unknown_Id_Test, ReturnsNullAndSendsNothing) {
    open_camera(std::get<0>(GetParam()));
    // The filler shows that an unknown id leaves the caller's packet unchanged.
    Packet data(64, 0x11);
    EXPECT_EQ(run(std::get<1>(GetParam()), data), nullptr);
    EXPECT_TRUE(xu().empty());
    EXPECT_EQ(data, Packet(64, 0x11));
}

// Apart from the two extremes, the ids lie right beside offered ones: 0x8003 in the gap between
// 0x8002 and 0x8004, 0x8006 after 0x8005, 0xF001 after 0xF000 and 0xF006 after 0xF005. A lookup by
// range instead of by exact id would fail here.
INSTANTIATE_TEST_SUITE_P(Families, Unknown_Id_Test,
                         ::testing::Combine(::testing::ValuesIn(zelkora_test::kChipFamilies),
                                            ::testing::Values(0x0000, 0x8003, 0x8006, 0xF001, 0xF006,
                                                              0xFFFF)),
                         [](const auto& info) {
                             char id[8];
                             snprintf(id, sizeof id, "%04X", std::get<1>(info.param));
                             return std::string(std::get<0>(info.param)) + "_" + id;
                         });

// Keeps the order of the rows, which the comparison of whole lists relies on.
std::vector<uint32_t> ids_of(const std::list<KROV_Customer_Passageway>& rows) {
    std::vector<uint32_t> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
}

TEST_F(Passageway_Test, Spca2282ListsTheCustomerPacketBeforeTheCommandChannel) {
    open_camera("SPCA2282");
    EXPECT_EQ(ids_of(chip->Id_List),
              (std::vector<uint32_t>{F_I2C_W_id, F_I2C_R_id, F_DEBUG_id, F_UART_W_id, F_UART_R_id, F_WEX_UART,
                                     F_KROV_CUSTOMER, F_DORV_AP}));
    EXPECT_EQ(ids_of(Passageway_Rows(Extension_Unit_Base_Class::SPCA2650)),
              (std::vector<uint32_t>{F_I2C_W_id, F_I2C_R_id, F_DEBUG_id, F_UART_W_id, F_UART_R_id, F_WEX_UART,
                                     F_DORV_AP, F_KROV_CUSTOMER}));
}

TEST_F(Passageway_Test, NoChipListsAnIdTwiceAndEveryRowHasItsHandler) {
    const uint32_t families[] = {Extension_Unit_Base_Class::SPCA2620, Extension_Unit_Base_Class::SPCA2650,
                                 Extension_Unit_Base_Class::SPCA2282, Extension_Unit_Base_Class::SPCA2281,
                                 Extension_Unit_Base_Class::SPCA2085};
    for (auto family : families) {
        auto rows = Passageway_Rows(family);
        auto ids = ids_of(rows);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        for (const auto& row : rows) {
            EXPECT_NE(row.TarFun, nullptr) << row.id;
            EXPECT_LT(row.Passageway_index, 256u);
        }
    }
}

// Rows built by hand: a holder on the camera's node, no chip protocol.
class Row_Test : public Passageway_Test {
protected:
    void SetUp() override {
        Passageway_Test::SetUp();
        open_camera("SPCA2650");
        // A second holder on the same descriptor, independent of the one that belongs to `chip`.
        holder = std::make_unique<Extension_Unit_Base_Class>(fd);
        holder->init();
        // Cleared again after init(), so the tests start counting from an empty log.
        world().log().clear();
    }
    void TearDown() override {
        // The holder uses `fd`, which the base class closes, so it has to go first.
        holder.reset();
        Passageway_Test::TearDown();
    }
    std::unique_ptr<Extension_Unit_Base_Class> holder;
    Packet data = passageways_test::text_packet("ping");
};

// The id is found, but with no function to call the lookup ends as if it were unknown.
TEST_F(Row_Test, RowWithoutHandlerIsInert) {
    std::list<KROV_Customer_Passageway> rows{{F_UART_R_id, 1, 2, nullptr}};
    EXPECT_EQ(KROV_Customer_Passageway::Find_Exe(rows, F_UART_R_id, holder.get(), data.data(), 64), nullptr);
    EXPECT_TRUE(xu().empty());
}

TEST_F(Row_Test, UnexpectedChannelSendsNothing) {
    for (uint32_t guid : {0u, 1u, 4u, 0xFFFFFFFFu}) {
        std::list<KROV_Customer_Passageway> rows{{F_I2C_W_id, 1, guid, I2C_W}};
        EXPECT_EQ(KROV_Customer_Passageway::Find_Exe(rows, F_I2C_W_id, holder.get(), data.data(), 64),
                  nullptr)
            << guid;
    }
    EXPECT_TRUE(xu().empty());
}

TEST_F(Row_Test, FirstRowWithTheIdWinsAndItsChannelDecidesTheUnit) {
    std::list<KROV_Customer_Passageway> rows{
        {F_I2C_R_id, 9, 2, I2C_W}, {F_I2C_W_id, 28, 3, I2C_W}, {F_I2C_W_id, 1, 2, I2C_W}};
    EXPECT_EQ(KROV_Customer_Passageway::Find_Exe(rows, F_I2C_W_id, holder.get(), data.data(), 64), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].unit, 4);
    EXPECT_EQ(q[0].selector, 28);
    EXPECT_EQ(q[0].data, data);
}

TEST_F(Row_Test, SelectorTravelsAsOneByte) {
    // 0x105 is 261; its low byte 5 is what arrives as the selector.
    std::list<KROV_Customer_Passageway> rows{{F_I2C_W_id, 0x105, 2, I2C_W}};
    KROV_Customer_Passageway::Find_Exe(rows, F_I2C_W_id, holder.get(), data.data(), 64);
    auto q = xu();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].unit, 3);
    EXPECT_EQ(q[0].selector, 5);
}

TEST_F(Passageway_Test, ProtocolWhoseHolderWasHandedBackSendsNothing) {
    open_camera("SPCA2650");
    // Remove_Bind hands the holder to the caller, who now has to delete it. The protocol lives on
    // without one, and its functions must return null instead of using it.
    std::unique_ptr<Extension_Unit_Base_Class> holder(chip->Remove_Bind());
    Packet data = passageways_test::text_packet("ping");
    EXPECT_EQ(run(F_I2C_W_id, data), nullptr);
    EXPECT_TRUE(xu().empty());
}

TEST_F(Passageway_Test, DispatchReturnsTheHandlersResult) {
    open_camera("SPCA2650");
    Packet data = passageways_test::packet({0x49, 0x50 << 1, 0x00, 1, 0x42});
    EXPECT_EQ(run(F_I2C_W_id, data), done());
    EXPECT_EQ(run(F_UART_R_id, data), done());
    char* report = static_cast<char*>(run(F_DEBUG_id, data));
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "");
}

// The register controls keep their place; the passageways beside them are 64 bytes long, so
// a register request sent to a passageway is refused by the driver instead of reaching it.
struct Place_Case {
    const char* chip;
    int unit;
    int selector;
    int length;
};

class Control_Place_Test : public Passageway_Test, public ::testing::WithParamInterface<Place_Case> {};

TEST_P(Control_Place_Test, LengthOfTheControl) {
    const Place_Case& c = GetParam();
    open_camera(c.chip);
    ExtUnit channel;
    channel.set_V4L2(fd, static_cast<uint16_t>(c.unit));
    Windows_UVC_xu_control length =
        zelkora::xu_get_len(static_cast<uint16_t>(c.selector), static_cast<uint16_t>(c.unit), 0);
    uint16_t answer = 0;
    length.p_data = reinterpret_cast<uint8_t*>(&answer);
    ASSERT_EQ(channel.EXT_UNIT_IO(&length), 0);
    EXPECT_EQ(answer, c.length);
    uint8_t address[2] = {0xFF, 0x20};
    int32_t status = channel.put_Property(static_cast<uint32_t>(c.selector), 2, address);
    EXPECT_EQ(status == 0, c.length == 2);
    if (c.length != 2) {
        EXPECT_EQ(xu().back().error, ENOBUFS);
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, Control_Place_Test,
                         ::testing::Values(Place_Case{"SPCA2650", 3, 2, 64}, Place_Case{"SPCA2650", 3, 5, 64},
                                           Place_Case{"SPCA2650", 4, 2, 2}, Place_Case{"SPCA2620", 3, 3, 64},
                                           Place_Case{"SPCA2281", 3, 2, 2}, Place_Case{"SPCA2281", 4, 1, 64},
                                           Place_Case{"SPCA2085", 3, 3, 64},
                                           Place_Case{"SPCA2282", 4, 28, 64}),
                         [](const auto& info) {
                             return std::string(info.param.chip) + "_Unit" + std::to_string(info.param.unit) +
                                    "_Selector" + std::to_string(info.param.selector);
                         });

}  // namespace
