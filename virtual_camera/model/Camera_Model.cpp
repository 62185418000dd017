// SPDX-License-Identifier: LicenseRef-zelkora
// Control table, register spaces and restart of one virtual camera.
#include "model/Camera_Model.h"

#include <utility>

namespace vcam {

Camera_Model::Camera_Model(int index, nlohmann::json config) : index_(index), config_(std::move(config)) {}

void Camera_Model::add_control(uint8_t unit, uint8_t selector, Xu_Control control) {
    // Unit 4 with selector 0x0F gives key 0x040F. Assigning replaces a control already there, so
    // the later installer wins.
    controls_[static_cast<uint16_t>(unit << 8 | selector)] = std::move(control);
}

void Camera_Model::remove_control(uint8_t unit, uint8_t selector) {
    controls_.erase(static_cast<uint16_t>(unit << 8 | selector));
}

Xu_Control* Camera_Model::control(uint8_t unit, uint8_t selector) {
    auto it = controls_.find(static_cast<uint16_t>(unit << 8 | selector));
    // The pointer leads into the map: adding other controls leaves it valid, removing this one
    // does not.
    return it == controls_.end() ? nullptr : &it->second;
}

bool Camera_Model::has_unit(uint8_t unit) const {
    // Keys sort by unit first, so the first key at or above unit << 8 belongs to this unit if it
    // has a control at all.
    auto it = controls_.lower_bound(static_cast<uint16_t>(unit << 8));
    return it != controls_.end() && (it->first >> 8) == unit;
}

uint8_t Camera_Model::isp_read(uint16_t addr) {
    auto it = hooks_.find(addr);
    if (it != hooks_.end() && it->second.read) return it->second.read(addr, isp_regs[addr]);
    return isp_regs[addr];
}

void Camera_Model::isp_write(uint16_t addr, uint8_t value) {
    // Stored before the hook runs, because a hook may read the registers itself, as the SPCA2650
    // port does for its counts.
    isp_regs[addr] = value;
    auto it = hooks_.find(addr);
    if (it != hooks_.end() && it->second.write) it->second.write(addr, value);
}

void Camera_Model::hook_isp(uint16_t first, uint16_t last, Isp_Hook hook) {
    // The counter is wider than an address: with last = 0xFFFF a 16-bit one would wrap to 0 and
    // loop forever.
    for (uint32_t a = first; a <= last; ++a) hooks_[static_cast<uint16_t>(a)] = hook;
}

void Camera_Model::request_restart() {
    ++restarts;
    if (on_restart) on_restart(*this);
}

void Camera_Model::boot() {
    for (auto& f : on_boot) f(*this);
}

void read_usb_identity(Usb_Identity& usb, const nlohmann::json& config) {
    if (!config.contains("usb")) return;
    const auto& u = config["usb"];
    // A missing key keeps the value already in usb.
    usb.vid = u.value("vid", usb.vid);
    usb.pid = u.value("pid", usb.pid);
    usb.bcd = u.value("bcd", usb.bcd);
    usb.manufacturer = u.value("manufacturer", usb.manufacturer);
    usb.product = u.value("product", usb.product);
    usb.serial = u.value("serial", usb.serial);
}

void install_features(Camera_Model& model) {
    // Goes first: it sets the chip name and unit that install_flash looks up.
    install_chip(model);
    install_flash(model);
    install_flash_pieces(model);  // fills in the data handlers of the frame control install_flash made
    install_passageways(model);   // after the register and flash controls, which keep their places
    install_gpio(model);
    install_standard_controls(model);
    install_restart(model);
}

}  // namespace vcam
