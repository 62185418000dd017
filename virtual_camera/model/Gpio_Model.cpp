// SPDX-License-Identifier: LicenseRef-zelkora
// GPIO lines of the virtual camera: output enable, output value, input value and pull-down
// bits in the ISP register space. An input value bit reads the driven level when its line is
// an output, else the level outside (scenario "gpio_inputs"), else low when the pull-down is
// on, else high (an undriven line idles high).
#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/Camera_Model.h"

#include "model/Config_Error.h"

namespace vcam {

namespace {

struct Bit {
    uint16_t addr;  // 0: the line has no such bit
    uint8_t bit;
};

struct Line_Row {
    uint32_t id;  // the number the host names the line by
    Bit output_enable, output_value, input_value, pull_down;
};

constexpr Bit kNone{0, 0};

const Line_Row kLines[] = {
    {0, {0x2041, 0}, {0x2043, 0}, {0x2045, 0}, {0x20E8, 1}},
    {1, {0x2041, 1}, {0x2043, 1}, {0x2045, 1}, {0x20E8, 2}},
    {2, {0x2041, 2}, {0x2043, 2}, {0x2045, 2}, {0x20E8, 3}},
    {3, {0x2041, 3}, {0x2043, 3}, {0x2045, 3}, {0x20E8, 4}},
    {4, {0x2041, 4}, {0x2043, 4}, {0x2045, 4}, {0x20E8, 5}},
    {5, {0x2041, 5}, {0x2043, 5}, {0x2045, 5}, {0x20E8, 6}},
    {6, {0x2041, 6}, {0x2043, 6}, {0x2045, 6}, {0x20E8, 7}},
    {7, {0x2041, 7}, {0x2043, 7}, {0x2045, 7}, kNone},
    {8, {0x2042, 0}, {0x2044, 0}, {0x2046, 0}, kNone},
    {9, {0x2042, 1}, {0x2044, 1}, {0x2046, 1}, kNone},
    {10, {0x2042, 2}, {0x2044, 2}, {0x2046, 2}, kNone},
    {11, {0x2042, 3}, {0x2044, 3}, {0x2046, 3}, kNone},
    {128, {0x2056, 0}, {0x2057, 0}, {0x2058, 0}, kNone},
    {129, {0x2056, 1}, {0x2057, 1}, {0x2058, 1}, kNone},
    {256, {0x204C, 1}, {0x204C, 0}, {0x204C, 3}, kNone},
};

// Registers the lines live in, with their value after power-up: every line an undriven input,
// the pull-downs of GPIO 0 to 6 on (scenario "gpio_pull_down" sets 0x20E8).
struct Reset_Value {
    uint16_t addr;
    uint8_t value;
};
const Reset_Value kResetValues[] = {
    {0x2041, 0x00}, {0x2042, 0x00}, {0x2043, 0x00}, {0x2044, 0x00}, {0x2045, 0x00}, {0x2046, 0x00},
    {0x2056, 0x00}, {0x2057, 0x00}, {0x2058, 0x00}, {0x204C, 0x00}, {0x20E8, 0xFE},
};

bool bit_of(const Camera_Model& m, Bit b) { return b.addr != 0 && (m.isp_regs[b.addr] >> b.bit & 1); }

struct Outside {
    bool driven = false;
    bool level = false;
};

// The level the input value bit of `line` shows.
bool input_level(const Camera_Model& m, const Line_Row& line, const Outside& outside) {
    if (bit_of(m, line.output_enable)) return bit_of(m, line.output_value);
    if (outside.driven) return outside.level;
    return !bit_of(m, line.pull_down);
}

void reset(Camera_Model& m, uint8_t pull_down) {
    for (const auto& r : kResetValues) m.isp_regs[r.addr] = r.value;
    m.isp_regs[0x20E8] = pull_down;
}

}  // namespace

void install_gpio(Camera_Model& model) {
    // What drives each line from outside the camera, by line number.
    auto outside = std::make_shared<std::vector<Outside>>(std::size(kLines));
    if (model.config().contains("gpio_inputs"))
        for (const auto& [key, value] : model.config()["gpio_inputs"].items()) {
            size_t i = 0;
            while (i < std::size(kLines) && std::to_string(kLines[i].id) != key) ++i;
            if (i == std::size(kLines)) throw Config_Error("gpio_inputs", "no line " + key);
            (*outside)[i] = {true, value.get<int>() != 0};
        }
    uint8_t pull_down = model.config().value("gpio_pull_down", static_cast<uint8_t>(0xFE));
    reset(model, pull_down);
    model.on_boot.push_back([pull_down](Camera_Model& m) { reset(m, pull_down); });

    // The input value registers hold no state of their own: each read computes the lines'
    // bits and keeps the stored value in the others.
    std::vector<uint16_t> input_registers;
    for (const auto& line : kLines)
        if (std::find(input_registers.begin(), input_registers.end(), line.input_value.addr) ==
            input_registers.end())
            input_registers.push_back(line.input_value.addr);
    Camera_Model* m = &model;
    for (uint16_t addr : input_registers)
        model.hook_isp(addr, addr,
                       {[m, outside](uint16_t a, uint8_t stored) {
                            uint8_t value = stored;
                            for (size_t i = 0; i < std::size(kLines); ++i) {
                                const Line_Row& line = kLines[i];
                                if (line.input_value.addr != a) continue;
                                uint8_t mask = static_cast<uint8_t>(1u << line.input_value.bit);
                                value = static_cast<uint8_t>(value & ~mask);
                                if (input_level(*m, line, (*outside)[i])) value |= mask;
                            }
                            return value;
                        },
                        nullptr});
}

}  // namespace vcam
