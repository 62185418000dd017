// SPDX-License-Identifier: LicenseRef-zelkora
// Serial-flash identification of the chip protocols: reading the flash's identification
// bytes, deciding part, type and command set by table, loading the set into the ISP and
// asking the frame length.
#include "Flash_Identification.h"

#include <cstring>
#include <vector>

#include "Chip_Profile.h"
#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Class/Flash_Port_Frames.h"
#include "Flash_Size.h"

namespace {

namespace sel = zelkora::selector;

// ---- Identification bytes ----------------------------------------------------------------

// SPCA2620/SPCA2085: the ISP asks the flash itself, one command at a time.
constexpr uint8_t kIdCommands[3] = {0x9F, 0x90, 0xAB};
constexpr uint8_t kIdTableIndex = 13;

// SPCA2650/SPCA2281: the host runs the ISP's serial-flash port (frames B-ID and A-ID, without
// the 5 ms waits of the flash-register sequences); the bytes received land in Val_G.

// ---- Part decisions ----------------------------------------------------------------------

// Answers to the three commands (SPCA2620/SPCA2085): first matching line wins.
struct Answer_Rule {
    int answer;  // 0: to 0x9F, 1: to 0x90, 2: to 0xAB
    uint8_t bytes[3];
    Serial_Flash_Part part;
};

const std::vector<Answer_Rule> kAnswerRules = {
    {0, {0x1F, 0x84, 0x01}, SF_AT25SF041},  {0, {0xC2, 0x20, 0x10}, SF_MX25L512},
    {0, {0x9D, 0x40, 0x10}, SF_PM25LQ512},  {0, {0xC8, 0x40, 0x10}, SF_GD25D05},
    {0, {0xA1, 0x31, 0x11}, SF_FM25F01},    {0, {0x1C, 0x30, 0x13}, SF_EN25Q40A},
    {0, {0x9D, 0x40, 0x13}, SF_IS25LQ040B}, {0, {0xA1, 0x40, 0x13}, SF_FM25Q04},
    {0, {0xC8, 0x40, 0x13}, SF_GD25Q40C},   {0, {0x7F, 0x9D, 0x20}, SF_PM25LD512},
    {1, {0xBF, 0x48, 0xBF}, SF_SST25VF512}, {1, {0xEF, 0x12, 0xEF}, SF_W25X40CLSNIG},
    {2, {0x9D, 0x7B, 0x7F}, SF_PM25LV512},
};

// Port bytes (SPCA2650/SPCA2281): a step applies when its keys fit; it then gives `part`,
// or, with a choice byte, the part listed for that byte, else `otherwise`. kGoOn as
// `otherwise` lets the later steps decide.
constexpr int kNoChoice = -1;
constexpr uint32_t kGoOn = 0xFFFFFFFF;

struct Port_Key {
    int index;
    uint8_t value;
};

struct Port_Choice {
    uint8_t value;
    Serial_Flash_Part part;
};

struct Port_Step {
    std::vector<Port_Key> keys;
    int choice_index;
    std::vector<Port_Choice> choices;
    uint32_t otherwise;  // a Serial_Flash_Part, or kGoOn
};

const std::vector<Port_Step> kPortSteps = {
    {{{0, 0xA1}, {1, 0x40}}, 2, {{0x13, SF_FM25Q04}}, SF_UNDEFINED},
    {{{0, 0xEF}, {1, 0x30}}, 2, {{0x13, SF_W25X40CLSNIG}}, SF_UNDEFINED},
    {{{1, 0x1C}}, kNoChoice, {}, SF_EN25Q40A},
    {{{1, 0xC8}}, 0, {{0x10, SF_GD25Q512}, {0x13, SF_GD25Q40C}}, SF_UNDEFINED},
    {{{1, 0xC2}}, kNoChoice, {}, SF_MX25L512},
    {{{1, 0x7F}}, kNoChoice, {}, SF_PM25LD512},
    {{{1, 0xA1}}, kNoChoice, {}, SF_FM25F01},
    {{{1, 0x9D}}, 5, {{0x10, SF_IS25LQ512}, {0x13, SF_IS25LQ040B}}, kGoOn},
    {{{1, 0xEF}}, kNoChoice, {}, SF_W25X40CLSNIG},
    {{{0, 0xE0}}, 1, {{0x40, SF_BG25Q40A}}, SF_UNDEFINED},
    {{{0, 0x1C}}, 1, {{0x30, SF_EN25Q40A}, {0x31, SF_EN25F20A}}, SF_UNDEFINED},
    {{{0, 0xC8}}, 1, {{0x40, SF_GD25Q40C}}, SF_UNDEFINED},
};

// ---- Types and sets ----------------------------------------------------------------------

const Serial_Flash_Command* const kTypeSets[] = {&SF_PMC_CMD,  &SF_SST_CMD,  &SF_MX_CMD,    &SF_EON_CMD,
                                                 &SF_AMIC_CMD, &SF_MX32_CMD, &SF_UNKNOW_CMD};

const Serial_Flash_Command& set_of(uint32_t type) { return *kTypeSets[type > SF_UNKNOW ? SF_UNKNOW : type]; }

}  // namespace

