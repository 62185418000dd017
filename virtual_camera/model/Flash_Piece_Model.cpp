// SPDX-License-Identifier: LicenseRef-zelkora
// Flash piece controls of the virtual camera: sector erase (0x0D), frame address (0x0E) and
// frame data (0x0F), each a series of SPI transactions the ISP makes with its command table;
// the scenario's flash image and initial status register.
#include "model/Flash_Piece_Model.h"

#include "model/Config_Error.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/Camera_Model.h"
#include "model/Chip_Model.h"

namespace vcam {

namespace {

constexpr uint8_t kSectorEraseSelector = 0x0D;
constexpr uint8_t kFrameAddressSelector = 0x0E;
constexpr uint8_t kFrameDataSelector = 0x0F;
constexpr uint32_t kPageSize = 256;

std::vector<uint8_t> command(uint8_t op, uint32_t address) {
    return {op, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
}

uint8_t loaded(const Camera_Model& model, int index) { return model.flash_cmd_table[index]; }

uint32_t address_of(const uint8_t* d) {
    return d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

// A flaky bus: a frame read overlapping the scenario's range comes back with the first
// byte inside the range inverted.
void corrupt(const Camera_Model& model, uint32_t address, uint8_t* data, size_t n) {
    const auto& c = model.read_corruption;
    if (!c.on || n == 0) return;
    const uint64_t first = address, last = uint64_t{address} + n - 1;
    if (last < c.first || first > c.last) return;
    const uint64_t at = std::max<uint64_t>(first, c.first);
    data[at - first] ^= 0xFF;
}

void load_scenario_flash(Camera_Model& model) {
    const nlohmann::json& config = model.config();
    if (config.contains("flash_image")) {
        const std::string path = config["flash_image"].get<std::string>();
        std::string reason;
        if (!model.flash->load_file(path, &reason))
            throw Config_Error("flash_image", "cannot read flash_image " + path + ": " + reason);
    }
    if (config.contains("flash_status")) model.flash->set_status(config["flash_status"].get<uint8_t>());
}

}  // namespace

void isp_erase_sector(Camera_Model& model, uint32_t address) {
    model.flash->transaction({loaded(model, cmd_index::kWren)}, 0);
    model.flash->transaction(command(loaded(model, cmd_index::kSectorErase), address), 0);
}

void isp_program(Camera_Model& model, uint32_t address, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        const size_t chunk = std::min<size_t>(n - done, kPageSize - at % kPageSize);
        // Sized once: {program, address} then the page's data.
        const std::vector<uint8_t> head = command(loaded(model, cmd_index::kProgram), at);
        std::vector<uint8_t> out(head.size() + chunk);
        std::copy(head.begin(), head.end(), out.begin());
        std::copy(data + done, data + done + chunk, out.begin() + static_cast<std::ptrdiff_t>(head.size()));
        model.flash->transaction({loaded(model, cmd_index::kWren)}, 0);
        model.flash->transaction(out, 0);
        done += chunk;
    }
}

void isp_read(Camera_Model& model, uint32_t address, uint8_t* out, size_t n) {
    std::vector<uint8_t> in = model.flash->transaction(command(loaded(model, cmd_index::kRead), address), n);
    std::copy(in.begin(), in.end(), out);
}

void install_flash_pieces(Camera_Model& model) {
    if (!model.flash) throw std::logic_error("install_flash_pieces needs the flash installed first");
    load_scenario_flash(model);
    const uint8_t unit = model.unit;
    Camera_Model* m = &model;

    model.add_control(unit, kSectorEraseSelector, {4, nullptr, [m](const uint8_t* d, uint16_t) {
                                                       isp_erase_sector(*m, address_of(d));
                                                       return 0;
                                                   }});
    model.add_control(unit, kFrameAddressSelector,
                      {4,
                       [m](uint8_t* d, uint16_t) {
                           for (int i = 0; i < 4; ++i)
                               d[i] = static_cast<uint8_t>(m->frame_address >> (8 * i));
                           return 0;
                       },
                       [m](const uint8_t* d, uint16_t) {
                           m->frame_address = address_of(d);
                           return 0;
                       }});

    // The frame data control keeps the length the flash installer gave it (the chip's frame,
    // or the scenario's "frame_length"); a transfer always works at the latched address.
    Xu_Control* data = model.control(unit, kFrameDataSelector);
    if (data == nullptr) {
        model.add_control(unit, kFrameDataSelector, {frame_length(model), nullptr, nullptr});
        data = model.control(unit, kFrameDataSelector);
    }
    data->get = [m](uint8_t* d, uint16_t size) {
        isp_read(*m, m->frame_address, d, size);
        corrupt(*m, m->frame_address, d, size);
        return 0;
    };
    data->set = [m](const uint8_t* d, uint16_t size) {
        isp_program(*m, m->frame_address, d, size);
        return 0;
    };

    model.on_boot.push_back([](Camera_Model& mm) { mm.frame_address = 0; });
}

}  // namespace vcam
