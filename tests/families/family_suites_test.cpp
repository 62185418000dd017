// SPDX-License-Identifier: LicenseRef-zelkora
// The one list of chip families is the library's set of profiles, and every family-wide suite
// of every test executable has cases for every family of it: a family added to the profiles is
// tested everywhere at once, and a profile row written but not listed fails here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Class/Chip_Profile.h"
#include "Text_File.h"

namespace {

using Names = std::set<std::string>;

using zelkora_test::read_file;

// Since this is a set, a name listed twice is held once; the list test below compares its size
// with kChipFamilyCount as well as its content with the profiles.
Names list_of_families() {
    return Names(std::begin(zelkora_test::kChipFamilies), std::end(zelkora_test::kChipFamilies));
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b", and an empty text gives an empty vector.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// ---- The list is the library's profiles --------------------------------------------------

const std::string kProfiles = std::string(ZELKORA_SOURCE_DIR) + "/source/Extension_Unit_Class/";

// Counts the non-overlapping matches by walking from the first match to the end iterator. The
// iterators refer to both arguments, so text and pattern must live until the count is done; a
// temporary passed by the caller does.
size_t count_of(const std::string& text, const std::regex& pattern) {
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(Family_List, IsTheLibrarysSetOfProfiles) {
    Names profiles;
    std::set<uint32_t> codes;
    for (const Chip_Profile* profile : Chip_Profiles()) {
        profiles.insert(profile->chip_name);
        codes.insert(profile->family);
        EXPECT_NE(profile->family, Extension_Unit_Base_Class::UNKNOW) << profile->chip_name;
        // Compares addresses, not contents: the lookup must return this very row. If two rows
        // shared a code, at least one of them would fail here.
        EXPECT_EQ(Find_Chip_Profile(profile->family), profile) << profile->chip_name;
        EXPECT_EQ(Chip_Profile_Family(*profile), profile->family) << profile->chip_name;
    }
    // Stops here when there are no profiles, because two empty sets would compare equal below.
    ASSERT_FALSE(profiles.empty());
    EXPECT_EQ(list_of_families(), profiles);
    // Each family once, by name and by chip code, and every row of the profile file listed.
    EXPECT_EQ(profiles.size(), Chip_Profiles().size());
    EXPECT_EQ(codes.size(), Chip_Profiles().size());
    // Matches the source text of a definition such as "const Chip_Profile kName = {". A pointer or
    // a declaration without "= {" does not match, so a row written in another form would change
    // the count.
    const std::regex definition(R"(const\s+Chip_Profile\s+\w+\s*=\s*\{)");
    EXPECT_EQ(count_of(read_file(kProfiles + "Chip_Profiles.cpp"), definition), Chip_Profiles().size());
    EXPECT_EQ(list_of_families().size(), zelkora_test::kChipFamilyCount);
    EXPECT_EQ(Find_Chip_Profile(Extension_Unit_Base_Class::UNKNOW), nullptr);
}

TEST(Family_List, EveryFamilyMakesItsOwnProtocolWithItsProfile) {
    for (const char* chip : zelkora_test::kChipFamilies) {
        auto protocol = zelkora_test::make_chip(chip, nullptr);
        // ASSERT leaves the test at the first family without a protocol, since the next line
        // dereferences it.
        ASSERT_NE(protocol, nullptr) << chip;
        EXPECT_STREQ(protocol->profile().chip_name, chip);
    }
}

// ---- Every family-wide suite has every family --------------------------------------------

struct Listing {
    // Stays -1 when the command could not be started. WIFEXITED is false for that value, so the
    // suite test reports it as a failed listing.
    int status = -1;
    // Suite -> test -> the families its cases name (the case name up to its first '_').
    std::map<std::string, std::map<std::string, Names>> families;
};

// The family-wide suites of a test executable, from its --gtest_list_tests.
Listing list_suites(const std::string& folder) {
    Listing listing;
    const std::string command =
        std::string(ZELKORA_BUILD_DIR) + "/tests/test_" + folder + " --gtest_list_tests";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return listing;
    std::string suite;
    char line[4096];
    while (fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        // gtest appends "# GetParam() = ..." to parameterized tests; that tail, the newline and
        // then the trailing spaces are cut off.
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        // gtest prints suites from the first column and their tests indented. A suite line loses
        // its final dot; another unindented line, such as a banner from main, becomes a suite name
        // that the "Families/" filter below skips.
        if (text[0] != ' ') {
            suite = text.back() == '.' ? text.substr(0, text.size() - 1) : text;
            continue;
        }
        if (suite.rfind("Families/", 0) != 0) continue;
        const std::string name = text.substr(text.find_first_not_of(' '));
        // "Reads/SPCA2650_long" splits into the test "Reads" and the parameter "SPCA2650_long",
        // recorded as family "SPCA2650". A family name must therefore hold no underscore itself.
        const size_t slash = name.rfind('/');
        const std::string test = name.substr(0, slash);
        const std::string param = slash == std::string::npos ? "" : name.substr(slash + 1);
        listing.families[suite][test].insert(param.substr(0, param.find('_')));
    }
    listing.status = pclose(out);
    return listing;
}

class Family_Suites_Test : public ::testing::TestWithParam<std::string> {};

TEST_P(Family_Suites_Test, EveryFamilyWideSuiteHasEveryFamilyOfTheList) {
    const Listing listing = list_suites(GetParam());
    ASSERT_TRUE(WIFEXITED(listing.status) && WEXITSTATUS(listing.status) == 0)
        << "test_" << GetParam() << " --gtest_list_tests failed";
    const Names family_wide = [] {
        auto folders = split(ZELKORA_FAMILY_WIDE_FOLDERS, ',');
        return Names(folders.begin(), folders.end());
    }();
    if (family_wide.count(GetParam()) != 0) {
        // Without this check a folder that lost its family suites would pass, as the loop below
        // would have nothing to compare.
        EXPECT_FALSE(listing.families.empty())
            << "test_" << GetParam() << " has no suite over the families' list";
    }
    for (const auto& [suite, tests] : listing.families) {
        for (const auto& [test, families] : tests)
            EXPECT_EQ(families, list_of_families()) << suite << "." << test;
    }
}

std::vector<std::string> test_folders() { return split(ZELKORA_TEST_FOLDERS, ','); }

// The folder name becomes the case name, so it must be unique and made of characters gtest accepts
// there.
INSTANTIATE_TEST_SUITE_P(Folders, Family_Suites_Test, ::testing::ValuesIn(test_folders()),
                         [](const auto& info) { return info.param; });

// A misspelt folder in the family-wide list would match no parameter of the suite above, and its
// check for missing suites would silently not run.
TEST(Family_Suites, EveryFamilyWideFolderIsATestExecutable) {
    const auto folders = test_folders();
    for (const std::string& wide : split(ZELKORA_FAMILY_WIDE_FOLDERS, ','))
        EXPECT_NE(std::find(folders.begin(), folders.end(), wide), folders.end()) << wide;
}

}  // namespace
