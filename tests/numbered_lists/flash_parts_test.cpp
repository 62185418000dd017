// SPDX-License-Identifier: LicenseRef-zelkora
// The serial-flash part numbers: every part by its number in the list, and the number a
// camera's flash answers with through Read_Flash_type() for each line of the part decisions.
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "Extension_Unit_Class/Serial_Flash.h"

namespace {

struct Numbered_Part {
    Serial_Flash_Part part;
    // Equals the row's position in kParts, which lets the index that GoogleTest puts in a test
    // name be read as the part number.
    uint32_t number;
};

// Prints the number alone, as an enumerator carries no text at run time; the number leads straight
// to the row.
void PrintTo(const Numbered_Part& c, std::ostream* os) { *os << c.number; }

// The list, number by number.
const Numbered_Part kParts[] = {
    {SF_UNDEFINED, 0},     {SF_MX25L512, 1},      {SF_GD25Q512, 2},       {SF_FM25F005, 3},
    {SF_FM25F01, 4},       {SF_MD25D512, 5},      {SF_MD25D10, 6},        {SF_MX25L1006E, 7},
    {SF_GT25F512, 8},      {SF_PM25LQ512, 9},     {SF_W25X05CL, 10},      {SF_MK25D40, 11},
    {SF_ZB25D16, 12},      {SF_MK25D16, 13},      {SF_GD25D10B, 14},      {SF_BY25Q512, 15},
    {SF_GD25D05, 16},      {SF_IS25LQ040B, 17},   {SF_IS25LQ512, 18},     {SF_MX25V1006F, 19},
    {SF_W25X10CL, 20},     {SF_MK25D80, 21},      {SF_MK25D40BT, 22},     {SF_T25S80XZ, 23},
    {SF_P25Q40H, 24},      {SF_T25S80PW, 25},     {SF_P25Q05H, 26},       {SF_P25Q10H, 27},
    {SF_MX25L4006E, 28},   {SF_PM25WQ080, 29},    {SF_PM25LQ080, 30},     {SF_GD25LQ128, 31},
    {SF_GD25LQ80, 32},     {SF_W25Q80BW, 33},     {SF_GD25Q16C, 34},      {SF_GD25Q20C, 35},
    {SF_LE25U20AMB, 36},   {SF_BG25Q40A, 37},     {SF_GD25Q40C, 38},      {SF_BH25D40A, 39},
    {SF_GD25D20C, 40},     {SF_MX25L2006E, 41},   {SF_MX25V2033FM1L, 42}, {SF_P25Q21H, 43},
    {SF_FM25W04, 44},      {SF_FM25Q04, 45},      {SF_FM25W02, 46},       {SF_MX25V2035F, 47},
    {SF_W25X40CLSNIG, 48}, {SF_W25X20CLSNIG, 49}, {SF_MX25U3235F, 50},    {SF_XT25F01, 51},
    {SF_XT25F01C_D, 52},   {SF_BH25D05, 53},      {SF_BH25D10B, 54},      {SF_MX25V8035F, 55},
    {SF_MX25L6406E, 56},   {SF_FH25V08, 57},      {SF_P25Q80H, 58},       {SF_GD25Q80CTIG, 59},
    {SF_EN25Q80C, 60},     {SF_MX25V4035F, 61},   {SF_MX25L5121E, 62},    {SF_MX25L1021E, 63},
    {SF_KH25L5121E, 64},   {SF_KH25L1021E, 65},   {SF_SST25VF512, 66},    {SF_PM25LD512, 67},
    {SF_PM25LD256, 68},    {SF_PM25LV512, 69},    {SF_AT25F512B, 70},     {SF_AT25SF041, 71},
    {SF_EN25F05, 72},      {SF_EN25F40, 73},      {SF_EN25F10A, 74},      {SF_EN25F20A, 75},
    {SF_EN25Q40A, 76},     {SF_AMICA25LS512, 77},
};

class Part_Number_Test : public ::testing::TestWithParam<Numbered_Part> {};

TEST_P(Part_Number_Test, HasItsNumberInTheList) {
    // The cast gives both sides the same unsigned type, so the comparison does not mix the
    // enumeration with an integer.
    EXPECT_EQ(static_cast<uint32_t>(GetParam().part), GetParam().number);
}

// No name function is given, so tests are named by row index. Since row i holds number i, the test
// ending in /38 is the one for SF_GD25Q40C; a row put out of order would break that reading.
INSTANTIATE_TEST_SUITE_P(List, Part_Number_Test, ::testing::ValuesIn(kParts));

// The test per row cannot notice a row that was dropped, so the count is held here: numbers 0 to
// 77 make 78. It counts the rows of this table, so a part added to the enumeration needs a row and
// a new count.
TEST(Part_Number_List, HasSeventyEightParts) { EXPECT_EQ(std::size(kParts), 78u); }

// What Read_Flash_type() answers, line by line of the two decisions: the flash of the camera
// named (its answers to 0x9F, 0x90, 0xAB), or the bytes its serial-flash port delivers.
struct Decision_Case {
    // Becomes the test's name, so it is limited to letters, digits and underscores and must be
    // unique in the table.
    const char* name;
    const char* chip;
    // Holds only what differs in the flash; the test body adds the chip.
    nlohmann::json camera;
    // A number from the kParts list, where 0 is SF_UNDEFINED, the answer when no line of the
    // decision matches.
    int32_t number;
};

void PrintTo(const Decision_Case& c, std::ostream* os) { *os << c.name; }

// The inner braces make a key and value pair, the outer ones the object around it. The part name
// selects which answers the virtual flash gives.
nlohmann::json flash(const char* part) { return {{"flash", part}}; }
// SPCA2650 rows pass three bytes and SPCA2281 rows six.
nlohmann::json port(std::vector<int> bytes) { return {{"port_id_bytes", bytes}}; }

// Several port rows come in pairs that differ in one byte, to pin where a decision turns. With
// 0xC8 in the middle, a first byte of 0x10 gives 2, 0x13 gives 38 and 0x11 gives 0. With 0x9D in
// the middle, the last of the six bytes decides: 0x10 gives 18 and 0x13 gives 17; "Fifth" in those
// names counts from zero. The value 0xA1 gives 45 when it leads 0x40 0x13, but 4 when it stands in
// the middle.
const Decision_Case kDecisions[] = {
    // Answers to the three commands (SPCA2620, SPCA2085).
    {"Answer1F8401", "SPCA2620", flash("AT25SF041"), 71},
    {"AnswerC22010", "SPCA2620", flash("MX25L512"), 1},
    {"Answer9D4010", "SPCA2620", flash("PM25LQ512"), 9},
    {"AnswerC84010", "SPCA2085", flash("GD25D05"), 16},
    {"AnswerA13111", "SPCA2085", flash("FM25F01"), 4},
    {"Answer1C3013", "SPCA2620", flash("EN25Q40A"), 76},
    {"Answer9D4013", "SPCA2620", flash("IS25LQ040B"), 17},
    {"AnswerA14013", "SPCA2085", flash("FM25Q04"), 45},
    {"AnswerC84013", "SPCA2620", flash("GD25Q40C"), 38},
    {"Answer7F9D20", "SPCA2620", flash("PM25LD512"), 67},
    {"Answer90BF48BF", "SPCA2085", flash("SST25VF512"), 66},
    {"Answer90EF12EF", "SPCA2620", flash("W25X40CLSNIG"), 48},
    {"AnswerAB9D7B7F", "SPCA2620", flash("PM25LV512"), 69},
    {"NoAnswer", "SPCA2620", flash("UNLISTED"), 0},
    // Port bytes (SPCA2650, SPCA2281), step by step.
    {"PortA14013", "SPCA2650", port({0xA1, 0x40, 0x13}), 45},
    {"PortA14010", "SPCA2650", port({0xA1, 0x40, 0x10}), 0},
    {"PortEF3013", "SPCA2650", port({0xEF, 0x30, 0x13}), 48},
    {"PortEF3012", "SPCA2650", port({0xEF, 0x30, 0x12}), 0},
    {"PortAny1C", "SPCA2650", port({0x13, 0x1C, 0x30}), 76},
    {"Port10C8", "SPCA2650", port({0x10, 0xC8, 0x40}), 2},
    {"Port13C8", "SPCA2650", port({0x13, 0xC8, 0x40}), 38},
    {"Port11C8", "SPCA2650", port({0x11, 0xC8, 0x40}), 0},
    {"PortAnyC2", "SPCA2650", port({0x10, 0xC2, 0x20}), 1},
    {"PortAny7F", "SPCA2650", port({0x20, 0x7F, 0x9D}), 67},
    {"PortAnyA1", "SPCA2650", port({0x11, 0xA1, 0x31}), 4},
    {"Port9DFifth10", "SPCA2281", port({0x13, 0x9D, 0x40, 0x13, 0x9D, 0x10}), 18},
    {"Port9DFifth13", "SPCA2281", port({0x13, 0x9D, 0x40, 0x13, 0x9D, 0x13}), 17},
    {"PortAnyEF", "SPCA2650", port({0x13, 0xEF, 0x40}), 48},
    {"PortE040", "SPCA2650", port({0xE0, 0x40, 0x13}), 37},
    {"PortE041", "SPCA2650", port({0xE0, 0x41, 0x13}), 0},
    {"Port1C30", "SPCA2281", port({0x1C, 0x30, 0x13, 0x00, 0x00, 0x00}), 76},
    {"Port1C31", "SPCA2281", port({0x1C, 0x31, 0x12, 0x00, 0x00, 0x00}), 75},
    {"Port1C32", "SPCA2650", port({0x1C, 0x32, 0x12}), 0},
    {"PortC840", "SPCA2650", port({0xC8, 0x40, 0x13}), 38},
    {"PortC841", "SPCA2650", port({0xC8, 0x41, 0x13}), 0},
    {"PortNone", "SPCA2281", port({0x55, 0x55, 0x55, 0x55, 0x55, 0x55}), 0},
};

// Chip_Test is already a fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second ::testing::Test base.
class Part_Decision_Test : public chips_test::Chip_Test,
                           public ::testing::WithParamInterface<Decision_Case> {};

TEST_P(Part_Decision_Test, ReadFlashTypeAnswersTheNumberOfThePart) {
    const Decision_Case& c = GetParam();
    // A copy, because the parameter is const and the chip key is added to it on the next line.
    nlohmann::json camera = c.camera;
    camera["chip"] = c.chip;
    open_camera(camera);
    // Uses the same chip name as the camera opened above, so that the object speaks to the chip it
    // was written for.
    auto chip = chips_test::make_chip(c.chip, new_holder());
    // The part number is the return value itself, not a status: 0 here means an unknown part, not
    // success. No row expects a negative number, so an error code fails the test as well.
    EXPECT_EQ(chip->Read_Flash_type(), c.number);
}

// The name function has to return a std::string, hence the conversion from the row's character
// pointer.
INSTANTIATE_TEST_SUITE_P(Decisions, Part_Decision_Test, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
