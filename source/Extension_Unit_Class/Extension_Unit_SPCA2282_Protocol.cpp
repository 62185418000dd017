// Protocol of the SPCA2282: the SPCA2650 protocol as model "KROV_1080p_3D" with its own
// passageway rows and chip test.
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"

#include "Chip_Identification.h"

Extension_Unit_SPCA2282_Protocol::Extension_Unit_SPCA2282_Protocol(Extension_Unit_Base_Class* pextunit)
    : Extension_Unit_SPCA2650_Protocol(pextunit) {
    str_name = "KROV_1080p_3D";
    try {
        Id_List = Passageway_Rows(Passageway_Family::SPCA2282);
    } catch (...) {
        // A failed construction leaves the holder with its creator, as for every chip class.
        Remove_Bind();
        throw;
    }
}

Extension_Unit_SPCA2282_Protocol::~Extension_Unit_SPCA2282_Protocol() = default;

bool Extension_Unit_SPCA2282_Protocol::This_Is_Me(Extension_Unit_Base_Class* pextunit) {
    return Probe_Chip<Extension_Unit_SPCA2282_Protocol>(Chip_Test::SPCA2282, pextunit);
}
