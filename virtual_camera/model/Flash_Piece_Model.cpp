// Flash piece controls of the virtual camera (placeholder).
#include "model/Camera_Model.h"

namespace vcam {

void install_flash_pieces(Camera_Model&) {}

}  // namespace vcam