namespace {

// The identification bytes as the family reads them: Val (three answer words, low byte
// first received) or Val_G (port bytes; those not read stay 0).
struct Id_Bytes {
    uint32_t Val[3] = {0, 0, 0};
    uint8_t Val_G[6] = {0, 0, 0, 0, 0, 0};
};

uint8_t byte_of(uint32_t word, int i) { return static_cast<uint8_t>(word >> (8 * i)); }

Serial_Flash_Part decide_answers(const Id_Bytes& id) {
    for (const auto& rule : kAnswerRules) {
        uint32_t word = id.Val[rule.answer];
        if (byte_of(word, 0) == rule.bytes[0] && byte_of(word, 1) == rule.bytes[1] &&
            byte_of(word, 2) == rule.bytes[2])
            return rule.part;
    }
    return SF_UNDEFINED;
}

Serial_Flash_Part decide_port(const Id_Bytes& id) {
    for (const auto& step : kPortSteps) {
        bool fits = true;
        for (const auto& key : step.keys) fits = fits && id.Val_G[key.index] == key.value;
        if (!fits) continue;
        if (step.choice_index == kNoChoice) return static_cast<Serial_Flash_Part>(step.otherwise);
        for (const auto& choice : step.choices)
            if (id.Val_G[step.choice_index] == choice.value) return choice.part;
        if (step.otherwise != kGoOn) return static_cast<Serial_Flash_Part>(step.otherwise);
    }
    return SF_UNDEFINED;
}

Serial_Flash_Type type_of(const Flash_Port_Kind& f, Serial_Flash_Part part) {
    for (const auto& rule : f.types)
        if (rule.part == part) return rule.type;
    return SF_MX;
}

}  // namespace

// ---- Operations --------------------------------------------------------------------------

namespace {

// Identification and part decision, shared by both forms of Read_Flash_type.
struct Flash_Reader {
    Extension_Unit_Chip_Protocol& chip;
    ExtUnit& xu;
    uint16_t unit;

    int32_t send(Windows_UVC_xu_control request, uint8_t* data = nullptr) {
        request.p_data = data != nullptr ? data : reinterpret_cast<uint8_t*>(&request.u_rev);
        return xu.EXT_UNIT_IO(&request);
    }

    // Stores `command` at `index` of the ISP's serial-flash command table (four requests).
    // Stops at the first failing request: the byte on selector 8 lands at whatever index
    // selector 7 holds, so after a failed index it would overwrite another command.
    int32_t load_command(uint8_t index, uint8_t command) {
        int32_t status = send(zelkora::xu_get_len(sel::kFlashCmdIndex, unit, 0));
        if (status == 0) status = send(zelkora::xu_set_cur(sel::kFlashCmdIndex, unit, 1, index));
        if (status == 0) status = send(zelkora::xu_get_len(sel::kFlashCmdByte, unit, 1));
        if (status == 0) status = send(zelkora::xu_set_cur(sel::kFlashCmdByte, unit, 1, command));
        return status;
    }

    // A failed read gives 0, as a failed answer does above.
    void run_port(const zelkora::port::Port_Frame& frame, Id_Bytes& id) {
        zelkora::port::run_frame(chip, frame, 0, id.Val_G);
    }

