// Flash register sequences: the serial-flash status preparation that the SPCA2650 and
// SPCA2281 run through their ISP ports before a piece transfer, and the SPCA2085 reads.
#include <unistd.h>

#include <vector>

#include "Extension_Unit/zelkora_log.h"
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

enum class Reg_Op { Read, Write };

constexpr uint32_t type_bit(Serial_Flash_Type type) { return 1u << type; }
constexpr uint32_t kAnyType = 0xFFFFFFFFu;

// The frames sent for the flash types in `types`.
struct Type_Frames {
    uint32_t types;
    std::vector<Port_Frame> frames;
};

struct Reg_Operation {
    Chip_Family family;
    Reg_Op op;
    bool traced;  // a trace line before and after
    std::vector<Type_Frames> by_type;
};

// A family/operation without a row sends nothing (SPCA2620, SPCA2085 write).
const std::vector<Reg_Operation>& reg_operations() {
    static const std::vector<Reg_Operation> rows = {
        // Status register <- 0x00 whatever the flash: B-ID only opens the port's conversation.
        {Chip_Family::SPCA2650,
         Reg_Op::Read,
         true,
         {{kAnyType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}}},
        {Chip_Family::SPCA2650,
         Reg_Op::Write,
         true,
         {{kAnyType, {port::kFrame_B_ID, port::kFrame_B_WREN, port::kFrame_B_WRSR}}}},
        // MX: a write enable and a status read, the enable withdrawn again. Nothing is
        // programmed: a page-program frame here would overwrite the firmware's first bytes.
        {Chip_Family::SPCA2281,
         Reg_Op::Read,
         true,
         {{type_bit(SF_PMC),
           {port::frame("0x20D0", kA_Probe), port::kFrame_A_ID,
            port::frame("0x0700..0x0703", kA_Id_Registers)}},
          {type_bit(SF_MX),
           {port::kFrame_A_WREN, port::kFrame_A_RDSR, port::frame("loose WRDI", kA_Loose_Wrdi)}}}},
        {Chip_Family::SPCA2281,
         Reg_Op::Write,
         true,
         {{kAnyType, {port::kFrame_A_RDSR, port::kFrame_A_WREN, port::kFrame_A_WRSR, port::kFrame_A_RDSR}}}},
        {Chip_Family::SPCA2085,
         Reg_Op::Read,
         false,
         {{type_bit(SF_PMC) | type_bit(SF_MX), {port::frame("SPCA2085 registers", kC_Registers)}}}},
    };
    return rows;
}

const Reg_Operation* reg_operation(Chip_Family family, Reg_Op op) {
    for (const auto& row : reg_operations())
        if (row.family == family && row.op == op) return &row;
    return nullptr;
}

void send_frames(Extension_Unit_Chip_Protocol& chip, const Reg_Operation& row, uint8_t type) {
    const uint32_t bit = type < 32 ? 1u << type : 0;
    for (const auto& choice : row.by_type) {
        if ((choice.types & bit) == 0) continue;
        for (const auto& f : choice.frames) port::run_frame(chip, f, kPortWaitUs);
        return;
    }
}

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Read_Flash_Reg() {
    const Reg_Operation* row = reg_operation(family_, Reg_Op::Read);
    if (row == nullptr) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Write_Flash_Reg() {
    const Reg_Operation* row = reg_operation(family_, Reg_Op::Write);
    if (row == nullptr) return ZK_OK;
    if (row->traced) ZK_TRACE();
    send_frames(*this, *row, SF_Command.SF_TYPE);
    if (row->traced) ZK_TRACE();
    return ZK_OK;
}
