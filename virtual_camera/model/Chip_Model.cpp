// Chip families of the virtual camera: identification registers and the unit they answer on.
#include "model/Camera_Model.h"

namespace vcam {

void install_chip(Camera_Model& model) {
    model.chip = model.config().value("chip", std::string("SPCA2650"));
    model.unit = model.chip == "SPCA2281" ? 3 : 4;
    install_register_controls(model, model.unit);
}

}  // namespace vcam
