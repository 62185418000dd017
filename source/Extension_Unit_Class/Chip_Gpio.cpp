// SPDX-License-Identifier: LicenseRef-zelkora
// GPIO lines of the chip protocols: the line tables, the mapping of line numbers to lines,
// and read-modify-writes of single ISP register bits through the class's register access.
#include "Chip_Gpio.h"

#include "Chip_Profile.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"

namespace {

// Address 0 and Vail 0xFF each tell GPIO_Input_Init to leave the pull-down alone.
constexpr Reg_Bits_Des kNoPullDown{0x0000, 0, 0xFF};

constexpr GPIO_CONTROL gpio(uint16_t oe, uint16_t ov, uint16_t iv, uint8_t bit, Reg_Bits_Des pull_down) {
    return {{oe, bit, 1}, {ov, bit, 1}, {iv, bit, 1}, pull_down};
}

// Input initialisation clears the pull-down bit (Vail 0) of GPIO 0 to 6.
constexpr Reg_Bits_Des pull_down_off(uint8_t bit) { return {0x20E8, bit, 0}; }

}  // namespace

const GPIO_CONTROL sGPIO_ID[12] = {
    gpio(0x2041, 0x2043, 0x2045, 0, pull_down_off(1)), gpio(0x2041, 0x2043, 0x2045, 1, pull_down_off(2)),
    gpio(0x2041, 0x2043, 0x2045, 2, pull_down_off(3)), gpio(0x2041, 0x2043, 0x2045, 3, pull_down_off(4)),
    gpio(0x2041, 0x2043, 0x2045, 4, pull_down_off(5)), gpio(0x2041, 0x2043, 0x2045, 5, pull_down_off(6)),
    gpio(0x2041, 0x2043, 0x2045, 6, pull_down_off(7)), gpio(0x2041, 0x2043, 0x2045, 7, kNoPullDown),
    gpio(0x2042, 0x2044, 0x2046, 0, kNoPullDown),      gpio(0x2042, 0x2044, 0x2046, 1, kNoPullDown),
    gpio(0x2042, 0x2044, 0x2046, 2, kNoPullDown),      gpio(0x2042, 0x2044, 0x2046, 3, kNoPullDown),
};

const GPIO_CONTROL sCGPIO_ID[2] = {
    gpio(0x2056, 0x2057, 0x2058, 0, kNoPullDown),
    gpio(0x2056, 0x2057, 0x2058, 1, kNoPullDown),
};

// All three bits sit in one register, so setting the level on bit 0 must keep the enable in bit 1.
const GPIO_CONTROL sHighdrvi = {{0x204C, 1, 1}, {0x204C, 0, 1}, {0x204C, 3, 1}, kNoPullDown};

namespace {

uint8_t bit_mask(const Reg_Bits_Des& bit) { return static_cast<uint8_t>(1u << (bit.Bits_index & 7)); }

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Get_GPIO(uint32_t gpio_id, GPIO_CONTROL* Gpio_control) {
    const Gpio_Lines& lines = profile_->gpio;
    for (const Gpio_Line_Range& range : lines.ranges) {
        if (gpio_id < range.first || gpio_id > range.last) continue;
        *Gpio_control = range.table[range.same_line ? 0 : gpio_id - range.first];
        return 0;
    }
    return ZK_ERR_TRANSFER;
}

// Preset 0, read, change the one bit, write back. A failed read stops it: the other lines'
// bits of the register are unknown, and writing the preset would clear them all.
static int32_t change_bit(Extension_Unit_Chip_Protocol& chip, const Reg_Bits_Des& bit, bool set) {
    uint8_t value = 0;
    int32_t status = chip.Read_ISP_Register(bit.Reg_Addr, &value);
    if (status != 0) return status;
    // Clearing first serves both cases: with bit 1, 0x17 becomes 0x15, and setting it again
    // restores 0x17.
    value = static_cast<uint8_t>(value & ~bit_mask(bit));
    if (set) value |= bit_mask(bit);
    status |= chip.Write_ISP_Register(bit.Reg_Addr, value);
    return status;
}

int32_t Extension_Unit_Chip_Protocol::GPIO_Output_Init(GPIO_CONTROL gpio) {
    return change_bit(*this, gpio.Output_Enable, true);
}

int32_t Extension_Unit_Chip_Protocol::Set_GPIO_Output(GPIO_CONTROL gpio, uint8_t status) {
    return change_bit(*this, gpio.Output_Value, status != 0);
}

// The output driver is switched off before the pull-down is touched, and a failure there leaves
// the pull-down as it was.
int32_t Extension_Unit_Chip_Protocol::GPIO_Input_Init(GPIO_CONTROL gpio) {
    int32_t status = change_bit(*this, gpio.Output_Enable, false);
    if (status != 0) return status;
    if (gpio.Pull_down.Vail == 0xFF || gpio.Pull_down.Reg_Addr == 0) return status;
    status |= change_bit(*this, gpio.Pull_down, gpio.Pull_down.Vail != 0);
    return status;
}

// The level is stored even when the read fails, so the result must be checked before *status is
// used. The pointer must not be null; Get_Input_GPIO_Api checks that before calling.
int32_t Extension_Unit_Chip_Protocol::Get_GPIO_Input(GPIO_CONTROL gpio, uint8_t* status) {
    uint8_t value = 0;
    int32_t result = Read_ISP_Register(gpio.Input_Value.Reg_Addr, &value);
    *status = (value & bit_mask(gpio.Input_Value)) ? 1 : 0;
    return result;
}

int32_t Extension_Unit_Chip_Protocol::Output_GPIO_Init_Api(uint32_t GPIO_ID) {
    GPIO_CONTROL gpio{};
    if (Get_GPIO(GPIO_ID, &gpio) != 0) return ZK_ERR_TRANSFER;
    return GPIO_Output_Init(gpio);
}

int32_t Extension_Unit_Chip_Protocol::Input_GPIO_Init_Api(uint32_t GPIO_ID) {
    GPIO_CONTROL gpio{};
    if (Get_GPIO(GPIO_ID, &gpio) != 0) return ZK_ERR_TRANSFER;
    return GPIO_Input_Init(gpio);
}

// This changes only the output value bit; the direction is set separately through
// Output_GPIO_Init_Api.
int32_t Extension_Unit_Chip_Protocol::Set_Output_GPIO_Api(uint32_t GPIO_ID, uint8_t status) {
    GPIO_CONTROL gpio{};
    if (Get_GPIO(GPIO_ID, &gpio) != 0) return ZK_ERR_TRANSFER;
    return Set_GPIO_Output(gpio, status);
}

int32_t Extension_Unit_Chip_Protocol::Get_Input_GPIO_Api(uint32_t GPIO_ID, uint8_t* status) {
    GPIO_CONTROL gpio{};
    if (Get_GPIO(GPIO_ID, &gpio) != 0) return ZK_ERR_TRANSFER;
    // Nowhere to store the level: nothing is asked of the camera.
    if (status == nullptr) return ZK_ERR_TRANSFER;
    return Get_GPIO_Input(gpio, status);
}
