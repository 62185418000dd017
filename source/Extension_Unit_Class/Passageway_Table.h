// SPDX-License-Identifier: LicenseRef-zelkora
// A chip family's passageway rows: the customer functions its firmware offers, each on its
// control selector and channel.
#ifndef ZELKORA_PASSAGEWAY_TABLE_H
#define ZELKORA_PASSAGEWAY_TABLE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"

// One offered function: the control selector and the channel (2 = unit 3, 3 = unit 4) its
// firmware serves it on.
struct Passageway_Offer {
    E_Customer_Fun_id id;
    uint32_t selector;
    uint32_t guid;
};

struct Passageway_Table {
    std::vector<Passageway_Offer> rows;  // in the order the firmware registers them
};

// The rows as a protocol's Id_List, in table order, each with its handler.
std::list<KROV_Customer_Passageway> Passageway_List(const Passageway_Table& table);

#endif
