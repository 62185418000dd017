// The camera model behind the gadget.
#include "Gadget_Camera_Model.h"

namespace zelkora_gadget {

std::unique_ptr<vcam::Camera_Model> make_camera_model(const nlohmann::json& camera) {
    auto model = std::make_unique<vcam::Camera_Model>(0, camera);
    vcam::Usb_Identity& usb = model->usb;
    if (camera.contains("usb")) {
        const auto& u = camera["usb"];
        usb.vid = u.value("vid", usb.vid);
        usb.pid = u.value("pid", usb.pid);
        usb.bcd = u.value("bcd", usb.bcd);
        usb.manufacturer = u.value("manufacturer", usb.manufacturer);
        usb.product = u.value("product", usb.product);
        usb.serial = u.value("serial", usb.serial);
    }
    // The virtual camera's driver installs these, in this order, for every camera.
    vcam::install_chip(*model);
    vcam::install_flash(*model);
    vcam::install_flash_pieces(*model);
    vcam::install_passageways(*model);
    vcam::install_gpio(*model);
    vcam::install_restart(*model);
    return model;
}

}  // namespace zelkora_gadget
