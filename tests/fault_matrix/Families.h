// SPDX-License-Identifier: LicenseRef-zelkora
// Where each family of the list keeps what the writes change, and the judgement of a flash
// against the content a write was to leave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Fault_Matrix.h"
#include "Firmware_Fixture.h"
#include "Flash_Layouts.h"

namespace fault_matrix {

using Bytes = std::vector<uint8_t>;

using Family = zelkora_test::Flash_Layout;

// The flash places of a family of the list.
inline const Family& family_of(const std::string& chip) {
    return zelkora_test::row_of(zelkora_test::kFlashLayouts, chip);
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Changed byte ranges of `after` against `before` within [first, last), as text.
inline std::string changes(const Bytes& before, const Bytes& after, uint32_t first, uint32_t last) {
    last = std::min({last, static_cast<uint32_t>(before.size()), static_cast<uint32_t>(after.size())});
    if (first >= last || std::equal(before.begin() + first, before.begin() + last, after.begin() + first))
        return "";
    std::string text;
    int shown = 0;
    for (uint32_t i = first; i < last && i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        uint32_t end = i;
        while (end + 1 < last && before[end + 1] != after[end + 1]) ++end;
        if (shown++ < 4) {
            char range[48];
            snprintf(range, sizeof range, "%s0x%X..0x%X", text.empty() ? "" : ", ", i, end);
            text += range;
        }
        i = end;
    }
    if (shown > 4) text += ", ...";
    return text;
}

// A write that may change flash bytes [first, first + length) only and was to leave `intended`.
inline Judgement judge_flash(const Bytes& before, const Bytes& after, const Bytes& intended, uint32_t first,
                             uint32_t length) {
    Judgement j;
    j.intended = after == intended;
    std::string outside = changes(before, after, 0, first);
    const std::string above = changes(before, after, first + length, static_cast<uint32_t>(before.size()));
    if (!above.empty()) outside += (outside.empty() ? "" : ", ") + above;
    j.damaged = !outside.empty();
    if (j.damaged) j.what += "flash changed outside the write at " + outside + "; ";
    if (!j.intended)
        j.what += "differs from the intended content at " + changes(intended, after, 0, after.size());
    return j;
}

}  // namespace fault_matrix
