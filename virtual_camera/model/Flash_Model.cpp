// The serial flash of the virtual camera and the ISP controls that reach it.
#include "model/Camera_Model.h"

namespace vcam {

void install_flash(Camera_Model& model) {
    const Flash_Part* part = find_flash_part(model.config().value("flash", std::string("GD25Q40C")));
    if (part == nullptr) part = find_flash_part("GD25Q40C");
    model.flash = std::make_unique<Serial_Flash>(*part);
}

}  // namespace vcam
