// SPDX-License-Identifier: LicenseRef-zelkora
// Flash register sequences: the serial-flash status preparation that the SPCA2650 and
// SPCA2281 run through their ISP ports before a piece transfer, and the SPCA2085 reads.
#include "Chip_Flash_Reg.h"

#include <unistd.h>

#include <vector>

#include "Chip_Profile.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Flash_Port_Frames.h"

namespace {

namespace port = zelkora::port;

// The port settles within 5 ms; every access of these sequences waits that long after it.
constexpr useconds_t kPortWaitUs = 5000;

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
    const std::optional<Flash_Reg_Sequence>& row = profile_->flash_reg.read;
    if (!row) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Reg() {
    const std::optional<Flash_Reg_Sequence>& row = profile_->flash_reg.write;
    if (!row) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}
