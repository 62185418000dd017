// SPDX-License-Identifier: LicenseRef-zelkora
// Chip identification: per test, the registers read with their presets and the rules that
// turn the bytes into a chip, decided by one matcher.
#include "Chip_Identification.h"

#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit/zelkora_log.h"

namespace {

bool fits(int rule, uint8_t value) { return rule == kAnyByte || rule == value; }

// The first rule that fits; a code named by some rule is decided by those rules alone.
const Id_Rule* match(const std::vector<Id_Rule>& rules, uint8_t code, uint8_t id1, uint8_t id2) {
    bool named = false;
    for (const auto& rule : rules) named = named || rule.code == code;
    for (const auto& rule : rules) {
        if (rule.code == kAnyByte ? named : rule.code != code) continue;
        if (fits(rule.id1, id1) && fits(rule.id2, id2)) return &rule;
    }
    return nullptr;
}

}  // namespace

bool Run_Chip_Test(const Chip_Test_Row& test, Extension_Unit_Chip_Protocol& probe,
                   Extension_Unit_Base_Class* pextunit) {
    const Chip_Test_Row* row = &test;
    if (pextunit == nullptr) return false;

    // A failed read leaves its byte at the preset; and a test whose deciding bytes were not all
    // read identifies nothing, whatever the presets would match.
    uint8_t code = row->preset_code;
    uint8_t id1 = 0;
    uint8_t id2 = 0;
    bool read = probe.Read_ISP_Register(zelkora::reg::kChipCode, &code) == 0;
    if (row->reads_ids) {
        bool ids_read = probe.Read_ISP_Register(zelkora::reg::kChipId1, &id1) == 0;
        ids_read = probe.Read_ISP_Register(zelkora::reg::kChipId2, &id2) == 0 && ids_read;
        if (row->decides_by_ids) read = read && ids_read;
    }
    if (row->logs) {
        zelkora::log_printf("\t this 20ff %02x!\r\n", code);
        zelkora::log_printf("\t this 2051 %02x!\r\n", id1);
        zelkora::log_printf("\t this 20d9 %02x!\r\n", id2);
    }
    const Id_Rule* rule = read ? match(row->rules, code, id1, id2) : nullptr;
    if (rule == nullptr) return false;
    pextunit->ChipType = rule->chip;
    return true;
}
