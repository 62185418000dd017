// SPDX-License-Identifier: LicenseRef-zelkora
// Special operations on a camera found by its video node, and the self-development mode.
#pragma once

#include <cstdint>
#include <string>

#include "zelkora_export.h"

// Finds camera `camId` of the capture face through the maintenance API and runs one operation
// on it (every camera is walked; node paths are unique, so at most one matches). Camera N is
// "/dev/videoN" where that is a video capture node; where it is not (on kernels whose uvcvideo
// gives every camera a metadata node, /dev/video1 is camera 0's), camera N is the (N+1)-th
// video capture node in node-number order, as in ZelkoraInitCamera.
//   0  send command block A, then save the 4096-byte calibration piece (flash user piece 0)
//      to the file `path`
//   1  send command block B
//   2  update the camera's firmware from the image file `path`
//   3  write the calibration piece from the file `path` (its first 4096 bytes, zero-filled)
//   4  replace `path` by the identity "<bcdDevice>-<bcdDevice>-<vid>-<serial>" (decimals)
//   other: nothing
// false when no camera is detected or the file cannot be opened or read; true otherwise, also
// when no camera has the node and when the operation itself failed (it prints "failed!").
ZELKORA_API bool cameraSpecailOprations(int camId, std::string& path, int op);

// Internal to the capture face.

// The gate of the set-up operations: -1 (after its message) while self-development mode is
// on, 0 otherwise.
int32_t CamKeyCheck();

// The self-development sequence run at camera initialisation (operation 0 on camera 0
// into a temporary file); never changes OpenCamKey. Returns 0.
int32_t InZelkoraOpenCamKey();
