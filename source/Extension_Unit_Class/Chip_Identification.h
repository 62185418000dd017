// SPDX-License-Identifier: LicenseRef-zelkora
// The chip tests behind each class's This_Is_Me: which registers a test reads and its rules.
#ifndef ZELKORA_CHIP_IDENTIFICATION_H
#define ZELKORA_CHIP_IDENTIFICATION_H

#include <cstdint>
#include <vector>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

// A rule: chip code and the two identification bytes it requires. A rule whose code is
// kAnyByte applies only to codes that no other rule of its test names, so a known code with
// the wrong identification bytes matches nothing instead of falling through to it.
constexpr int kAnyByte = -1;  // the byte is not part of the rule

struct Id_Rule {
    int code;
    int id1;
    int id2;
    Extension_Unit_Base_Class::Chip_Enum chip;
};

// One chip test: the identification rule of a chip profile.
struct Chip_Test_Row {
    uint8_t preset_code;  // matches no rule of the test, so a failed read identifies nothing
    bool reads_ids;       // 0x2051 and 0x20D9 are read too (preset 0)
    bool decides_by_ids;  // the rules look at them (else they are read for the log only)
    bool logs;            // one log line per byte read
    std::vector<Id_Rule> rules;
};

// Reads the identification registers through `probe` (a protocol bound to `pextunit`) and
// decides by the test's rules; on a match stores the chip in pextunit->ChipType.
bool Run_Chip_Test(const Chip_Test_Row& test, Extension_Unit_Chip_Protocol& probe,
                   Extension_Unit_Base_Class* pextunit);

// A temporary protocol of class `Chip` on the caller's holder runs the test of its profile.
// (Chip_Profile.h is complete where a class instantiates it.)
// The holder is the caller's: it is detached from the probe however the test ends.
template <class Chip>
bool Probe_Chip(Extension_Unit_Base_Class* pextunit) {
    if (pextunit == nullptr) return false;
    Chip probe(pextunit);
    struct Detach {
        Chip& chip;
        ~Detach() { chip.Remove_Bind(); }
    } detach{probe};
    return Run_Chip_Test(probe.profile().identification, probe, pextunit);
}

#endif
