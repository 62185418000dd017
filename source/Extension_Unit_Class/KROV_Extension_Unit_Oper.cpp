// SPDX-License-Identifier: LicenseRef-zelkora
// Customer functions of the camera firmware: a family's passageway rows as a protocol's list,
// the dispatch of a row to its channel, and the handlers that talk to the firmware.
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"

#include <endian.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Chip_Profile.h"
#include "Extension_Unit/ext_unit.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Passageway_Table.h"
#include "zelkora_config.h"

namespace {

// The two pointer results a handler gives besides the debug report.
void* const kDone = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

constexpr uint8_t kPacket = 64;  // every command-channel and debug transfer
constexpr useconds_t kExchangeWait = 50000;

// Which handler serves each function id.
struct Handler_Row {
    E_Customer_Fun_id id;
    Customer_Handler handler;
};

constexpr Handler_Row kHandlers[] = {
    {F_I2C_W_id, I2C_W},         {F_I2C_R_id, I2C_R},   {F_DEBUG_id, KROV_DEBUG_2},
    {F_UART_W_id, UART_W},       {F_UART_R_id, UART_R}, {F_KROV_CUSTOMER, KROV_CUSTOMER},
    {F_WEX_UART, Communication}, {F_DORV_AP, DORV_AP},
};

Customer_Handler handler_of(E_Customer_Fun_id id) {
    for (const auto& row : kHandlers)
        if (row.id == id) return row.handler;
    return nullptr;
}

}  // namespace

namespace {

// The holder's channel a row names.
struct Guid_Channel {
    uint32_t guid;
    ExtUnit Extension_Unit_Base_Class::*channel;
};

constexpr Guid_Channel kGuidChannels[] = {
    {2, &Extension_Unit_Base_Class::EXT_UNIT1},
    {3, &Extension_Unit_Base_Class::EXT_UNIT2},
};

// The debug report: appends to a fixed buffer, never past its last byte, and cuts what does
// not fit. Each piece is formatted on its own, so no call reads the text it writes.
class Report {
public:
    template <size_t N>
    explicit Report(char (&buffer)[N]) : buffer_(buffer), capacity_(N) {
        buffer_[0] = '\0';
    }

    void append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        size_t room = capacity_ - length_;  // always at least the terminating zero
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer_ + length_, room, format, args);
        va_end(args);
        if (n < 0) {
            buffer_[length_] = '\0';
            return;
        }
        length_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    }

private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
};

// An answer as text: its bytes up to the first zero, at most the whole answer.
int text_length(const void* answer, size_t size) {
    return static_cast<int>(strnlen(static_cast<const char*>(answer), size));
}

// The debug handlers differ only in their waits, the order of the first exchange and how
// much of each item they report.
struct Debug_Variant {
    useconds_t wait;
    bool wait_twice_before_list;  // set, wait, wait, get (else set, wait, get, wait)
    bool item_values;             // decode size and values and report them
};

constexpr size_t kReportSize = 4096;

void* debug_report(ExtUnit* pXu, uint8_t index, char (&text)[kReportSize], const Debug_Variant& v) {
    Report report(text);
    // A report whose list or an item's answer never arrived is no report: null, so that a camera
    // that did not answer is not shown as one with nothing to report. The text keeps what came.
    uint8_t list[kPacket] = {};
    if (pXu->put_Property(index, kPacket, list) != 0) return nullptr;
    usleep(v.wait);
    if (v.wait_twice_before_list) {
        memset(list, 0, sizeof list);
        usleep(v.wait);
        if (pXu->get_Property(index, kPacket, list) != 0) return nullptr;
    } else {
        if (pXu->get_Property(index, kPacket, list) != 0) return nullptr;
        usleep(v.wait);
    }

    for (size_t i = 0; i < kPacket && list[i] != 0; ++i) {
        uint8_t code = list[i];
        zelkora::log_printf("Log indexf: %d\r\n", code);
        uint8_t request[kPacket];
        memset(request, code, sizeof request);
        if (pXu->put_Property(index, kPacket, request) != 0) return nullptr;
        usleep(v.wait);
        Debug_Struct answer;
        memset(&answer, 0, sizeof answer);
        if (pXu->get_Property(index, sizeof answer, reinterpret_cast<uint8_t*>(&answer)) != 0) return nullptr;
        usleep(v.wait);
        int length = text_length(&answer, sizeof answer);
        zelkora::log_printf("Log output: %.*s\r\n", length, reinterpret_cast<const char*>(&answer));
        if (!v.item_values) {
            report.append("Output:%.*s\r\n", length, reinterpret_cast<const char*>(&answer));
            continue;
        }
        report.append("Output:%.*s", length, reinterpret_cast<const char*>(&answer));
        DataCode(&answer);
        zelkora::log_printf("Size: %d\r\n", static_cast<int32_t>(answer.size));
        zelkora::log_printf("Val: 0x%08x %d \r\n", answer.val[0], static_cast<int32_t>(answer.val[0]));
        for (uint32_t k = 0; k < answer.size && k < std::size(answer.val); ++k)
            report.append("\t%08d", static_cast<int32_t>(answer.val[k]));
        report.append("\r\n");
    }
    return text;
}

}  // namespace

