// SPDX-License-Identifier: LicenseRef-zelkora
// The debug reports: the item list, one exchange per item with its waits, the report text with
// its decoded values, its bound of 4095 characters and the log lines.
#include <cerrno>
#include <cstring>

#include "Passageway_Fixture.h"

namespace {

using passageways_test::kMs;
using passageways_test::Log_Capture;
using passageways_test::Packet;
using passageways_test::Passageway_Test;
using zelkora_test::fail;

// The items cover the odd cases: one without a "size", one whose size of 20 exceeds the eleven
// values an item can hold, one with no values, and one whose value 0xFFFFFFFB is -5 when read as
// signed.
const nlohmann::json kItems = nlohmann::json::array({
    {{"code", 3}, {"text", "temperature"}, {"val", {25, 26}}},
    {{"code", 7}, {"text", "frames"}, {"size", 20}, {"val", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 123456789}}},
    {{"code", 9}, {"text", "idle"}, {"size", 0}, {"val", nlohmann::json::array()}},
    {{"code", 200}, {"text", "offset"}, {"val", {0xFFFFFFFBu}}},
});

// Values are printed as signed decimals padded with zeros to eight characters. The sign counts
// towards the width, giving -0000005, while the nine digits of 123456789 are printed in full. The
// item of size 20 ends after its eleven values.
const char kReport[] =
    "Output:temperature\t00000025\t00000026\r\n"
    "Output:frames\t00000001\t00000002\t00000003\t00000004\t00000005\t00000006\t00000007\t00000008"
    "\t00000009\t00000010\t123456789\r\n"
    "Output:idle\r\n"
    "Output:offset\t-0000005\r\n";

class Debug_Report_Test : public Passageway_Test {
protected:
    // The packet's 0x5A filler must not show up in the transfers, which carry zeros or item codes
    // instead. The returned text lives in a buffer of the library: do not free it, and compare it
    // before asking for the next report.
    const char* report() {
        Packet unused(64, 0x5A);
        return static_cast<const char*>(run(F_DEBUG_id, unused));
    }
};

TEST_F(Debug_Report_Test, ReportsEveryItemWithItsValues) {
    open_camera("SPCA2650", {{"debug_items", kItems}});
    const char* text = report();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kReport);
}

// The list takes one set and one get, then each of the four items takes another pair, ten
// transfers in all. The codes are asked in the order in which the list gave them.
TEST_F(Debug_Report_Test, AsksTheListThenEachItemWithThirtyMillisecondWaits) {
    open_camera("SPCA2650", {{"debug_items", kItems}});
    report();
    auto q = xu();
    ASSERT_EQ(q.size(), 2u + 2 * 4);
    EXPECT_EQ(q[0].query, UVC_SET_CUR);
    EXPECT_EQ(q[0].data, Packet(64, 0));
    EXPECT_EQ(q[1].query, UVC_GET_CUR);
    // The first zero after the codes ends the list, so 0 cannot serve as an item code.
    EXPECT_EQ(q[1].data, passageways_test::packet({3, 7, 9, 200}));
    const uint8_t codes[] = {3, 7, 9, 200};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(q[2 + 2 * i].query, UVC_SET_CUR);
        // An item is asked for by a packet filled with its code in all 64 bytes, not just in the
        // first one.
        EXPECT_EQ(q[2 + 2 * i].data, Packet(64, codes[i])) << i;
        EXPECT_EQ(q[3 + 2 * i].query, UVC_GET_CUR);
    }
    for (const auto& e : q) {
        EXPECT_EQ(e.unit, 3);
        EXPECT_EQ(e.selector, 5);
        EXPECT_EQ(e.size, 64);
    }
    // The 1 ms entries go with the transfers. For the list both 30 ms waits lie between the set
    // and the get, and none follows the get; for an item one wait follows each of its two
    // transfers. That makes 4 + 4 * 4 = 20 entries.
    std::vector<uint64_t> pauses = {1 * kMs, 30 * kMs, 30 * kMs, 1 * kMs};
    for (int i = 0; i < 4; ++i) pauses.insert(pauses.end(), {1 * kMs, 30 * kMs, 1 * kMs, 30 * kMs});
    EXPECT_EQ(world().log().pauses(), pauses);
}

