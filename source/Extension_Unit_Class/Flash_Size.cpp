// SPDX-License-Identifier: LicenseRef-zelkora
// Sizes of the serial-flash parts the identification names.
#include "Flash_Size.h"

#include "Extension_Unit_Class/Serial_Flash.h"

namespace {

constexpr uint32_t KB = 1024;

struct Part_Size {
    Serial_Flash_Part part;
    uint32_t size;
};

// Every part the two decisions return, by the capacity its name carries (Mbit or Kbit).
constexpr Part_Size kPartSizes[] = {
    {SF_MX25L512, 64 * KB},    {SF_GD25Q512, 64 * KB},  {SF_GD25D05, 64 * KB},    {SF_PM25LQ512, 64 * KB},
    {SF_IS25LQ512, 64 * KB},   {SF_PM25LD512, 64 * KB}, {SF_SST25VF512, 64 * KB}, {SF_PM25LV512, 64 * KB},
    {SF_FM25F01, 128 * KB},    {SF_EN25F20A, 256 * KB}, {SF_AT25SF041, 512 * KB}, {SF_EN25Q40A, 512 * KB},
    {SF_IS25LQ040B, 512 * KB}, {SF_FM25Q04, 512 * KB},  {SF_GD25Q40C, 512 * KB},  {SF_W25X40CLSNIG, 512 * KB},
    {SF_BG25Q40A, 512 * KB},
};

}  // namespace

uint32_t Part_Flash_Size(uint32_t part) {
    for (const auto& row : kPartSizes)
        if (row.part == part) return row.size;
    return 0;
}

uint32_t Addressable_Flash(uint32_t window, uint32_t part) {
    // The port identification of some families names a maker's smallest part for all its
    // sizes, so a smaller part never shrinks what the firmware itself occupies.
    const uint32_t size = Part_Flash_Size(part);
    return size > window ? size : window;
}
