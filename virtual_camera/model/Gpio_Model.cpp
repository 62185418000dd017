// GPIO register bits of the virtual camera.
#include "model/Camera_Model.h"

namespace vcam {

void install_gpio(Camera_Model&) {}

}  // namespace vcam
