// Fuzzes image classification: any bytes of any length, offsets beyond the image included.
// Classification and acceptance must agree, and neither may read outside the image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera_api/Camera_Update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so that a read past the end is caught by the sanitizer.
    std::vector<uint8_t> image(data, data + size);
    uint32_t n = static_cast<uint32_t>(size);
    int32_t type = FirmwareType(image.data(), n);
    int8_t accepted = FW_Support_Device(image.data(), n, 0, false);
    bool acceptable = type == 105 || type == 107 || type == 109 || type == 110 || type == 0x16E;
    if ((accepted == 1) != acceptable) abort();
    if (FW_Support_Device(image.data(), n, 0, true) != 1) abort();
    return 0;
}
