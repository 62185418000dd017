// SPDX-License-Identifier: LicenseRef-zelkora
// Chip families of the virtual camera: identification registers and the unit they answer on.
#include "model/Chip_Model.h"

#include "model/Config_Error.h"

#include <iterator>
#include <stdexcept>

#include "model/Camera_Model.h"

namespace vcam {

namespace {

using namespace passageway_role;

// constexpr: the table exists before any static initialiser runs, so a scenario loaded from one
// finds every row.
// clang-format off
constexpr Chip_Row kChips[] = {
    //  name      family                 unit  0x20FF 0x2051 0x20D9 frame  port
    //  restart: 0x2030..0x2034 sequence, 0x20D8 <- 0xA5, 0x20D8 <- 0x5A
    //  passageway controls: unit, selector, functions
    {"SPCA2620", Chip_Family::SPCA2620, 4, 0xD2, 0x00, 0x00, 1024, Flash_Port::None,
     {true, false, Loader_Entry::None},
     {{3, 3, I2c | Debug | Command}, {3, 1, Uart}, {3, 2, Uart}}},
    {"SPCA2650", Chip_Family::SPCA2650, 4, 0x04, 0x00, 0x02, 1024, Flash_Port::Port_2650,
     {false, true, Loader_Entry::Restart},
     {{3, 1, I2c | Uart}, {3, 5, Debug | Command}, {3, 2, Uart}, {4, 28, Customer}}},
    {"SPCA2281", Chip_Family::SPCA2281, 3, 0xA8, 0x00, 0x00, 4096, Flash_Port::Port_2281,
     {true, false, Loader_Entry::None},
     {{4, 1, I2c | Uart | Debug | Command}, {4, 2, Uart}, {4, 28, Customer}}},
    {"SPCA2085", Chip_Family::SPCA2085, 4, 0xC9, 0x01, 0x00, 1024, Flash_Port::None,
     {true, false, Loader_Entry::None},
     {{3, 1, I2c | Uart}, {3, 3, Debug | Command}, {3, 2, Uart}}},
    {"SPCA2092", Chip_Family::SPCA2092, 4, 0xC5, 0x01, 0x00, 1024, Flash_Port::None,
     {true, false, Loader_Entry::None},
     {{3, 1, I2c | Uart}, {3, 3, Debug | Command}, {3, 2, Uart}}},
    {"SPCA2282", Chip_Family::SPCA2282, 4, 0xFF, 0xFF, 0x00, 1024, Flash_Port::Port_2650,
     {false, true, Loader_Entry::In_Place},
     {{3, 1, I2c | Uart}, {3, 5, Debug | Command}, {3, 2, Uart}, {4, 28, Customer}}},
    // An ISP whose identification bytes no chip test knows: no restart, no passageways.
    {"NONE",     Chip_Family::UNKNOW,   4, 0x55, 0x55, 0x55, 1024, Flash_Port::None,
     {false, false, Loader_Entry::None},
     {}},
};
// clang-format on

// Scenario "id_registers": {"20FF": code, "2051": byte, "20D9": byte} overrides the chip's bytes.
void apply_id_registers(Camera_Model& model) {
    const Chip_Row& row = chip_row(model);
    model.isp_regs[0x20FF] = row.code;
    model.isp_regs[0x2051] = row.id1;
    model.isp_regs[0x20D9] = row.id2;
    if (!model.config().contains("id_registers")) return;
    for (const auto& [key, value] : model.config()["id_registers"].items()) {
        unsigned long addr = std::stoul(key, nullptr, 16);
        if (addr > 0xFFFF) throw Config_Error("id_registers", "id register out of range: " + key);
        model.isp_regs[addr] = value.get<uint8_t>();
    }
}

}  // namespace

Chip_Rows chip_rows() { return {kChips, std::size(kChips)}; }

const Chip_Row* find_chip_row(const std::string& name) {
    for (const auto& row : kChips)
        if (name == row.name) return &row;
    return nullptr;
}

const Chip_Row& chip_row(const Camera_Model& model) {
    const Chip_Row* row = find_chip_row(model.chip);
    if (row == nullptr) throw Config_Error("chip", "unknown chip " + model.chip);
    return *row;
}

uint16_t frame_length(const Camera_Model& model) {
    return model.config().value("frame_length", chip_row(model).frame_length);
}

void install_chip(Camera_Model& model) {
    model.chip = model.config().value("chip", std::string("SPCA2650"));
    model.unit = chip_row(model).unit;
    install_register_controls(model, model.unit);
    apply_id_registers(model);
    // The identification bytes are the silicon's: a restart brings them back.
    model.on_boot.push_back([](Camera_Model& m) { apply_id_registers(m); });
}

}  // namespace vcam
