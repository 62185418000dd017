// The one list of chip families is the library's set of profiles, and every family-wide suite
// of every test executable has cases for every family of it: a family added to the list is
// tested everywhere at once, and a profile added without its name in the list fails here.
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

namespace {

using Names = std::set<std::string>;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Names list_of_families() {
    return Names(std::begin(zelkora_test::kChipFamilies), std::end(zelkora_test::kChipFamilies));
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// ---- The list is the library's profiles --------------------------------------------------

const std::string kProfiles = std::string(ZELKORA_SOURCE_DIR) + "/source/Extension_Unit_Class/";

// The chip names of the profile records: the second text of each `Chip_Profile` definition.
Names profile_chip_names() {
    const std::string text = read_file(kProfiles + "Chip_Profiles.cpp");
    const std::regex record(
        R"(const\s+Chip_Profile\s+\w+\s*=\s*\{\s*"[^"]*"\s*,(?:\s*//[^\n]*)?\s*"([^"]*)\")");
    Names names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

size_t count_of(const std::string& text, const std::regex& pattern) {
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(Family_List, IsTheLibrarysSetOfProfiles) {
    const Names profiles = profile_chip_names();
    ASSERT_FALSE(profiles.empty()) << "no profile record found in " << kProfiles << "Chip_Profiles.cpp";
    EXPECT_EQ(list_of_families(), profiles);
    // Each record found once, each declared, and no family twice in the list.
    const std::regex definition(R"(const\s+Chip_Profile\s+\w+\s*=\s*\{)");
    const std::regex declaration(R"(extern\s+const\s+Chip_Profile\s+\w+\s*;)");
    EXPECT_EQ(count_of(read_file(kProfiles + "Chip_Profiles.cpp"), definition), profiles.size());
    EXPECT_EQ(count_of(read_file(kProfiles + "Chip_Profile.h"), declaration), profiles.size());
    EXPECT_EQ(list_of_families().size(), zelkora_test::kChipFamilyCount);
}

TEST(Family_List, EveryFamilyMakesItsOwnProtocolWithItsProfile) {
    for (const char* chip : zelkora_test::kChipFamilies) {
        auto protocol = zelkora_test::make_chip(chip, nullptr);
        ASSERT_NE(protocol, nullptr) << chip;
        EXPECT_STREQ(protocol->profile().chip_name, chip);
    }
}

// ---- Every family-wide suite has every family --------------------------------------------

struct Listing {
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
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        if (text[0] != ' ') {
            suite = text.back() == '.' ? text.substr(0, text.size() - 1) : text;
            continue;
        }
        if (suite.rfind("Families/", 0) != 0) continue;
        const std::string name = text.substr(text.find_first_not_of(' '));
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
        EXPECT_FALSE(listing.families.empty())
            << "test_" << GetParam() << " has no suite over the families' list";
    }
    for (const auto& [suite, tests] : listing.families) {
        for (const auto& [test, families] : tests)
            EXPECT_EQ(families, list_of_families()) << suite << "." << test;
    }
}

std::vector<std::string> test_folders() { return split(ZELKORA_TEST_FOLDERS, ','); }

INSTANTIATE_TEST_SUITE_P(Folders, Family_Suites_Test, ::testing::ValuesIn(test_folders()),
                         [](const auto& info) { return info.param; });

TEST(Family_Suites, EveryFamilyWideFolderIsATestExecutable) {
    const auto folders = test_folders();
    for (const std::string& wide : split(ZELKORA_FAMILY_WIDE_FOLDERS, ','))
        EXPECT_NE(std::find(folders.begin(), folders.end(), wide), folders.end()) << wide;
}

}  // namespace
