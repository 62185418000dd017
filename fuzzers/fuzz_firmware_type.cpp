// SPDX-License-Identifier: LicenseRef-zelkora
// Fuzzes image classification: any bytes of any length, offsets beyond the image included.
// Classification and acceptance must agree, and neither may read outside the image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera_api/Camera_Update.h"

namespace {

// The update takes the classifications 105, 107, 109 (chip-byte images), 110 and 0x16E
// (signature images), as long as the image fits the flash window its chip downloads into:
// 64 KB for chip-byte images, 256 KB for signature images.
bool acceptable(int32_t type, uint32_t size) {
    switch (type) {
        case 105:
        case 107:
        case 109:
            return size <= 0x10000;
        case 110:
        case 0x16E:
            return size <= 0x40000;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so that a read past the end is caught by the sanitizer.
    std::vector<uint8_t> image(data, data + size);
    uint32_t n = static_cast<uint32_t>(size);
    int32_t type = FirmwareType(image.data(), n);
    int8_t accepted = FW_Support_Device(image.data(), n, 0, false);
    if (accepted != 1 && accepted != -5) abort();
    if ((accepted == 1) != acceptable(type, n)) abort();
    if (FW_Support_Device(image.data(), n, 0, true) != 1) abort();
    return 0;
}
