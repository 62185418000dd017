// Customer passageways of the virtual camera.
#include "model/Camera_Model.h"

namespace vcam {

void install_passageways(Camera_Model&) {}

}  // namespace vcam
