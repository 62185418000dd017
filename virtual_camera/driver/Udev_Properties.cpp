// SPDX-License-Identifier: LicenseRef-zelkora
// udev's names and properties of a USB video device.
#include "driver/Udev_Properties.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "model/Camera_Model.h"

namespace vcam {

namespace {
bool udev_safe(char c) { return isalnum(static_cast<unsigned char>(c)) || strchr("#+-.:=@_", c) != nullptr; }
std::string lower_hex(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::string udev_replace(const std::string& text) {
    // Leading and trailing whitespace go, a run inside becomes one '_', anything unsafe '_'.
    size_t first = 0, last = text.size();
    while (first < last && isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    std::string out;
    for (size_t i = first; i < last; ++i) {
        const char c = text[i];
        if (isspace(static_cast<unsigned char>(c))) {
            if (!isspace(static_cast<unsigned char>(text[i - 1]))) out += '_';
            continue;
        }
        out += udev_safe(c) ? c : '_';
    }
    return out;
}

std::string udev_encode(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (udev_safe(c)) {
            out += c;
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

Properties usb_id_properties(const Usb_Identity& usb, const std::string& interfaces, int interface_number) {
    const std::string vendor = usb.manufacturer.empty() ? lower_hex(usb.vid) : usb.manufacturer;
    const std::string model = usb.product.empty() ? lower_hex(usb.pid) : usb.product;
    std::string serial = udev_replace(vendor) + "_" + udev_replace(model);
    if (!usb.serial.empty()) serial += "_" + udev_replace(usb.serial);
    Properties p;
    auto both = [&p](const std::string& name, const std::string& value) {
        p.emplace_back("ID_" + name, value);
        p.emplace_back("ID_USB_" + name, value);
    };
    both("VENDOR", udev_replace(vendor));
    both("VENDOR_ENC", udev_encode(vendor));
    both("VENDOR_ID", lower_hex(usb.vid));
    both("MODEL", udev_replace(model));
    both("MODEL_ENC", udev_encode(model));
    both("MODEL_ID", lower_hex(usb.pid));
    both("REVISION", usb.bcd);
    both("SERIAL", serial);
    if (!usb.serial.empty()) both("SERIAL_SHORT", udev_replace(usb.serial));
    if (interface_number >= 0) both("TYPE", "video");
    p.emplace_back("ID_BUS", "usb");
    p.emplace_back("ID_USB_INTERFACES", interfaces);
    if (interface_number >= 0) {
        char number[16];
        snprintf(number, sizeof(number), "%02x", interface_number);
        p.emplace_back("ID_USB_INTERFACE_NUM", number);
        p.emplace_back("ID_USB_DRIVER", "uvcvideo");
    }
    return p;
}

std::string usb_id_path(const std::string& pci_address, const std::string& port, int interface_number) {
    // path_id names a USB interface by its port path and "configuration.interface", after
    // the host controller's PCI address; "0" is the root hub's own port.
    return "pci-" + pci_address + "-usb-0:" + port + ":1." + std::to_string(interface_number);
}

std::string id_path_tag(const std::string& id_path) {
    std::string tag = id_path;
    for (char& c : tag)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return tag;
}

}  // namespace vcam
