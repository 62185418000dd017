// SPDX-License-Identifier: LicenseRef-zelkora
// One camera's firmware as the host sees it through its extension units: the controls of
// units 3 and 4, the ISP and sensor register spaces, the serial flash and the restart.
// The model knows nothing of how requests reach it (the driver front-ends feed it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Serial_Flash.h"

namespace vcam {

// One extension-unit control. get/set return 0 or an errno (EPIPE is what a stalled
// control gives through the driver).
struct Xu_Control {
    uint16_t length = 0;
    std::function<int(uint8_t* data, uint16_t size)> get;        // null: GET_CUR not supported
    std::function<int(const uint8_t* data, uint16_t size)> set;  // null: SET_CUR not supported
};

// Side effects of ISP registers with a meaning beyond storage (flash ports, GPIO, restart).
struct Isp_Hook {
    std::function<uint8_t(uint16_t addr, uint8_t stored)> read;  // null: the stored byte
    std::function<void(uint16_t addr, uint8_t value)> write;     // called after storing
};

struct Usb_Identity {
    std::string vid = "1bcf";
    std::string pid = "2c99";
    std::string bcd = "0100";
    std::string manufacturer = "Zelkora Virtual";
    std::string product = "Virtual Camera";
    std::string serial = "VCAM0001";
    int busnum = 1;
    int devnum = 2;
    std::string port = "1";  // the location on the bus; survives restarts
};

class Camera_Model {
public:
    Camera_Model(int index, nlohmann::json config);

    int index() const { return index_; }
    const nlohmann::json& config() const { return config_; }

    std::string chip = "SPCA2650";
    uint8_t unit = 4;  // unit of register and flash controls (3 on the SPCA2281)
    Usb_Identity usb;

    // Extension-unit controls.
    void add_control(uint8_t unit, uint8_t selector, Xu_Control control);
    void remove_control(uint8_t unit, uint8_t selector);
    Xu_Control* control(uint8_t unit, uint8_t selector);
    bool has_unit(uint8_t unit) const;

    // ISP register space (8-bit registers at 16-bit addresses) and sensor registers.
    uint8_t isp_read(uint16_t addr);
    void isp_write(uint16_t addr, uint8_t value);
    void hook_isp(uint16_t first, uint16_t last, Isp_Hook hook);
    std::array<uint8_t, 0x10000> isp_regs{};
    std::array<uint16_t, 0x10000> sensor_regs{};

    // Serial flash behind the ISP, and the ISP's serial-flash command table (index 1..13).
    std::unique_ptr<Serial_Flash> flash;
    std::array<uint8_t, 14> flash_cmd_table{};
    // Fault: frame reads (selector 0x0F) that overlap [first, last] come back with a byte
    // flipped, as a flaky flash or bus would deliver them.
    struct Read_Corruption {
        bool on = false;
        uint32_t first = 0, last = 0;
    } read_corruption;
    // Flash address latched on selector 0x0E: where the next frame (0x0F) or block moves.
    uint32_t frame_address = 0;

    // Standard controls set since the last start, by entity and selector (model/Standard_Controls.h).
    std::map<std::pair<uint8_t, uint8_t>, int32_t> standard_values;

    // Restart: the firmware drops off USB and comes back after restart_delay_ns, or never.
    void request_restart();
    uint64_t restart_delay_ns = 500000000ull;
    bool never_returns = false;
    int restarts = 0;
    // The ROM loader runs instead of a firmware: after a restart onto a blank start, or where the
    // chip's loader took over in place (which USB does not show).
    bool in_rom_loader = false;
    std::function<void(Camera_Model&)> on_restart;            // set by the front-end
    std::vector<std::function<void(Camera_Model&)>> on_boot;  // features reset their state
    void boot();

private:
    int index_;
    nlohmann::json config_;
    std::map<uint16_t, Xu_Control> controls_;  // key: unit << 8 | selector
    std::map<uint16_t, Isp_Hook> hooks_;
};

// The USB identity texts of a scenario entry's "usb" object (vid, pid, bcd, strings).
void read_usb_identity(Usb_Identity& usb, const nlohmann::json& config);

// Every feature of the camera, in the order the front-ends rely on.
void install_features(Camera_Model& model);

// Feature installers, each reading its keys from the camera's scenario entry.
void install_register_controls(Camera_Model& model, uint8_t unit);
void install_chip(Camera_Model& model);          // chip id registers, register controls
void install_flash(Camera_Model& model);         // serial flash, command table, id answers, length, ports
void install_flash_pieces(Camera_Model& model);  // sector erase, frame address and frame data controls
void install_passageways(Camera_Model& model);   // customer passageways
void install_gpio(Camera_Model& model);          // GPIO register bits
void install_standard_controls(Camera_Model& model);  // standard control values back to defaults at start
void install_restart(Camera_Model& model);            // reset registers, 0x2310, 64-byte block, ROM mode

}  // namespace vcam
