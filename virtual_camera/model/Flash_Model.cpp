// SPDX-License-Identifier: LicenseRef-zelkora
// The serial flash of the virtual camera and the ISP controls that reach it: the flash
// command table (selectors 7/8), the identification answer (0x17), the length-query mode
// (0x10), the frame data control's length (0x0F) and the serial-flash ports of the
// SPCA2650 and SPCA2281 register spaces, both plain SPI bridges to the flash.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include "model/Camera_Model.h"

#include "model/Chip_Model.h"
#include "model/Config_Error.h"

namespace vcam {

namespace {

constexpr uint8_t kReadId = 0x9F;

// Commands a flash answers while chip select is low; every other command takes effect when
// chip select rises, as on a real part.
bool answers_in_frame(uint8_t command) {
    static const uint8_t answering[] = {0x9F, 0x90, 0xAB, 0x05, 0x03, 0x0B};
    return std::find(std::begin(answering), std::end(answering), command) != std::end(answering);
}

// Scenario "port_id_bytes": what the port delivers after a 0x9F command instead of the
// flash's own answer (up to 6 bytes; a port reads 0xFF past them).
std::vector<uint8_t> port_id_bytes(const Camera_Model& model) {
    std::vector<uint8_t> bytes;
    if (!model.config().contains("port_id_bytes")) return bytes;
    for (const auto& b : model.config()["port_id_bytes"]) bytes.push_back(b.get<uint8_t>());
    if (bytes.size() > 6) throw Config_Error("port_id_bytes", "port_id_bytes holds at most 6 bytes");
    return bytes;
}

// SPCA2650 port. 0x2C25 ← 0x10 starts loading, bytes written to 0x2C24 are queued to send,
// 0x2C26/0x2C27 hold a count, 0x2C25 ← 0x01 runs the frame. With 0x2C2A = 0 the flash is
// sent the queued bytes and `count` answer bytes are clocked back, read one by one from
// 0x2C24. With 0x2C2A = 1 it is a write: the command and `count` data bytes go out as one
// transaction and the remaining queued byte is the status command the ISP polls with
// afterwards (its answer is readable from 0x2C24).
struct Port_2650 {
    Camera_Model* model;
    std::vector<uint8_t> override_id;
    std::vector<uint8_t> out;
    std::deque<uint8_t> in;

    std::vector<uint8_t> exchange(const std::vector<uint8_t>& bytes, size_t n) {
        if (!override_id.empty() && !bytes.empty() && bytes[0] == kReadId) {
            std::vector<uint8_t> answer(n, 0xFF);
            std::copy_n(override_id.begin(), std::min(n, override_id.size()), answer.begin());
            return answer;
        }
        return model->flash->transaction(bytes, n);
    }

    void run() {
        in.clear();
        size_t count = model->isp_regs[0x2C26] | model->isp_regs[0x2C27] << 8;
        if (model->isp_regs[0x2C2A] == 0) {
            for (uint8_t b : exchange(out, count)) in.push_back(b);
        } else {
            size_t n = std::min(out.size(), count + 1);
            model->flash->transaction(std::vector<uint8_t>(out.begin(), out.begin() + n), 0);
            std::vector<uint8_t> poll(out.begin() + n, out.end());
            if (!poll.empty())
                for (uint8_t b : exchange(poll, 1)) in.push_back(b);
        }
        out.clear();
    }

    void write(uint16_t addr, uint8_t value) {
        if (addr == 0x2C24) {
            out.push_back(value);
        } else if (addr == 0x2C25) {
            if (value == 0x10) out.clear();
            if (value == 0x01) run();
        }
    }

    uint8_t read(uint16_t addr, uint8_t stored) {
        if (addr == 0x2C25) return 0x00;  // frame done, port idle
        if (addr != 0x2C24) return stored;
        if (in.empty()) return 0xFF;
        uint8_t b = in.front();
        in.pop_front();
        return b;
    }
};

// SPCA2281 port. 0x2025 ← 0x00 lowers chip select (opens a frame), ← 0x02 raises it; each
// write to 0x2022 clocks one byte out; each read of 0x2023 or 0x2024 clocks one byte in.
// A byte written with no frame open goes out as a frame of its own. 0x2021 (status) reads
// 0: the port never keeps the host waiting.
struct Port_2281 {
    Camera_Model* model;
    std::vector<uint8_t> override_id;
    bool open = false;
    std::vector<uint8_t> out;
    size_t received = 0;

