// SPDX-License-Identifier: LicenseRef-zelkora
// GPIO writes under one failed request at each position: each changes one or two bits of the
// line registers by read-modify-write. A run that reports success has changed exactly those
// bits; no run changes another bit of any ISP register, nor the flash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Families.h"
#include "camera_api/Camera_Api.h"

namespace fault_matrix {
namespace {

struct Bit_Change {
    uint16_t addr;
    uint8_t mask;
    uint8_t value;  // of the masked bits afterwards
};

struct Gpio_Write {
    const char* name;
    int (*call)(pDevice_Point);
    std::vector<Bit_Change> changes;
};

// The lines' registers before every run: every bit a write below changes starts at the other
// level, and the bits around it are mixed, so that a byte written from a wrong read shows.
// 0x204C bit 3 is the high-drive line's input level, which reads high while the line is an
// undriven input: a read-modify-write writes back what it read.
const Bit_Change kStart[] = {
    {0x2041, 0xFF, 0x5A}, {0x2042, 0xFF, 0x05}, {0x2043, 0xFF, 0xA5}, {0x2044, 0xFF, 0x05},
    {0x2056, 0xFF, 0x01}, {0x2057, 0xFF, 0x03}, {0x204C, 0xFF, 0x0D}, {0x20E8, 0xFF, 0xFE},
};

// One write of each kind, on lines of three register groups. Line bits: GPIO n (0..7) output
// enable 0x2041 bit n, pull-down 0x20E8 bit n + 1 (n up to 6); GPIO 8..11 output value 0x2044
// bit n - 8; the high-drive line (256) output value 0x204C bit 0, beside its other bits.
const std::vector<Gpio_Write>& gpio_writes() {
    static const std::vector<Gpio_Write> rows = {
        {"output init GPIO 2",
         [](pDevice_Point p) { return Camera_Output_GPIO_Init_Api(p, 2); },
         {{0x2041, 0x04, 0x04}}},
        {"input init GPIO 3",
         [](pDevice_Point p) { return Camera_Input_GPIO_Init_Api(p, 3); },
         {{0x2041, 0x08, 0x00}, {0x20E8, 0x10, 0x00}}},
        {"set GPIO 9 high",
         [](pDevice_Point p) { return Camera_Set_Output_GPIO_Api(p, 9, 1); },
         {{0x2044, 0x02, 0x02}}},
        {"set high-drive low",
         [](pDevice_Point p) { return Camera_Set_Output_GPIO_Api(p, 256, 0); },
         {{0x204C, 0x01, 0x00}}},
    };
    return rows;
}

using Registers = std::array<uint8_t, 0x10000>;

Judgement judge_registers(const Registers& before, const Registers& after,
                          const std::vector<Bit_Change>& changes) {
    Judgement j;
    j.intended = true;
    for (uint32_t addr = 0; addr < before.size(); ++addr) {
        uint8_t allowed = 0;
        for (const auto& c : changes)
            if (c.addr == addr) allowed |= c.mask;
        const uint8_t changed = before[addr] ^ after[addr];
        char text[96];
        if (changed & ~allowed) {
            j.damaged = true;
            snprintf(text, sizeof text, "register 0x%04X changed from 0x%02X to 0x%02X; ", addr, before[addr],
                     after[addr]);
            j.what += text;
        }
    }
    for (const auto& c : changes) {
        if ((after[c.addr] & c.mask) == c.value) continue;
        j.intended = false;
        char text[96];
        snprintf(text, sizeof text, "register 0x%04X holds 0x%02X, bits 0x%02X not as intended; ", c.addr,
                 after[c.addr], c.mask);
        j.what += text;
    }
    return j;
}

class Gpio_Matrix : public Matrix_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Gpio_Matrix, LineWrites) {
    const Family& f = family_of(GetParam());
    vcam::Camera_Model* model = nullptr;
    pDevice_Point point = nullptr;
    Registers before{};
    Bytes flash_before;
    for (const Gpio_Write& g : gpio_writes()) {
        Write_Under_Test w{f.chip, "GPIO", g.name};
        w.arrange = [&] {
            fresh_world();
            model = &add_camera({{"chip", f.chip}});
            int n = 0;
            Camera_Count(&n);
            point = Camera_Device_Point_Init(0);
            for (const auto& s : kStart) model->isp_regs[s.addr] = s.value;
            before = model->isp_regs;
            flash_before = model->flash->content();
        };
        w.act = [&] { return point != nullptr && g.call(point) == 0; };
        w.judge = [&] {
            Judgement j = judge_registers(before, model->isp_regs, g.changes);
            if (model->flash->content() != flash_before) {
                j.damaged = true;
                j.what += "flash changed";
            }
            return j;
        };
        w.clean_up = [&] { Camera_Device_Point_UnInit(&point); };
        run_matrix(w);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Gpio_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
