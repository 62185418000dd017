// SPDX-License-Identifier: LicenseRef-zelkora
// Customer passageways of the virtual camera: 64-byte controls whose firmware serves an I2C
// device, a UART, the debug report, the application command channel and the raw customer
// packet. Several functions share one control on most chips, so each SET_CUR packet is
// classified by its shape (see classify) and the next GET_CUR answers it.
#include "model/Passageway_Model.h"

#include "model/Config_Error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/Camera_Model.h"
#include "model/Chip_Model.h"
#include "zelkora_config.h"

namespace vcam {

namespace {

constexpr uint16_t kPacket = 64;
constexpr uint8_t kI2cMark = 0x49;  // 'I': first byte of an I2C transfer
constexpr uint8_t kI2cNak = 0x4E;   // 'N': answer mark when no device has the address

using namespace passageway_role;

using Packet = std::array<uint8_t, kPacket>;

struct Debug_Item {
    uint8_t code = 0;
    Packet answer{};  // 16 bytes of text, size and 11 values big-endian
};

// What the firmware of one camera knows, shared by all its passageway endpoints.
struct Firmware {
    Passageway_State state;
    uint8_t header[2] = {};
    uint8_t ack[2] = {};
    std::vector<Debug_Item> debug_items;
    bool has_uart_answer = false;
    Packet uart_answer{};
};

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void two_bytes(const nlohmann::json& config, const char* key, const uint8_t (&fallback)[2],
               uint8_t (&out)[2]) {
    out[0] = fallback[0];
    out[1] = fallback[1];
    if (!config.contains(key)) return;
    const auto& v = config[key];
    if (!v.is_array() || v.size() != 2) throw Config_Error(key, std::string(key) + " must hold two bytes");
    out[0] = v[0].get<uint8_t>();
    out[1] = v[1].get<uint8_t>();
}

std::shared_ptr<Firmware> load_firmware(const nlohmann::json& config) {
    auto fw = std::make_shared<Firmware>();
    static const uint8_t kHeader[2] = {ZELKORA_DORV_AP_HEADER_BYTES};
    static const uint8_t kAck[2] = {ZELKORA_DORV_AP_ACK_BYTES};
    two_bytes(config, "dorv_ap_header", kHeader, fw->header);
    two_bytes(config, "dorv_ap_ack", kAck, fw->ack);

    if (config.contains("debug_items")) {
        const auto& items = config["debug_items"];
        if (items.size() > kPacket) throw Config_Error("debug_items", "debug_items holds at most 64 items");
        for (const auto& item : items) {
            Debug_Item d;
            d.code = item.at("code").get<uint8_t>();
            if (d.code == 0) throw Config_Error("debug_items", "debug item code 0 ends the list");
            std::string text = item.value("text", std::string());
            std::memcpy(d.answer.data(), text.data(), std::min<size_t>(text.size(), 16));
            std::vector<uint32_t> val = item.value("val", std::vector<uint32_t>());
            if (val.size() > 11) throw Config_Error("debug_items", "a debug item holds at most 11 values");
            put_be32(&d.answer[16], item.value("size", static_cast<uint32_t>(val.size())));
            for (size_t i = 0; i < val.size(); ++i) put_be32(&d.answer[20 + 4 * i], val[i]);
            fw->debug_items.push_back(d);
        }
    }
    if (config.contains("uart_answer")) {
        std::string text = config["uart_answer"].get<std::string>();
        fw->has_uart_answer = true;
        std::memcpy(fw->uart_answer.data(), text.data(), std::min<size_t>(text.size(), kPacket));
    }
    fw->state.i2c_address = config.value("i2c_address", static_cast<uint8_t>(0x50));
    if (fw->state.i2c_address > 0x7F) throw Config_Error("i2c_address", "i2c_address is a 7-bit address");
    if (config.contains("i2c_registers"))
        for (const auto& [key, value] : config["i2c_registers"].items()) {
            unsigned long reg = std::stoul(key, nullptr, 16);
            if (reg > 0xFF) throw Config_Error("i2c_registers", "i2c register out of range: " + key);
            fw->state.i2c_registers[reg] = value.get<uint8_t>();
        }
    return fw;
}

bool all_equal(const uint8_t* p, size_t n, uint8_t value) {
    return std::all_of(p, p + n, [value](uint8_t b) { return b == value; });
}

// One 64-byte control. The callable types are named so that passageway_state can find the
// firmware again through std::function::target.
struct Endpoint {
    std::shared_ptr<Firmware> fw;
    unsigned roles;
    Packet answer{};
    bool command_armed = false;  // a correct command packet A came just before
    std::array<uint8_t, 16> command_block{};

    void set(const uint8_t* d) {
        bool was_armed = command_armed;
        command_armed = false;
        answer.fill(0);
        if ((roles & Command) && command_packet(d, was_armed)) return;
        if ((roles & Debug) && debug_packet(d)) return;
        if ((roles & I2c) && d[0] == kI2cMark) return i2c(d);
        if (roles & Uart) return uart(d);
        if (roles & Customer) return customer(d);
    }