    uint8_t clock_in() {
        if (!open || out.empty() || !answers_in_frame(out[0])) return 0xFF;
        ++received;
        if (!override_id.empty() && out[0] == kReadId)
            return received <= override_id.size() ? override_id[received - 1] : 0xFF;
        return model->flash->transaction(out, received)[received - 1];
    }

    void write(uint16_t addr, uint8_t value) {
        if (addr == 0x2025) {
            if (value == 0x00) {
                open = true;
                out.clear();
                received = 0;
            } else if (value == 0x02 && open) {
                if (!out.empty() && !answers_in_frame(out[0])) model->flash->transaction(out, 0);
                open = false;
            }
        } else if (addr == 0x2022) {
            if (open)
                out.push_back(value);
            else
                model->flash->transaction({value}, 0);
        }
    }

    uint8_t read(uint16_t addr, uint8_t stored) {
        if (addr == 0x2021) return 0x00;
        if (addr == 0x2023 || addr == 0x2024) return clock_in();
        return stored;
    }
};

template <class Port>
void install_port(Camera_Model& model, uint16_t first, uint16_t last) {
    auto port = std::make_shared<Port>();
    port->model = &model;
    port->override_id = port_id_bytes(model);
    model.hook_isp(first, last,
                   {[port](uint16_t a, uint8_t stored) { return port->read(a, stored); },
                    [port](uint16_t a, uint8_t v) { port->write(a, v); }});
    // A restart drops whatever frame was under way.
    model.on_boot.push_back([port](Camera_Model&) {
        auto fresh = std::make_shared<Port>();
        fresh->model = port->model;
        fresh->override_id = port->override_id;
        *port = *fresh;
    });
}

void install_command_table(Camera_Model& model) {
    const uint8_t unit = model.unit;
    auto index = std::make_shared<uint8_t>(0);
    Camera_Model* m = &model;
    // Index 1..13 of the ISP's serial-flash command table; anything else stalls.
    model.add_control(unit, 0x07, {1, nullptr, [index](const uint8_t* d, uint16_t) {
                                       if (d[0] < 1 || d[0] > 13) return EPIPE;
                                       *index = d[0];
                                       return 0;
                                   }});
    model.add_control(unit, 0x08, {1, nullptr, [m, index](const uint8_t* d, uint16_t) {
                                       if (*index < 1 || *index > 13) return EPIPE;
                                       m->flash_cmd_table[*index] = d[0];
                                       return 0;
                                   }});
    // The ISP sends the command at index 13 to the flash and hands back its three answer bytes.
    model.add_control(unit, 0x17,
                      {3,
                       [m](uint8_t* d, uint16_t) {
                           std::vector<uint8_t> in = m->flash->transaction({m->flash_cmd_table[13]}, 3);
                           std::copy(in.begin(), in.end(), d);
                           return 0;
                       },
                       nullptr});
    model.add_control(unit, 0x10, {1, nullptr, [](const uint8_t*, uint16_t) { return 0; }});
    // The frame data control: its length is the chip's frame; the data handlers belong to
    // the flash pieces.
    model.add_control(unit, 0x0F, {frame_length(model), nullptr, nullptr});
    model.on_boot.push_back([index](Camera_Model& mm) {
        *index = 0;
        mm.flash_cmd_table.fill(0);
    });
}

}  // namespace

void install_flash(Camera_Model& model) {
    std::string name = model.config().value("flash", std::string("GD25Q40C"));
    const Flash_Part* part = find_flash_part(name);
    if (part == nullptr) throw Config_Error("flash", "unknown flash part " + name);
    model.flash = std::make_unique<Serial_Flash>(*part);
    install_command_table(model);
    switch (chip_row(model).port) {
        case Flash_Port::Port_2650:
            install_port<Port_2650>(model, 0x2C24, 0x2C2C);
            break;
        case Flash_Port::Port_2281:
            install_port<Port_2281>(model, 0x2020, 0x2025);
            break;
        case Flash_Port::None:
            break;
    }
}

}  // namespace vcam
