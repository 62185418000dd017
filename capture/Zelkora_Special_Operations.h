// Internal link between the capture face and the self-development mode.
#pragma once

#include <cstdint>

// The gate of the set-up operations: -1 (after its message) while self-development mode is
// on, 0 otherwise.
int32_t CamKeyCheck();

// The self-development sequence run at camera initialisation; never changes OpenCamKey.
int32_t InZelkoraOpenCamKey();
