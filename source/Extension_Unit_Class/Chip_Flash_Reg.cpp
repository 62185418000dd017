// Flash register sequences: the serial-flash status preparation that the SPCA2650 and
// SPCA2281 run through their ISP ports before a piece transfer, and the SPCA2085 reads.
#include "Chip_Flash_Reg.h"

#include <unistd.h>

#include <vector>

#include "Extension_Unit/zelkora_log.h"
#include "Chip_Profile.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Flash_Port_Frames.h"

namespace {

namespace port = zelkora::port;
using port::Port_Access;
using port::Port_Frame;
using port::R;
using port::W;

// The port settles within 5 ms; every access of these sequences waits that long after it.
constexpr useconds_t kPortWaitUs = 5000;

// Accesses of the SPCA2281 and SPCA2085 sequences that are no port frame of their own.
constexpr Port_Access kA_Probe[] = {R(0x20D0)};
constexpr Port_Access kA_Id_Registers[] = {R(0x0700), R(0x0701), R(0x0702), R(0x0703)};
// Write disable (0x04) sent with no frame open: the port sends each byte as a frame of its
// own, so the write enable left by the frames before it is withdrawn.
constexpr Port_Access kA_Loose_Wrdi[] = {W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021), W(0x2022, 0x00)};
constexpr Port_Access kC_Registers[] = {R(0x20DA), R(0x20D9),       R(0x041B),
                                        R(0x04D2), W(0x2091, 0x54), R(0x2051)};

constexpr uint32_t type_bit(Serial_Flash_Type type) { return 1u << type; }

}  // namespace

// Status register <- 0x00 whatever the flash: B-ID only opens the port's conversation.
const Flash_Reg_Sequence kFlashRegUnprotect2650 = {
    true, {{kAnyFlashType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}}};
const Flash_Reg_Sequences kFlashReg2650 = {&kFlashRegUnprotect2650, &kFlashRegUnprotect2650};

// MX: a write enable and a status read, the enable withdrawn again. Nothing is programmed: a
// page-program frame here would overwrite the firmware's first bytes.
const Flash_Reg_Sequence kFlashRegRead2281 = {
    true,
    {{type_bit(SF_PMC),
      {port::frame("0x20D0", kA_Probe), port::kFrame_A_ID, port::frame("0x0700..0x0703", kA_Id_Registers)}},
     {type_bit(SF_MX), {port::kFrame_A_WREN, port::kFrame_A_RDSR, port::frame("loose WRDI", kA_Loose_Wrdi)}}}};
const Flash_Reg_Sequence kFlashRegWrite2281 = {
    true, {{kAnyFlashType, {port::kFrame_A_RDSR, port::kFrame_A_WREN, port::kFrame_A_WRSR, port::kFrame_A_RDSR}}}};
const Flash_Reg_Sequences kFlashReg2281 = {&kFlashRegRead2281, &kFlashRegWrite2281};

const Flash_Reg_Sequence kFlashRegRead2085 = {
    false, {{type_bit(SF_PMC) | type_bit(SF_MX), {port::frame("SPCA2085 registers", kC_Registers)}}}};
const Flash_Reg_Sequences kFlashReg2085 = {&kFlashRegRead2085, nullptr};

const Flash_Reg_Sequences kFlashRegNone = {nullptr, nullptr};

namespace {

void send_frames(Extension_Unit_Chip_Protocol& chip, const Flash_Reg_Sequence& row, uint8_t type) {
    const uint32_t bit = type < 32 ? 1u << type : 0;
    for (const auto& choice : row.by_type) {
        if ((choice.types & bit) == 0) continue;
        for (const auto& f : choice.frames) port::run_frame(chip, f, kPortWaitUs);
        return;
    }
}

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Reg() {
    const Flash_Reg_Sequence* row = profile_->flash_reg.read;
    if (row == nullptr) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Reg() {
    const Flash_Reg_Sequence* row = profile_->flash_reg.write;
    if (row == nullptr) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}
