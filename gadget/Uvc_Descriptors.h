// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget's USB descriptors are the camera model's: the bytes a real host reads are the
// ones the virtual camera's sysfs shows.
#pragma once

#include "model/Usb_Descriptors.h"

namespace zelkora_gadget {
using namespace vcam::usb;  // NOLINT: the gadget speaks in the model's descriptor terms
}
