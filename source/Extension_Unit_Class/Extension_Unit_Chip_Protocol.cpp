// SPDX-License-Identifier: LicenseRef-zelkora
// What every chip protocol shares: holder ownership, its channel, the model name and
// register access through the address/value control pairs.
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

#include <iterator>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "addresses and values travel little-endian in place");

#include "Chip_Profile.h"
#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

namespace {

// The six register-access pairs. The unit is the family's, filled in when a pair is used.
enum Register_Pair {
    Windows_set_isp_addr,
    Windows_get_isp_val,
    Windows_set_isp_val,
    Windows_set_sensor_addr,
    Windows_get_sensor_val,
    Windows_set_sensor_val
};

struct Register_Pair_Row {
    Register_Pair pair;
    uint16_t selector;
    uint8_t request_type;
    uint8_t request;
    uint16_t length;  // of the cur request, and the GET_LEN preset
};

constexpr Register_Pair_Row kRegisterPairs[] = {
    {Windows_set_isp_addr, zelkora::selector::kIspAddress, zelkora::kTypeWrite, zelkora::kSetCur, 2},
    {Windows_get_isp_val, zelkora::selector::kIspValue, zelkora::kTypeRead, zelkora::kGetCur, 1},
    {Windows_set_isp_val, zelkora::selector::kIspValue, zelkora::kTypeWrite, zelkora::kSetCur, 1},
    {Windows_set_sensor_addr, zelkora::selector::kSensorAddress, zelkora::kTypeWrite, zelkora::kSetCur, 2},
    {Windows_get_sensor_val, zelkora::selector::kSensorValue, zelkora::kTypeRead, zelkora::kGetCur, 2},
    {Windows_set_sensor_val, zelkora::selector::kSensorValue, zelkora::kTypeWrite, zelkora::kSetCur, 2},
};
static_assert(std::size(kRegisterPairs) == 6, "one row per pair");

Windows_XU_control_unit make_pair(Register_Pair pair, uint16_t unit, void* data) {
    const Register_Pair_Row& row = kRegisterPairs[pair];
    Windows_XU_control_unit xu{zelkora::xu_get_len(row.selector, unit, row.length),
                               {row.request_type, row.request, row.selector, unit, row.length, nullptr, 0}};
    xu.cur.p_data = static_cast<uint8_t*>(data);
    return xu;
}

}  // namespace

Extension_Unit_Chip_Protocol::Extension_Unit_Chip_Protocol(Extension_Unit_Base_Class* pextunit,
                                                           const Chip_Profile& profile)
    : str_name(profile.name),
      Id_List(Passageway_List(profile.passageways)),
      profile_(&profile),
      flash_bytes_(profile.download.image.window) {
    // Until the flash is identified there is no command set to load: Set_Flash_type refuses
    // instead of filling the ISP's table with zeros.
    SF_Command = SF_UNKNOW_CMD;
    SF_Command_Set = SF_UNKNOW_CMD;
    // Bound last: if building the rows fails the holder is still the creator's to free.
    pExtUnit = pextunit;
}

Extension_Unit_Chip_Protocol::~Extension_Unit_Chip_Protocol() {
    // The protocol owns its holder (and through it the channels) unless Remove_Bind handed
    // it back; the video-node descriptor is never ours and stays open.
    if (pExtUnit != nullptr) {
        delete pExtUnit;
        pExtUnit = nullptr;
    }
}

ExtUnit& Extension_Unit_Chip_Protocol::channel() { return pExtUnit->*profile_->registers.channel; }

uint16_t Extension_Unit_Chip_Protocol::unit() const { return profile_->registers.unit; }

uint32_t Extension_Unit_Chip_Protocol::flash_pieces() const { return flash_bytes_ / zelkora::kPieceSize; }

const char* Extension_Unit_Chip_Protocol::This_is() { return str_name.c_str(); }

Extension_Unit_Base_Class* Extension_Unit_Chip_Protocol::Remove_Bind() {
    Extension_Unit_Base_Class* holder = pExtUnit;
    pExtUnit = nullptr;
    return holder;
}

int32_t Extension_Unit_Chip_Protocol::transfer_register(int address_pair, uint16_t addr, int data_pair,
                                                        void* value) {
    // The address pair latches the register in the camera. A write whose latch failed is not
    // sent: its value would land in whichever register was latched before.
    Windows_XU_control_unit address = make_pair(static_cast<Register_Pair>(address_pair), unit(), &addr);
    int32_t status = channel().EXT_UNIT_IO(&address);
    Windows_XU_control_unit data = make_pair(static_cast<Register_Pair>(data_pair), unit(), value);
    if (status != 0 && data.cur.b_Request == zelkora::kSetCur) return status;
    status |= channel().EXT_UNIT_IO(&data);
    return status;
}

// A read delivers its value only when both transfers succeeded: after a failed latch the
// answer is another register's, so the caller's preset stays.
template <typename Value>
static int32_t deliver(int32_t status, const Value& read, Value* val) {
    if (status == 0 && val != nullptr) *val = read;
    return status;
}

int32_t Extension_Unit_Chip_Protocol::Read_ISP_Register(uint16_t addr, uint8_t* val) {
    uint8_t read = val != nullptr ? *val : 0;
    void* into = val != nullptr ? &read : nullptr;  // no buffer: the driver refuses the request
    return deliver(transfer_register(Windows_set_isp_addr, addr, Windows_get_isp_val, into), read, val);
}

int32_t Extension_Unit_Chip_Protocol::Write_ISP_Register(uint16_t addr, uint8_t val) {
    return transfer_register(Windows_set_isp_addr, addr, Windows_set_isp_val, &val);
}

int32_t Extension_Unit_Chip_Protocol::Read_Sensor_Register(uint16_t addr, uint16_t* val) {
    uint16_t read = val != nullptr ? *val : 0;
    void* into = val != nullptr ? &read : nullptr;
    return deliver(transfer_register(Windows_set_sensor_addr, addr, Windows_get_sensor_val, into), read, val);
}

int32_t Extension_Unit_Chip_Protocol::Write_Sensor_Register(uint16_t addr, uint16_t val) {
    return transfer_register(Windows_set_sensor_addr, addr, Windows_set_sensor_val, &val);
}
