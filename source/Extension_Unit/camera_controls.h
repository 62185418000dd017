// SPDX-License-Identifier: LicenseRef-zelkora
// The extension-unit controls and ISP registers the camera firmware answers, by name.
#ifndef ZELKORA_CAMERA_CONTROLS_H
#define ZELKORA_CAMERA_CONTROLS_H

#include <cstdint>

namespace zelkora {

// Extension units: register and flash controls live on unit 4 (unit 3 on the SPCA2281).
constexpr uint16_t kUnit3 = 3;
constexpr uint16_t kUnit4 = 4;

namespace selector {
constexpr uint16_t kIspAddress = 0x02;     // 2 bytes: latches an ISP register address
constexpr uint16_t kIspValue = 0x03;       // 1 byte: the latched ISP register
constexpr uint16_t kSensorAddress = 0x04;  // 2 bytes: latches a sensor register address
constexpr uint16_t kSensorValue = 0x05;    // 2 bytes: the latched sensor register
constexpr uint16_t kFlashCmdIndex = 0x07;  // 1 byte: serial-flash command-table index (1..13)
constexpr uint16_t kFlashCmdByte = 0x08;   // 1 byte: command byte for the index on 0x07
constexpr uint16_t kSectorErase = 0x0D;    // 4 bytes: erases the 4 KB sector at the address
constexpr uint16_t kFrameAddress = 0x0E;   // 4 bytes: address of the next data transfer
constexpr uint16_t kFrameData = 0x0F;      // L bytes: GET_LEN gives the frame length L
constexpr uint16_t kReadIdMode = 0x10;     // 1 byte: SF_ReadId before a length query
constexpr uint16_t kBlock64 = 0x16;        // 64 bytes at the latched address
constexpr uint16_t kFlashIdAnswer = 0x17;  // 3 bytes: answer to the command at index 13
}  // namespace selector

namespace reg {
constexpr uint16_t kChipCode = 0x20FF;
constexpr uint16_t kChipId1 = 0x2051;
constexpr uint16_t kChipId2 = 0x20D9;
constexpr uint16_t kUpdateState = 0x2310;  // 4 or 5 refuses an update
constexpr uint16_t kRestart2650 = 0x20D8;  // 0xA5 restarts, 0x5A enters download restart
constexpr uint16_t kResetBase = 0x2030;    // 0x2030..0x2034 restart sequence
}  // namespace reg

constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kSectorSize = 0x1000;

}  // namespace zelkora

#endif
