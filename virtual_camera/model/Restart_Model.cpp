// Restart registers, update state and ROM mode of the virtual camera.
#include "model/Camera_Model.h"

namespace vcam {

void install_restart(Camera_Model&) {}

}  // namespace vcam
