// The chip tests behind each class's This_Is_Me: which registers a test reads and its rules.
#ifndef ZELKORA_CHIP_IDENTIFICATION_H
#define ZELKORA_CHIP_IDENTIFICATION_H

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

class Extension_Unit_Base_Class;

enum class Chip_Test { SPCA2650, SPCA2281, SPCA2085, SPCA2620, SPCA2282 };

// Reads the identification registers through `probe` (a protocol bound to `pextunit`) and
// decides by the test's rules; on a match stores the chip in pextunit->ChipType.
bool Run_Chip_Test(Chip_Test test, Extension_Unit_Chip_Protocol& probe, Extension_Unit_Base_Class* pextunit);

// A temporary protocol of class `Chip` on the caller's holder runs the test. The holder is
// the caller's: it is detached from the probe however the test ends.
template <class Chip>
bool Probe_Chip(Chip_Test test, Extension_Unit_Base_Class* pextunit) {
    if (pextunit == nullptr) return false;
    Chip probe(pextunit);
    struct Detach {
        Chip& chip;
        ~Detach() { chip.Remove_Bind(); }
    } detach{probe};
    return Run_Chip_Test(test, probe, pextunit);
}

#endif
