// Self-development mode of the capture face: the mode flag, the gate, the initialisation sequence.
#include "Zelkora_Special_Operations.h"

#include <cstdio>

#include "Zelkora_Capture.h"

uint8_t OpenCamKey = 0xFF;

int32_t CamKeyCheck() {
    if (OpenCamKey != 1) return 0;
    printf("Currently in self-development mode, this feature is unavailable. \n");
    return -1;
}

// Reads the calibration piece through the maintenance side once that side can do it; until
// then camera initialisation has nothing to run here.
int32_t InZelkoraOpenCamKey() { return 0; }
