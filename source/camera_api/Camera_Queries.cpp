// SPDX-License-Identifier: LicenseRef-zelkora
// Chip family and serial-flash names of a camera, for tools that show them.
#include "camera_api/Camera_Queries.h"

#include <cstdio>
#include <map>

#include "Extension_Unit_Class/Chip_Profile.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Class/Serial_Flash.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "base/C_Boundary.h"

namespace {

// Part codes to printable names, filled once at load and only read afterwards. If two codes were
// equal, the map would keep the entry listed first. A code with no entry is handled by the lookup
// in Camera_Get_Flash_Part_Name, so a new part needs a line here to be shown by name.
const std::map<uint32_t, const char*> kPartNames = {
    {SF_UNDEFINED, "UNDEFINED"},
    {SF_MX25L512, "MX25L512"},
    {SF_GD25Q512, "GD25Q512"},
    {SF_FM25F005, "FM25F005"},
    {SF_FM25F01, "FM25F01"},
    {SF_MD25D512, "MD25D512"},
    {SF_MD25D10, "MD25D10"},
    {SF_MX25L1006E, "MX25L1006E"},
    {SF_GT25F512, "GT25F512"},
    {SF_PM25LQ512, "PM25LQ512"},
    {SF_W25X05CL, "W25X05CL"},
    {SF_MK25D40, "MK25D40"},
    {SF_ZB25D16, "ZB25D16"},
    {SF_MK25D16, "MK25D16"},
    {SF_GD25D10B, "GD25D10B"},
    {SF_BY25Q512, "BY25Q512"},
    {SF_GD25D05, "GD25D05"},
    {SF_IS25LQ040B, "IS25LQ040B"},
    {SF_IS25LQ512, "IS25LQ512"},
    {SF_MX25V1006F, "MX25V1006F"},
    {SF_W25X10CL, "W25X10CL"},
    {SF_MK25D80, "MK25D80"},
    {SF_MK25D40BT, "MK25D40BT"},
    {SF_T25S80XZ, "T25S80XZ"},
    {SF_P25Q40H, "P25Q40H"},
    {SF_T25S80PW, "T25S80PW"},
    {SF_P25Q05H, "P25Q05H"},
    {SF_P25Q10H, "P25Q10H"},
    {SF_MX25L4006E, "MX25L4006E"},
    {SF_PM25WQ080, "PM25WQ080"},
    {SF_PM25LQ080, "PM25LQ080"},
    {SF_GD25LQ128, "GD25LQ128"},
    {SF_GD25LQ80, "GD25LQ80"},
    {SF_W25Q80BW, "W25Q80BW"},
    {SF_GD25Q16C, "GD25Q16C"},
    {SF_GD25Q20C, "GD25Q20C"},
    {SF_LE25U20AMB, "LE25U20AMB"},
    {SF_BG25Q40A, "BG25Q40A"},
    {SF_GD25Q40C, "GD25Q40C"},
    {SF_BH25D40A, "BH25D40A"},
    {SF_GD25D20C, "GD25D20C"},
    {SF_MX25L2006E, "MX25L2006E"},
    {SF_MX25V2033FM1L, "MX25V2033FM1L"},
    {SF_P25Q21H, "P25Q21H"},
    {SF_FM25W04, "FM25W04"},
    {SF_FM25Q04, "FM25Q04"},
    {SF_FM25W02, "FM25W02"},
    {SF_MX25V2035F, "MX25V2035F"},
    {SF_W25X40CLSNIG, "W25X40CLSNIG"},
    {SF_W25X20CLSNIG, "W25X20CLSNIG"},
    {SF_MX25U3235F, "MX25U3235F"},
    {SF_XT25F01, "XT25F01"},
    {SF_XT25F01C_D, "XT25F01C_D"},
    {SF_BH25D05, "BH25D05"},
    {SF_BH25D10B, "BH25D10B"},
    {SF_MX25V8035F, "MX25V8035F"},
    {SF_MX25L6406E, "MX25L6406E"},
    {SF_FH25V08, "FH25V08"},
    {SF_P25Q80H, "P25Q80H"},
    {SF_GD25Q80CTIG, "GD25Q80CTIG"},
    {SF_EN25Q80C, "EN25Q80C"},
    {SF_MX25V4035F, "MX25V4035F"},
    {SF_MX25L5121E, "MX25L5121E"},
    {SF_MX25L1021E, "MX25L1021E"},
    {SF_KH25L5121E, "KH25L5121E"},
    {SF_KH25L1021E, "KH25L1021E"},
    {SF_SST25VF512, "SST25VF512"},
    {SF_PM25LD512, "PM25LD512"},
    {SF_PM25LD256, "PM25LD256"},
    {SF_PM25LV512, "PM25LV512"},
    {SF_AT25SF041, "AT25SF041"},
    {SF_EN25F05, "EN25F05"},
    {SF_EN25F40, "EN25F40"},
    {SF_EN25F10A, "EN25F10A"},
    {SF_EN25F20A, "EN25F20A"},
    {SF_EN25Q40A, "EN25Q40A"},
    {SF_AMICA25LS512, "AMICA25LS512"},
};

// Null means either that there is no object or that the object is of another class. The callers
// test for the missing object first, so that a null from here can only mean the second case.
Extension_Unit_Chip_Protocol* chip_of(pDevice_Point pMes) {
    if (pMes == nullptr || pMes->p_device == nullptr) return nullptr;
    // p_device is an untyped pointer, and dynamic_cast cannot start from one: the static_cast to
    // the base class has to come first.
    return dynamic_cast<Extension_Unit_Chip_Protocol*>(
        static_cast<Extension_Unit_Base_Protocol*>(pMes->p_device));
}

// Shared end of the three name queries: -1 without a usable buffer, otherwise 0 even when the name
// was cut. With size 4, "GD25Q512" arrives as "GD2" and its terminator. The text must not be null.
int32_t copy_name(const char* text, char* name, uint32_t size) {
    if (name == nullptr || size == 0) return -1;
    snprintf(name, size, "%s", text);
    return 0;
}

const char* chip_name(Extension_Unit_Chip_Protocol* chip) { return chip->profile().chip_name; }

}  // namespace