    // Packet A: header, 16-byte block, 46 bytes of 0x01. Packet B: command byte, 63 zeros.
    // A packet of 64 equal bytes is a debug request, never a command.
    bool command_packet(const uint8_t* d, bool was_armed) {
        if (all_equal(d, kPacket, d[0])) return false;
        if (all_equal(d + 18, kPacket - 18, 0x01)) {
            if (d[0] == fw->header[0] && d[1] == fw->header[1]) {
                command_armed = true;
                std::memcpy(command_block.data(), d + 2, 16);
            } else {
                ++fw->state.refused_commands;
            }
            return true;
        }
        if (all_equal(d + 1, kPacket - 1, 0)) {
            if (was_armed && d[0] == fw->header[0]) {
                answer[0] = fw->ack[0];
                answer[1] = fw->ack[1];
                fw->state.last_command_block = command_block;
                ++fw->state.command_blocks;
            } else {
                ++fw->state.refused_commands;
            }
            return true;
        }
        return false;
    }

    // A zero packet asks for the item list; a packet of 64 equal bytes c asks for item c.
    bool debug_packet(const uint8_t* d) {
        if (!all_equal(d, kPacket, d[0])) return false;
        if (d[0] == 0) {
            for (size_t i = 0; i < fw->debug_items.size(); ++i) answer[i] = fw->debug_items[i].code;
            return true;
        }
        for (const auto& item : fw->debug_items)
            if (item.code == d[0]) {
                answer = item.answer;
                break;
            }
        return true;
    }

    // 'I', address << 1 | read, register, count n (at most 60), then n bytes to write. The
    // answer repeats the first four bytes (first one 'N' when no device has the address)
    // followed by the device's n registers from the register on.
    void i2c(const uint8_t* d) {
        Passageway_State& s = fw->state;
        std::memcpy(answer.data(), d, 4);
        uint8_t count = std::min<uint8_t>(d[3], kPacket - 4);
        answer[3] = count;
        if ((d[1] >> 1) != s.i2c_address) {
            answer[0] = kI2cNak;
            return;
        }
        bool read = d[1] & 1;
        for (uint8_t i = 0; i < count; ++i) {
            uint8_t reg = static_cast<uint8_t>(d[2] + i);
            if (!read) s.i2c_registers[reg] = d[4 + i];
            answer[4 + i] = s.i2c_registers[reg];
        }
    }

    // A loopback UART: the answer is the packet sent, or the scenario's fixed answer.
    void uart(const uint8_t* d) {
        fw->state.last_uart_packet.assign(d, d + kPacket);
        if (fw->has_uart_answer)
            answer = fw->uart_answer;
        else
            std::memcpy(answer.data(), d, kPacket);
    }

    // The answer to a customer packet: type with bit 7 set, the get flag, the data inverted.
    void customer(const uint8_t* d) {
        fw->state.last_customer_packet.assign(d, d + kPacket);
        ++fw->state.customer_packets;
        answer[0] = static_cast<uint8_t>(d[0] | 0x80);
        answer[1] = d[1];
        for (size_t i = 2; i < kPacket; ++i) answer[i] = static_cast<uint8_t>(~d[i]);
    }
};

struct Endpoint_Get {
    std::shared_ptr<Endpoint> endpoint;
    int operator()(uint8_t* data, uint16_t) const {
        std::memcpy(data, endpoint->answer.data(), kPacket);
        return 0;
    }
};

struct Endpoint_Set {
    std::shared_ptr<Endpoint> endpoint;
    int operator()(const uint8_t* data, uint16_t) const {
        endpoint->set(data);
        return 0;
    }
};

}  // namespace

void install_passageways(Camera_Model& model) {
    std::shared_ptr<Firmware> fw;
    for (const Passageway_Endpoint& row : chip_row(model).endpoints) {
        if (row.roles == 0) break;
        // A register or flash control on the same place wins: the firmware never moves it.
        if (model.control(row.unit, row.selector) != nullptr) continue;
        if (!fw) fw = load_firmware(model.config());
        auto endpoint = std::make_shared<Endpoint>(Endpoint{fw, row.roles});
        model.add_control(row.unit, row.selector, {kPacket, Endpoint_Get{endpoint}, Endpoint_Set{endpoint}});
        // A restart loses the firmware's pending answers; the I2C device keeps its registers.
        model.on_boot.push_back([endpoint](Camera_Model&) {
            endpoint->answer.fill(0);
            endpoint->command_armed = false;
        });
    }
}

Passageway_State* passageway_state(Camera_Model& model) {
    for (const Passageway_Endpoint& row : chip_row(model).endpoints) {
        if (row.roles == 0) break;
        Xu_Control* control = model.control(row.unit, row.selector);
        if (control == nullptr) continue;
        if (auto* set = control->set.target<Endpoint_Set>()) return &set->endpoint->fw->state;
    }
    return nullptr;
}

}  // namespace vcam
