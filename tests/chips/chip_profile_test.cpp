// SPDX-License-Identifier: LicenseRef-zelkora
// The chip profiles: no profile compiles with a part left out, and every family of the tests'
// list is made with a complete profile carrying its own chip's figures.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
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

// ---- A profile with a part left out does not build --------------------------------------

const std::string kProfileSource =
    std::string(ZELKORA_SOURCE_DIR) + "/source/Extension_Unit_Class/Chip_Profiles.cpp";

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Compiled {
    int status;
    std::string output;
};

// Compiles `text` as Chip_Profiles.cpp is compiled (its includes, -Werror=missing-field-initializers).
Compiled compile_profiles(const std::string& text, const std::string& dir) {
    const std::string file = dir + "/Chip_Profiles_variant.cpp";
    std::ofstream(file) << text;
    const std::string source = ZELKORA_SOURCE_DIR;
    const std::string command = std::string(ZELKORA_CXX_COMPILER) +
                                " -std=c++17 -fsyntax-only -Wextra -Werror=missing-field-initializers -I" +
                                source + "/source/Extension_Unit_Class -I" + source + "/source -I" + source +
                                "/include -I" + ZELKORA_BUILD_DIR + "/generated " + file + " 2>&1";
    Compiled result{-1, ""};
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) result.output.append(buffer, n);
    result.status = pclose(out);
    return result;
}

// The first profile's fields at `indent` spaces: where each starts and ends in the text. A
// field ends where the next field of its level, or its record, starts.
std::vector<std::pair<size_t, size_t>> fields_of_first_profile(const std::string& text, size_t indent) {
    const size_t start = text.find("const Chip_Profile ");
    const size_t end = text.find("\n};\n", start);
    const std::regex field("\n {" + std::to_string(indent) + "}\\.\\w+ = ");
    const std::regex closing("\n {0," + std::to_string(indent - 1) + "}\\}");
    std::vector<std::pair<size_t, size_t>> fields;
    const std::string record = text.substr(start, end - start + 1);
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(record.begin(), record.end(), field); it != std::sregex_iterator();
         ++it)
        starts.push_back(static_cast<size_t>(it->position()));
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t stop = i + 1 < starts.size() ? starts[i + 1] : record.size() - 1;
        // A nested record's last field ends at its closing brace.
        std::smatch close;
        const std::string tail = record.substr(starts[i] + 1, stop - starts[i] - 1);
        if (std::regex_search(tail, close, closing))
            stop = std::min(stop, starts[i] + 1 + static_cast<size_t>(close.position()));
        fields.emplace_back(start + starts[i], start + stop);
    }
    return fields;
}

TEST(Chip_Profile_Build, EveryPartOrFieldLeftOutOfARowIsRefused) {
    const std::string text = read_text(kProfileSource);
    ASSERT_FALSE(text.empty()) << kProfileSource;
    char dir_template[] = "/tmp/zelkora-profile-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;

    const Compiled whole = compile_profiles(text, dir);
    ASSERT_EQ(whole.status, 0) << whole.output;
    // Every part of the first row, then every field of its parts.
    size_t tried = 0;
    for (size_t indent : {4u, 8u}) {
        for (const auto& [from, to] : fields_of_first_profile(text, indent)) {
            const std::string left_out = text.substr(from + 1, to - from - 1);
            const Compiled variant = compile_profiles(text.substr(0, from) + text.substr(to), dir);
            EXPECT_NE(variant.status, 0) << "builds without:\n" << left_out;
            EXPECT_NE(variant.output.find("missing initializer"), std::string::npos)
                << "refused for another reason without:\n"
                << left_out << "\n"
                << variant.output;
            ++tried;
        }
    }
    // The parts (the profile's fields but the family and the two names) and their fields.
    EXPECT_GE(tried, 15u + 20u);
    std::filesystem::remove_all(dir);
}

static_assert(!std::is_default_constructible_v<Chip_Profile>, "no profile without its parts");

// ---- Every family's profile ------------------------------------------------------------

// What the profile holds beyond the flash places (Flash_Layouts.h).
struct Family_Figures {
    const char* chip;
    const char* model;
    // Compared with Download_Steps for the profile's own usual_length, so changing either the
    // image size or that length in a profile can change this figure.
    uint32_t full_download_steps;  // with the family's usual piece length
    size_t passageway_rows;
};

const Family_Figures kFigures[] = {
    {"SPCA2620", "KRV_8M_1", 147, 7},    {"SPCA2650", "KROV_56_2", 580, 8},
    {"SPCA2281", "KRV_3M_1", 52, 8},     {"SPCA2085", "KRV_1080P_1", 148, 7},
    {"SPCA2092", "KRV_1080P_2", 148, 7}, {"SPCA2282", "KROV_1080p_3D", 580, 8},
};

// The parameter is a chip name, used both to set up the camera and to find the expected rows.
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
    EXPECT_GT(profile.restart.writes.size(), 0u);
    EXPECT_GT(profile.gpio.ranges.size(), 0u);
    EXPECT_EQ(profile.passageways.rows.size(), want.passageway_rows);
    EXPECT_EQ(chip->Id_List.size(), want.passageway_rows);
    // Making the protocol asks nothing of the camera.
    EXPECT_TRUE(xu().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, Chip_Profile_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// No row of a family that is not in the list: the tables name the list's families only.
TEST(Chip_Profile_List, EveryRowIsAFamilyOfTheList) {
    // Strings rather than pointers, so that names match by content when the same text sits in
    // different tables.
    const std::set<std::string> list(std::begin(zelkora_test::kChipFamilies),
                                     std::end(zelkora_test::kChipFamilies));
    // The sizes catch a family added to the list without its row; the loops catch a row whose name
    // the list lacks.
    EXPECT_EQ(std::size(kFigures), zelkora_test::kChipFamilyCount);
    EXPECT_EQ(std::size(zelkora_test::kFlashLayouts), zelkora_test::kChipFamilyCount);
    for (const auto& row : kFigures) EXPECT_EQ(list.count(row.chip), 1u) << row.chip;
    for (const auto& row : zelkora_test::kFlashLayouts) EXPECT_EQ(list.count(row.chip), 1u) << row.chip;
}

}  // namespace
