// SPDX-License-Identifier: LicenseRef-zelkora
// The extension-unit holder of one camera: its two channels and the detected chip.
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

#include "Extension_Unit/camera_controls.h"

Extension_Unit_Base_Class::Extension_Unit_Base_Class(int32_t fd)
    : ChipType(UNKNOW), FrameWorkVersion(UNDefine), dev_fd(fd) {}

void Extension_Unit_Base_Class::init() {
    EXT_UNIT1.set_V4L2(dev_fd, zelkora::kUnit3);
    EXT_UNIT2.set_V4L2(dev_fd, zelkora::kUnit4);
}

uint32_t Extension_Unit_Base_Class::Get_Pair_Chip() { return ChipType; }

// The descriptor belongs to whoever opened the node; the holder only forgets it.
Extension_Unit_Base_Class::~Extension_Unit_Base_Class() { dev_fd = 0; }
