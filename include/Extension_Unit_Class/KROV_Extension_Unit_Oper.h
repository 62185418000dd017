// SPDX-License-Identifier: LicenseRef-zelkora
// Customer functions of the camera firmware: ids, passageway rows, packets and handlers.
#ifndef ZELKORA_KROV_EXTENSION_UNIT_OPER_H
#define ZELKORA_KROV_EXTENSION_UNIT_OPER_H

#include <cstdint>
#include <list>
#include "zelkora_export.h"

class ExtUnit;
class Extension_Unit_Base_Class;

enum E_Customer_Fun_id : uint32_t {
    F_I2C_W_id = 0x8000,
    F_I2C_R_id = 0x8001,
    F_DEBUG_id = 0x8002,
    F_UART_W_id = 0x8004,
    F_UART_R_id = 0x8005,
    F_KROV_CUSTOMER = 0xF000,
    F_WEX_UART = 0xF004,
    F_DORV_AP = 0xF005,
};

// A customer function: the channel, the control selector, the caller's buffer and its length.
// The result is the handler's own (the pointer value 1, null, or the debug report text).
typedef void* (*Customer_Handler)(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);

// One customer function a chip offers: the control that carries it and its handler.
struct ZELKORA_API KROV_Customer_Passageway {
    E_Customer_Fun_id id;
    uint32_t Passageway_index;  // control selector
    uint32_t Guid_index;        // 2 = EXT_UNIT1 (unit 3), 3 = EXT_UNIT2 (unit 4)
    Customer_Handler TarFun;

    // Runs the handler on the holder's channel the row names; null for an inert row, an unknown
    // channel or no holder.
    void* exe(Extension_Unit_Base_Class* pextunit, uint8_t* data, uint8_t len) const;
    // The first row of `list` with `id`, run; null when the list has none.
    static void* Find_Exe(const std::list<KROV_Customer_Passageway>& list, uint32_t id,
                          Extension_Unit_Base_Class* pextunit, uint8_t* data, uint8_t len);
};

// Packet of the raw customer function.
typedef struct _Data_Pack_ {
    uint8_t u8_type;
    uint8_t u8_GS;  // 0 = set only, other = set and get
    uint8_t u8_data[62];
} Data_Pack, *pData_Pack;

// One debug answer as the camera sends it (size and val big-endian).
struct Debug_Struct {
    int8_t str[16];
    uint32_t size;
    uint32_t val[11];
};
static_assert(sizeof(Debug_Struct) == 64, "one 64-byte answer");

// Turns size and the eleven values into host byte order, in place.
ZELKORA_API void DataCode(Debug_Struct* p);

// The handlers. Those given a null buffer with a non-zero length send nothing and return null.
// A handler whose request fails returns null: I2C_W, I2C_R, KROV_CUSTOMER, UART_W, UART_R and
// Communication return the pointer value 1 when every request went through (the UART buffer then
// holds the answer; after a failed read it holds zeros), DORV_AP 1 when the firmware
// acknowledged. KROV_DEBUG and KROV_DEBUG_2 return their own static report (at most 4095
// characters), valid until their next call, or null when an exchange of it failed.

ZELKORA_API void* I2C_W(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* I2C_R(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* UART_W(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* UART_R(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* Communication(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* KROV_CUSTOMER(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* DORV_AP(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* KROV_DEBUG(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);
ZELKORA_API void* KROV_DEBUG_2(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len);

// Passageway rows of a chip family (a Chip_Enum value) from its profile, in the order its
// constructor adds them; none for a chip code without a profile.
ZELKORA_API std::list<KROV_Customer_Passageway> Passageway_Rows(uint32_t chip);

#endif