    Serial_Flash_Part identify(const Flash_Port_Kind& f) {
        Id_Bytes id;
        switch (f.method) {
            case Flash_Id_Method::Command_Table:
                for (int i = 0; i < 3; ++i) {
                    load_command(kIdTableIndex, kIdCommands[i]);
                    send(zelkora::xu_get_len(sel::kFlashIdAnswer, unit, 3));
                    uint32_t answer = 0;
                    send(zelkora::xu_get_cur(sel::kFlashIdAnswer, unit, 3),
                         reinterpret_cast<uint8_t*>(&answer));
                    id.Val[i] = answer;
                }
                return decide_answers(id);
            case Flash_Id_Method::Port_2650:
                run_port(zelkora::port::kFrame_B_ID, id);
                return decide_port(id);
            case Flash_Id_Method::Port_2281:
                // Sent twice in a row; only the second run's bytes are decided on.
                run_port(zelkora::port::kFrame_A_ID, id);
                id = Id_Bytes{};
                run_port(zelkora::port::kFrame_A_ID, id);
                return decide_port(id);
        }
        return SF_UNDEFINED;
    }
};

}  // namespace

Serial_Flash_Command Extension_Unit_Chip_Protocol::Read_Flash_type(uint8_t* pSF_type) {
    const Flash_Port_Kind& f = profile_->flash_port;
    Flash_Reader reader{*this, channel(), unit()};
    const Serial_Flash_Part part = reader.identify(f);
    flash_bytes_ = Addressable_Flash(profile_->download.image.window, part);
    Serial_Flash_Type SF_Type = type_of(f, part);
    Serial_Flash_Command SF_Cmd = set_of(SF_Type);
    zelkora::log_value("Put_Serial_Flash_Type_Name(SF_Type)", "Get_Flash_Type= %s \r\n",
                       Put_Serial_Flash_Type_Name(SF_Type));
    if (pSF_type != nullptr) *pSF_type = static_cast<uint8_t>(SF_Type);
    SF_Command = SF_Cmd;
    SF_Command_Set = f.pmc_loaded_as_mx && SF_Type == SF_PMC ? SF_MX_CMD : SF_Cmd;
    // The ISP never gets a chip-erase command: one stray request must not wipe the firmware.
    SF_Command_Set.SF_ChipErase = 0xFF;
    return SF_Cmd;
}

int32_t Extension_Unit_Chip_Protocol::Read_Flash_type() {
    const Flash_Port_Kind& f = profile_->flash_port;
    Flash_Reader reader{*this, channel(), unit()};
    return reader.identify(f);
}

int32_t Extension_Unit_Chip_Protocol::Set_Flash_type(bool ReSet) {
    ZK_TRACE();
    // Only a type with a command set may be loaded; anything else would fill the ISP's
    // table with bytes no flash understands.
    if (SF_Command.SF_TYPE >= SF_UNKNOW) {
        ZK_TRACE();
        return profile_->flash_port.refusal;
    }
    const Serial_Flash_Command& source = ReSet ? SF_Command : SF_Command_Set;
    uint8_t Poll_Flash_CMD[12];
    std::memcpy(Poll_Flash_CMD, &source, sizeof(Poll_Flash_CMD));
    Flash_Reader reader{*this, channel(), unit()};
    // A table loaded in part holds commands of no flash (a block erase where the sector
    // erase belongs, a stale program command): nothing may erase or program with it.
    for (uint8_t k = 1; k <= 12; ++k) {
        if (reader.load_command(k, Poll_Flash_CMD[k - 1]) != 0) {
            ZK_TRACE();
            return ZK_ERR_FLASH_TYPE;
        }
    }
    ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Get_Flash_Length_Mes(uint16_t& Frame_Data_Length) {
    const Frame_Length_Source& f = profile_->frame_length;
    ZK_TRACE();
    if (f.clears_2501) Write_ISP_Register(0x2501, 0x00);
    int32_t status = ZK_OK;
    uint32_t answer = 0;
    for (const auto& row : f.length_rows) {
        Windows_UVC_xu_control request{
            row.request == zelkora::kSetCur ? zelkora::kTypeWrite : zelkora::kTypeRead,
            row.request,
            row.selector,
            unit(),
            row.length,
            nullptr,
            row.preset};
        if (row.send_read_id) request.u_rev = SF_Command_Set.SF_ReadId;
        request.p_data = reinterpret_cast<uint8_t*>(&request.u_rev);
        int32_t result = channel().EXT_UNIT_IO(&request);
        answer = request.u_rev;
        if (result == 0) continue;
        if (!f.length_goes_on) return ZK_ERR_FLASH_IO;
        ZK_TRACE();
        status = ZK_ERR_FLASH_IO;
    }
    Frame_Data_Length = static_cast<uint16_t>(answer & 0xFFFF);
    ZK_TRACE();
    return status;
}