void* KROV_Customer_Passageway::exe(Extension_Unit_Base_Class* pextunit, uint8_t* data, uint8_t len) const {
    // A protocol whose holder was handed back has no channel to run on.
    if (TarFun == nullptr || pextunit == nullptr) return nullptr;
    for (const auto& g : kGuidChannels)
        if (g.guid == Guid_index)
            return TarFun(&(pextunit->*g.channel), static_cast<uint8_t>(Passageway_index), data, len);
    return nullptr;
}

void* KROV_Customer_Passageway::Find_Exe(const std::list<KROV_Customer_Passageway>& list, uint32_t id,
                                         Extension_Unit_Base_Class* pextunit, uint8_t* data, uint8_t len) {
    for (const auto& row : list)
        if (row.id == id) return row.exe(pextunit, data, len);
    return nullptr;
}

std::list<KROV_Customer_Passageway> Passageway_List(const Passageway_Table& table) {
    std::list<KROV_Customer_Passageway> rows;
    for (const Passageway_Offer& offer : table.rows)
        rows.push_back({offer.id, offer.selector, offer.guid, handler_of(offer.id)});
    return rows;
}

std::list<KROV_Customer_Passageway> Passageway_Rows(uint32_t chip) {
    const Chip_Profile* profile = Find_Chip_Profile(chip);
    return profile != nullptr ? Passageway_List(profile->passageways) : std::list<KROV_Customer_Passageway>{};
}

void DataCode(Debug_Struct* p) {
    p->size = be32toh(p->size);
    for (auto& v : p->val) v = be32toh(v);
}

// A handler given no buffer but a length has nothing to send and nowhere to put an answer.
static bool no_buffer(const uint8_t* dest_data, uint8_t len) { return dest_data == nullptr && len != 0; }

// The I2C and customer-packet handlers answer null when the driver refused a transfer: the device behind the
// ISP never saw the request, or its answer never came.

void* I2C_W(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    if (no_buffer(dest_data, len)) return nullptr;
    if (pXu->put_Property(index, len, dest_data) != 0) return nullptr;
    return kDone;
}

void* I2C_R(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    if (no_buffer(dest_data, len)) return nullptr;
    if (pXu->put_Property(index, len, dest_data) != 0) return nullptr;
    usleep(kExchangeWait);
    if (pXu->get_Property(index, len, dest_data) != 0) return nullptr;
    return kDone;
}

void* UART_R(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    if (no_buffer(dest_data, len)) return nullptr;
    const bool sent = pXu->put_Property(index, len, dest_data) == 0;
    // A failed read leaves zeros, never the request mistaken for an answer.
    if (len != 0) memset(dest_data, 0, len);
    const bool answered = pXu->get_Property(index, len, dest_data) == 0;
    // 1 only for an exchange that went both ways: an answer of zeros is otherwise all a caller sees.
    return sent && answered ? kDone : nullptr;
}

void* UART_W(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    return UART_R(pXu, index, dest_data, len);
}

void* Communication(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    if (no_buffer(dest_data, len)) return nullptr;
    void* result = UART_R(pXu, index, dest_data, len);
    if (pLog != nullptr && dest_data != nullptr)
        zelkora::log_printf("\n\n User_fuction_run1 PRINT %.*s\n", text_length(dest_data, len),
                            reinterpret_cast<const char*>(dest_data));
    return result;
}

void* KROV_CUSTOMER(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t len) {
    if (no_buffer(dest_data, len)) return nullptr;
    // The get flag is the packet's second byte; a shorter packet has none and is only sent.
    bool get = len > offsetof(Data_Pack, u8_GS) && reinterpret_cast<pData_Pack>(dest_data)->u8_GS != 0;
    if (pXu->put_Property(index, len, dest_data) != 0) return nullptr;
    if (get) {
        usleep(kExchangeWait);
        if (pXu->get_Property(index, len, dest_data) != 0) return nullptr;
    }
    return kDone;
}

void* DORV_AP(ExtUnit* pXu, uint8_t index, uint8_t* dest_data, uint8_t) {
    static const uint8_t kHeader[2] = {ZELKORA_DORV_AP_HEADER_BYTES};
    static const uint8_t kAck[2] = {ZELKORA_DORV_AP_ACK_BYTES};
    constexpr size_t kBlock = 16;
    // The command block is always 16 bytes, whatever length the caller gave.
    if (dest_data == nullptr) return nullptr;

    uint8_t packet[kPacket];
    packet[0] = kHeader[0];
    packet[1] = kHeader[1];
    memcpy(packet + 2, dest_data, kBlock);
    memset(packet + 2 + kBlock, 0x01, sizeof packet - 2 - kBlock);
    pXu->put_Property(index, kPacket, packet);

    memset(packet, 0, sizeof packet);
    packet[0] = ZELKORA_DORV_AP_COMMAND_BYTE;
    pXu->put_Property(index, kPacket, packet);

    uint8_t answer[kPacket] = {};
    pXu->get_Property(index, kPacket, answer);
    return answer[0] == kAck[0] && answer[1] == kAck[1] ? kDone : nullptr;
}

void* KROV_DEBUG(ExtUnit* pXu, uint8_t index, uint8_t*, uint8_t) {
    static char KROV_DEBUG_BUF[kReportSize];
    return debug_report(pXu, index, KROV_DEBUG_BUF, {20000, false, false});
}

void* KROV_DEBUG_2(ExtUnit* pXu, uint8_t index, uint8_t*, uint8_t) {
    static char KROV_DEBUG_BUF[kReportSize];
    return debug_report(pXu, index, KROV_DEBUG_BUF, {30000, true, true});
}