extern "C" {

int32_t Camera_Get_Chip_Name(pDevice_Point pMes, char* name, uint32_t size) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || pMes->p_device == nullptr) return -1;
        Extension_Unit_Chip_Protocol* chip = chip_of(pMes);
        // An object that is not a chip protocol is no error here: it takes the fallback text and
        // the call still returns 0.
        return copy_name(chip != nullptr ? chip_name(chip) : "", name, size);
    });
}

int32_t Camera_Get_Flash_Type_Name(pDevice_Point pMes, char* name, uint32_t size) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || pMes->p_device == nullptr) return -1;
        Extension_Unit_Chip_Protocol* chip = chip_of(pMes);
        // The type comes from what the object already holds in SF_Command; an object of another
        // class is named as SF_UNKNOW instead of being refused.
        return copy_name(
            Put_Serial_Flash_Type_Name(chip != nullptr ? static_cast<uint32_t>(chip->SF_Command.SF_TYPE)
                                                       : static_cast<uint32_t>(SF_UNKNOW)),
            name, size);
    });
}

int32_t Camera_Get_Flash_Part_Name(pDevice_Point pMes, char* name, uint32_t size) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        // The buffer is checked here as well as in copy_name, so that Read_Flash_type is not
        // called when its answer has nowhere to go.
        if (pMes == nullptr || pMes->p_device == nullptr || name == nullptr || size == 0) return -1;
        int32_t part = Read_Flash_type(pMes->p_device);
        auto it = kPartNames.find(static_cast<uint32_t>(part));
        // A code missing from the table gives the same text as SF_UNDEFINED and also returns 0, so
        // the caller cannot tell the two apart.
        return copy_name(it != kPartNames.end() ? it->second : "UNDEFINED", name, size);
    });
}

}  // extern "C"
