// The chip profiles: no profile compiles with a part left out, and every family of the tests'
// list is made with a complete profile carrying its own chip's figures.
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Chip_Fixture.h"
#include "Extension_Unit_Class/Chip_Profile.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Flash_Layouts.h"

namespace {

using chips_test::Chip_Test;

// ---- A profile with a part left out does not compile ---------------------------------

using Profile_Fields = std::tuple<const char*, const char*, const Chip_Test_Row&, const Register_Unit&,
                                  const Flash_Port_Kind&, const Frame_Length_Source&, const Piece_Table&,
                                  const Mem_Piece_Behaviour&, const Flash_Reg_Sequences&, const Download_Row&,
                                  const Restart_Way&, const Update_Preparation&, const Passageway_Table&,
                                  const Gpio_Lines&>;
constexpr size_t kFieldCount = std::tuple_size_v<Profile_Fields>;

template <class... Args>
struct Braces {
    template <class T, class = decltype(T{std::declval<Args>()...})>
    static std::true_type test(int);
    template <class T>
    static std::false_type test(...);
    static constexpr bool builds = decltype(test<Chip_Profile>(0))::value;
};

template <size_t Skip, size_t... I>
constexpr bool builds_without(std::index_sequence<I...>) {
    return Braces<std::tuple_element_t<(I < Skip ? I : I + 1), Profile_Fields>...>::builds;
}

template <size_t... I>
constexpr bool builds_in_full(std::index_sequence<I...>) {
    return Braces<std::tuple_element_t<I, Profile_Fields>...>::builds;
}

template <size_t... Skip>
constexpr bool none_builds_without_a_field(std::index_sequence<Skip...>) {
    return (!builds_without<Skip>(std::make_index_sequence<kFieldCount - 1>()) && ...);
}

static_assert(builds_in_full(std::make_index_sequence<kFieldCount>()), "every part given: a profile");
static_assert(none_builds_without_a_field(std::make_index_sequence<kFieldCount>()),
              "any part left out: no profile");
static_assert(!std::is_default_constructible_v<Chip_Profile>, "no profile without its parts");

// ---- Every family's profile ------------------------------------------------------------

// What the profile holds beyond the flash places (Flash_Layouts.h).
struct Family_Figures {
    const char* chip;
    const char* model;
    uint32_t full_download_steps;  // with the family's usual piece length
    size_t passageway_rows;
};

const Family_Figures kFigures[] = {
    {"SPCA2620", "KRV_8M_1", 147, 7},    {"SPCA2650", "KROV_56_2", 580, 8},
    {"SPCA2281", "KRV_3M_1", 52, 8},     {"SPCA2085", "KRV_1080P_1", 148, 7},
    {"SPCA2092", "KRV_1080P_2", 148, 7}, {"SPCA2282", "KROV_1080p_3D", 580, 8},
};

class Chip_Profile_Test : public Chip_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Chip_Profile_Test, FamilyHasEveryFigureOfItsChip) {
    const Family_Figures& want = zelkora_test::row_of(kFigures, GetParam());
    const zelkora_test::Flash_Layout& layout = zelkora_test::row_of(zelkora_test::kFlashLayouts, GetParam());
    open_camera({{"chip", GetParam()}});
    auto chip = chips_test::make_chip(GetParam(), new_holder());
    ASSERT_NE(chip, nullptr);
    const Chip_Profile& profile = chip->profile();

    EXPECT_STREQ(profile.name, want.model);
    EXPECT_STREQ(chip->This_is(), want.model);
    EXPECT_STREQ(profile.chip_name, GetParam());
    EXPECT_EQ(profile.registers.unit, chips_test::unit_of(GetParam()));
    EXPECT_EQ(profile.registers.channel, chips_test::unit_of(GetParam()) == 3
                                             ? &Extension_Unit_Base_Class::EXT_UNIT1
                                             : &Extension_Unit_Base_Class::EXT_UNIT2);
    EXPECT_EQ(std::vector<uint16_t>(profile.pieces.Allow_Read_Flash_Piece_index.begin(),
                                    profile.pieces.Allow_Read_Flash_Piece_index.end()),
              layout.user_pieces);
    EXPECT_EQ(profile.pieces.exid_piece, layout.exid_piece);
    EXPECT_EQ(profile.pieces.exid_offset, layout.exid_offset);
    EXPECT_EQ(profile.download.image.window, layout.window);
    EXPECT_EQ(Download_Steps(profile.download, profile.download.usual_length), want.full_download_steps);
    // The format table names the chip beside the format its download takes (the tool reads it).
    const zelkora::image::Format* listed = zelkora::image::format_for_chip(profile.chip_name);
    ASSERT_NE(listed, nullptr) << GetParam();
    EXPECT_EQ(listed->family, profile.download.image.family);
    EXPECT_EQ(listed->chip_byte, profile.download.image.chip_byte);
    EXPECT_EQ(listed->window, layout.window);
    EXPECT_FALSE(profile.identification.rules.empty());
    EXPECT_FALSE(profile.frame_length.length_rows.empty());
    EXPECT_GT(profile.restart.count, 0u);
    EXPECT_GT(profile.gpio.count, 0u);
    EXPECT_EQ(profile.passageways.count, want.passageway_rows);
    EXPECT_EQ(chip->Id_List.size(), want.passageway_rows);
    // Making the protocol asks nothing of the camera.
    EXPECT_TRUE(xu().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, Chip_Profile_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// No row of a family that is not in the list: the tables name the list's families only.
TEST(Chip_Profile_List, EveryRowIsAFamilyOfTheList) {
    const std::set<std::string> list(std::begin(zelkora_test::kChipFamilies),
                                     std::end(zelkora_test::kChipFamilies));
    EXPECT_EQ(std::size(kFigures), zelkora_test::kChipFamilyCount);
    EXPECT_EQ(std::size(zelkora_test::kFlashLayouts), zelkora_test::kChipFamilyCount);
    for (const auto& row : kFigures) EXPECT_EQ(list.count(row.chip), 1u) << row.chip;
    for (const auto& row : zelkora_test::kFlashLayouts) EXPECT_EQ(list.count(row.chip), 1u) << row.chip;
}

}  // namespace
