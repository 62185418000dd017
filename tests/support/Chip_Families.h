// SPDX-License-Identifier: LicenseRef-zelkora
// The chip families every family-wide test runs over, taken from the library's profiles, and a
// protocol object of each made by the factory's class for it (no detection).
//
// A family-wide suite is instantiated with the prefix "Families" over this list: over the list
// itself (alone, or first of a Combine) with what differs by family looked up with row_of in a
// table next to the test, or over a table of cases with cases_over_families. Its case names
// start with the family and '_'. The families test checks that every such suite has every
// family of the list and no other, and that the list is the library's set of profiles.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Extension_Unit_Class/Chip_Profile.h"
#include "Extension_Unit_Class/Chip_Profile_List.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "model/Chip_Model.h"

namespace zelkora_test {

// The chip name of every profile of the library, in the library's order, as the virtual
// camera's "chip" setting spells it. Read on first use, once the library's rows exist.
struct Family_List {
    using value_type = const char*;
    const char* const* begin() const { return names().data(); }
    const char* const* end() const { return names().data() + names().size(); }
    size_t size() const { return names().size(); }

private:
    static const std::vector<const char*>& names() {
        static const std::vector<const char*> list = [] {
            std::vector<const char*> chips;
            for (const Chip_Profile* profile : Chip_Profiles()) chips.push_back(profile->chip_name);
            return chips;
        }();
        return list;
    }
};
inline const Family_List kChipFamilies{};
inline const size_t kChipFamilyCount = kChipFamilies.size();

// The library's profile of a chip name; a name without one fails the test that asks.
inline const Chip_Profile& profile_of(const std::string& chip) {
    for (const Chip_Profile* profile : Chip_Profiles())
        if (chip == profile->chip_name) return *profile;
    throw std::out_of_range(chip + " has no chip profile");
}

// The factory's class of a chip name, constructed on `holder` (which it then owns).
inline std::unique_ptr<Extension_Unit_Chip_Protocol> make_chip(const std::string& chip,
                                                               Extension_Unit_Base_Class* holder) {
    for (const Chip_Profile* profile : Chip_Profiles())
        if (chip == profile->chip_name)
            return std::unique_ptr<Extension_Unit_Chip_Protocol>(
                Make_Family_Protocol(profile->family, holder));
    return nullptr;
}

// The row of `chip` in a table of per-family expectations (rows with a `chip` member). A family
// of the list without a row fails the test that asks.
template <class Row, size_t N>
const Row& row_of(const Row (&rows)[N], const std::string& chip) {
    for (const Row& row : rows)
        if (chip == row.chip) return row;
    throw std::out_of_range(chip + " is in the families' list but has no row in this test's table");
}

// The case names of a suite over the list alone.
inline std::string family_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

// One case of a table over the families: the family and its row, none when the table has no
// row of a family of the list (the case then fails).
template <class Row>
struct Family_Case {
    std::string chip;
    std::optional<Row> row;
    std::string name;  // the family, then the row's name or number
    const Row& operator*() const {
        if (!row) throw std::out_of_range(chip + " is in the families' list but has no case in this table");
        return *row;
    }
    const Row* operator->() const { return &**this; }
};

template <class Row>
void PrintTo(const Family_Case<Row>& c, std::ostream* os) {
    *os << c.name;
}

template <class Row, class = void>
struct Has_Name : std::false_type {};
template <class Row>
struct Has_Name<Row, std::void_t<decltype(std::string(std::declval<Row>().name))>> : std::true_type {};

inline std::string case_text(const std::string& name, size_t) { return name; }
inline std::string case_text(const char* name, size_t number) {
    return name != nullptr ? name : std::to_string(number);
}

// The rows of a table of cases (rows with a `chip` member and maybe a `name`), family by family
// in the list's order; a family without a row still has a case, and a row of a family that is
// not in the list keeps its own, so that the families test names both.
template <class Rows>
auto cases_over_families(const Rows& rows) {
    using Row = std::decay_t<decltype(*std::begin(rows))>;
    std::vector<Family_Case<Row>> cases;
    auto add = [&](const std::string& chip, const Row* row, size_t number) {
        std::string name = chip + "_";
        if (row == nullptr)
            name += "NoCase";
        else if constexpr (Has_Name<Row>::value)
            name += case_text(row->name, number);
        else
            name += std::to_string(number);
        cases.push_back({chip, row ? std::optional<Row>(*row) : std::nullopt, name});
    };
    for (const char* chip : kChipFamilies) {
        size_t number = 0;
        for (const Row& row : rows)
            if (chip == std::string(row.chip)) add(chip, &row, number++);
        if (number == 0) add(chip, nullptr, 0);
        if constexpr (!Has_Name<Row>::value)
            if (number == 1) cases.back().name = chip;
    }
    for (const Row& row : rows) {
        bool listed = false;
        for (const char* chip : kChipFamilies) listed = listed || chip == std::string(row.chip);
        if (!listed) add(row.chip, &row, 0);
    }
    return cases;
}

template <class Row>
std::string family_case_name(const ::testing::TestParamInfo<Family_Case<Row>>& info) {
    return info.param.name;
}

// The extension unit a family's register and flash controls answer on: the virtual camera's
// model of the chip, which the library's profile must match.
inline uint8_t unit_of(const std::string& chip) {
    const vcam::Chip_Row* row = vcam::find_chip_row(chip);
    if (row == nullptr) throw std::out_of_range(chip + " is no chip of the virtual camera");
    return row->unit;
}

}  // namespace zelkora_test
