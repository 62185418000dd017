// Protocol of the SPCA2650 family: model "KROV_56_2", its passageway rows and its chip test.
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"

#include "Chip_Identification.h"

Extension_Unit_SPCA2650_Protocol::Extension_Unit_SPCA2650_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_Chip_Protocol(pextunit, Chip_Family::SPCA2650, "KROV_56_2",
                                   Passageway_Family::SPCA2650) {}

Extension_Unit_SPCA2650_Protocol::~Extension_Unit_SPCA2650_Protocol() = default;

bool Extension_Unit_SPCA2650_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2650_Protocol>(Chip_Test::SPCA2650, pextunit);
}
