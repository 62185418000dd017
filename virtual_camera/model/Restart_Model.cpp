// SPDX-License-Identifier: LicenseRef-zelkora
// Restart registers, update state, the 64-byte block and the ROM loader of the virtual camera.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Camera_Model.h"
#include "model/Chip_Model.h"
#include "model/Flash_Piece_Model.h"

namespace vcam {

namespace {

constexpr uint16_t kResetBase = 0x2030;
constexpr uint8_t kResetArmed[] = {0xFF, 0x00, 0x00, 0x02};  // 0x2030..0x2033 before the trigger
constexpr uint16_t kResetTrigger = 0x2034;
constexpr uint16_t kRestartRegister = 0x20D8;
constexpr uint8_t kRestartValue = 0xA5;
constexpr uint8_t kLoaderValue = 0x5A;
constexpr uint16_t kUpdateState = 0x2310;

// What the loader looks like on USB.
const char* const kLoaderProduct = "ROM Loader";
const char* const kLoaderBcd = "0000";

struct Boot_State {
    bool loader_next = false;  // the next boot is the loader's, whatever the flash holds
    std::string product;       // the firmware's USB identity
    std::string bcd;
    uint8_t update_state = 0;
};

// The firmware's start as the boot code checks it: cleared by Set_Rom_Code's block (00 00)
// or erased (FF FF), there is nothing to start and the ROM loader runs.
bool header_blank(const Camera_Model& model) {
    if (!model.flash || model.flash->size() < 2) return true;
    const auto& content = model.flash->content();
    return (content[0] == 0x00 && content[1] == 0x00) || (content[0] == 0xFF && content[1] == 0xFF);
}

void boot(Camera_Model& model, Boot_State& state) {
    const bool loader = state.loader_next || header_blank(model);
    state.loader_next = false;
    model.in_rom_loader = loader;
    model.usb.product = loader ? kLoaderProduct : state.product;
    model.usb.bcd = loader ? kLoaderBcd : state.bcd;
    model.isp_regs[kUpdateState] = state.update_state;
}

void install_restart_registers(Camera_Model& model, const Chip_Restart& row,
                               std::shared_ptr<Boot_State> state) {
    Camera_Model* m = &model;
    if (row.register_sequence) {
        model.hook_isp(kResetTrigger, kResetTrigger,
                       {nullptr, [m](uint16_t, uint8_t value) {
                            if (value != 0x01) return;
                            for (uint16_t i = 0; i < sizeof(kResetArmed); ++i)
                                if (m->isp_regs[kResetBase + i] != kResetArmed[i]) return;
                            m->request_restart();
                        }});
    }
    if (row.restart_register || row.loader != Loader_Entry::None) {
        const bool restarts = row.restart_register;
        const Loader_Entry loader = row.loader;
        model.hook_isp(kRestartRegister, kRestartRegister,
                       {nullptr, [m, restarts, loader, state](uint16_t, uint8_t value) {
                            if (value == kRestartValue && restarts) {
                                m->request_restart();
                            } else if (value == kLoaderValue && loader == Loader_Entry::Restart) {
                                state->loader_next = true;
                                m->request_restart();
                            } else if (value == kLoaderValue && loader == Loader_Entry::In_Place) {
                                // The loader takes over on the same USB device; nothing the host
                                // sees changes, and the download goes on through the same file.
                                m->in_rom_loader = true;
                            }
                        }});
    }
}

constexpr uint8_t kBlock64 = 0x16;
constexpr uint16_t kBlockSize = 64;

// Selector 0x16: 64 bytes programmed at the address latched on 0x0E, through the ISP's command
// table as the frame data is.
void install_block(Camera_Model& model) {
    Camera_Model* m = &model;
    model.add_control(model.unit, kBlock64, {kBlockSize, nullptr, [m](const uint8_t* d, uint16_t n) {
                                                 isp_program(*m, m->frame_address, d, n);
                                                 return 0;
                                             }});
}

}  // namespace

void install_restart(Camera_Model& model) {
    const nlohmann::json& config = model.config();
    if (config.contains("restart_delay_ms"))
        model.restart_delay_ns = config["restart_delay_ms"].get<uint64_t>() * 1000000ull;
    model.never_returns = config.value("never_returns", false);
    if (config.contains("corrupt_readback")) {
        const auto& range = config["corrupt_readback"];
        model.read_corruption.on = true;
        model.read_corruption.first = range.at("first").get<uint32_t>();
        model.read_corruption.last = range.at("last").get<uint32_t>();
    }

    auto state = std::make_shared<Boot_State>();
    state->product = model.usb.product;
    state->bcd = model.usb.bcd;
    state->update_state = config.value("update_state", uint8_t{0});
    // The camera starts as the scenario describes it; only a restart looks at the flash.
    model.isp_regs[kUpdateState] = state->update_state;
    // A camera that starts in its ROM loader, as a failed update leaves one: the loader's USB
    // identity until a restart boots the firmware the scenario describes.
    if (config.value("rom_loader", false)) {
        model.in_rom_loader = true;
        model.usb.product = kLoaderProduct;
        model.usb.bcd = kLoaderBcd;
    }
    model.on_boot.push_back([state](Camera_Model& m) { boot(m, *state); });

    install_restart_registers(model, chip_row(model).restart, state);
    install_block(model);
}

}  // namespace vcam