TEST_F(Debug_Report_Test, LogsEachItem) {
    open_camera("SPCA2281", {{"debug_items", nlohmann::json::array({kItems[0], kItems[3]})}});
    // Created after the camera is open, so the captured text holds just the lines of the report.
    Log_Capture log;
    report();
    // The log shows the size but just the first value, as unsigned hex and then as signed decimal:
    // item 3 has the values 25 and 26, and 26 does not appear.
    EXPECT_EQ(log.text(),
              "Log indexf: 3\r\nLog output: temperature\r\nSize: 2\r\nVal: 0x00000019 25 \r\n"
              "Log indexf: 200\r\nLog output: offset\r\nSize: 1\r\nVal: 0xfffffffb -5 \r\n");
}

// A camera without items is no failure: the report is an empty string, not null, and no item is
// asked for.
TEST_F(Debug_Report_Test, EmptyFirstAnswerGivesAnEmptyReportAfterTwoTransfers) {
    open_camera("SPCA2620");
    const char* text = report();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(xu().size(), 2u);
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs, 30 * kMs, 30 * kMs, 1 * kMs}));
}

TEST_F(Debug_Report_Test, SixteenCharacterTextRunsOnUntilTheFirstZero) {
    // Text without its own zero: the size that follows (big-endian, high byte 0) ends it.
    nlohmann::json item = {{"code", 1}, {"text", "ABCDEFGHIJKLMNOP"}, {"val", {7}}};
    open_camera("SPCA2085", {{"debug_items", nlohmann::json::array({item})}});
    EXPECT_STREQ(report(), "Output:ABCDEFGHIJKLMNOP\t00000007\r\n");
}

TEST_F(Debug_Report_Test, ReportOfSixtyFourFullItemsIsCutAt4095Characters) {
    nlohmann::json items = nlohmann::json::array();
    std::string full;
    // Codes start at 1 because a zero would end the list.
    for (int code = 1; code <= 64; ++code) {
        std::string name = "item-" + std::to_string(1000000000 + code);  // 15 characters
        // Eleven values of eight digits need no padding, so an item's line is 7 + 15 + 11 * 9 + 2
        // = 123 characters long and all 64 items would need 7872.
        items.push_back({{"code", code}, {"text", name}, {"val", std::vector<uint32_t>(11, 99999999)}});
        full += "Output:" + name;
        for (int i = 0; i < 11; ++i) full += "\t99999999";
        full += "\r\n";
    }
    ASSERT_GT(full.size(), 4095u);
    open_camera("SPCA2650", {{"debug_items", items}});
    const char* text = report();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 4095u);
    // The cut is made by characters, not by lines: 33 whole items take 4059 of them, and the
    // remaining 36 end inside the second value of item 34.
    EXPECT_EQ(std::string(text), full.substr(0, 4095));
    EXPECT_EQ(xu().size(), 2u + 2 * 64);  // every item is still asked
}

TEST_F(Debug_Report_Test, NextReportReplacesTheLastInTheSameBuffer) {
    open_camera("SPCA2650", {{"debug_items", nlohmann::json::array({kItems[0]})}});
    const char* first = report();
    ASSERT_STREQ(first, "Output:temperature\t00000025\t00000026\r\n");
    const char* second = report();
    EXPECT_EQ(second, first);
    fail(EPIPE, 3, 5, UVC_GET_CUR);  // the list is lost: no report, and the last one is gone
    EXPECT_EQ(report(), nullptr);
    EXPECT_STREQ(first, "");
}

// A camera that does not answer is not one with nothing to report: each lost or refused exchange
// ends the report with null, and nothing more is asked.
struct Lost_Exchange {
    const char* name;
    uint8_t query;
    int skip;         // matching requests that still go through
    size_t requests;  // sent in all, the failed one included
};

class Lost_Exchange_Test : public Debug_Report_Test, public ::testing::WithParamInterface<Lost_Exchange> {};

