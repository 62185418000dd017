// SPDX-License-Identifier: LicenseRef-zelkora
// What udevd's rules and builtins (usb_id, v4l_id, path_id; 50-udev-default, 60-persistent-v4l)
// and the kernel's uevents give a USB camera's devices, computed from its USB identity.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vcam {

struct Usb_Identity;

using Properties = std::vector<std::pair<std::string, std::string>>;

// udev's replacement of whitespace and unsafe characters ("Zelkora Virtual" -> "Zelkora_Virtual").
std::string udev_replace(const std::string& text);
// udev's \xNN encoding of the characters a device name may not carry ("Zelkora\x20Virtual").
std::string udev_encode(const std::string& text);

// usb_id's properties of a device below the USB device (`interface_number` < 0: the USB device itself).
// `interfaces` is ID_USB_INTERFACES (":0e0100:0e0200:").
Properties usb_id_properties(const Usb_Identity& usb, const std::string& interfaces, int interface_number);

// path_id's ID_PATH of an interface of the camera at USB port `port` behind the host controller
// of the bus text "usb-0000:00:14.0-1" (its PCI address).
std::string usb_id_path(const std::string& pci_address, const std::string& port, int interface_number);
// ID_PATH_TAG: the path with every character but letters, digits and '-' replaced by '_'.
std::string id_path_tag(const std::string& id_path);

}  // namespace vcam