TEST_P(Lost_Exchange_Test, EndsTheReportWithNull) {
    open_camera("SPCA2650", {{"debug_items", nlohmann::json::array({kItems[0], kItems[1]})}});
    fail(EIO, 3, 5, GetParam().query, 1, GetParam().skip);
    EXPECT_EQ(report(), nullptr);
    EXPECT_EQ(xu().size(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, Lost_Exchange_Test,
                         ::testing::Values(Lost_Exchange{"ListRequest", UVC_SET_CUR, 0, 1},
                                           Lost_Exchange{"ListAnswer", UVC_GET_CUR, 0, 2},
                                           Lost_Exchange{"FirstItemRequest", UVC_SET_CUR, 1, 3},
                                           Lost_Exchange{"FirstItemAnswer", UVC_GET_CUR, 1, 4},
                                           Lost_Exchange{"SecondItemAnswer", UVC_GET_CUR, 2, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// With 64 codes the packet is full and has no closing zero, so the walk over the list has to stop
// at the packet's end by itself.
TEST_F(Debug_Report_Test, ListOfSixtyFourCodesEndsWithoutAZero) {
    nlohmann::json items = nlohmann::json::array();
    for (int code = 1; code <= 64; ++code) items.push_back({{"code", code}, {"text", "x"}});
    open_camera("SPCA2650", {{"debug_items", items}});
    std::string text = report();
    EXPECT_EQ(xu().size(), 2u + 2 * 64);
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += "Output:x\r\n";
    EXPECT_EQ(text, expected);
}

// The older report: 20 ms waits, set-wait-get-wait for the list, items without values.
class Short_Debug_Test : public Passageway_Test {
protected:
    // Calls the older function directly, past the dispatch by id and without a packet. `index` is
    // the control's selector; the tests pass 5, on which the SPCA2650 takes its debug requests.
    const char* short_report(uint8_t index) {
        return static_cast<const char*>(KROV_DEBUG(&chip->pExtUnit->EXT_UNIT1, index, nullptr, 0));
    }
};

TEST_F(Short_Debug_Test, ReportsItemTextsOnly) {
    open_camera("SPCA2650", {{"debug_items", kItems}});
    Log_Capture log;
    EXPECT_STREQ(short_report(5), "Output:temperature\r\nOutput:frames\r\nOutput:idle\r\nOutput:offset\r\n");
    EXPECT_EQ(log.text().find("Size:"), std::string::npos);
    EXPECT_NE(log.text().find("Log indexf: 7\r\nLog output: frames\r\n"), std::string::npos);
}

TEST_F(Short_Debug_Test, WaitsTwentyMillisecondsAfterEveryTransfer) {
    open_camera("SPCA2650", {{"debug_items", nlohmann::json::array({kItems[0], kItems[1]})}});
    short_report(5);
    std::vector<uint64_t> pauses;
    // Three rounds, one for the list and one for each of the two items. Unlike in the longer
    // report, the list is waited for in the same way as an item.
    for (int i = 0; i < 3; ++i) pauses.insert(pauses.end(), {1 * kMs, 20 * kMs, 1 * kMs, 20 * kMs});
    EXPECT_EQ(world().log().pauses(), pauses);
    auto q = xu();
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(q[0].data, Packet(64, 0));
    EXPECT_EQ(q[2].data, Packet(64, 3));
    EXPECT_EQ(q[4].data, Packet(64, 7));
}

TEST_F(Short_Debug_Test, KeepsItsOwnReport) {
    open_camera("SPCA2650", {{"debug_items", nlohmann::json::array({kItems[2]})}});
    Packet unused(64, 0);
    const char* long_text = static_cast<const char*>(run(F_DEBUG_id, unused));
    const char* short_text = short_report(5);
    // The two reports must not share a buffer. The texts are compared after both calls, so a
    // shared one would be noticed.
    EXPECT_NE(long_text, short_text);
    EXPECT_STREQ(long_text, "Output:idle\r\n");
    EXPECT_STREQ(short_text, "Output:idle\r\n");
}

// The camera sends its numbers with the high byte first. The bytes are copied in as they would
// arrive, and DataCode turns them in place: 00 00 00 14 becomes 20, while the text stays as it is.
TEST(Data_Code_Test, SwapsSizeAndAllElevenValues) {
    Debug_Struct d;
    memset(&d, 0, sizeof d);
    memcpy(d.str, "keep", 5);
    const uint8_t size[4] = {0x00, 0x00, 0x00, 0x14};
    memcpy(&d.size, size, 4);
    for (uint32_t i = 0; i < 11; ++i) {
        // The last byte differs per value, so an element that is skipped or swapped with another
        // shows up.
        const uint8_t v[4] = {0x01, 0x02, 0x03, static_cast<uint8_t>(i)};
        memcpy(&d.val[i], v, 4);
    }
    DataCode(&d);
    EXPECT_EQ(d.size, 20u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(d.val[i], 0x01020300u + i) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(d.str), "keep");
}

}  // namespace
