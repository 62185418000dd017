// SPDX-License-Identifier: LicenseRef-zelkora
// Capture face: context, camera set-up and format of the Zelkora capture API.
#include "Zelkora_Capture.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Capture_Internal.h"
#include "Zelkora_Special_Operations.h"

// Sets up a camera for capture: opens its node, asks the driver for a frame format and reports
// what was granted and what the device offers. The order is ZelkoraInitSdkEnv, ZelkoraInitCamera,
// then ZelkoraSetCamParam, and each step records itself in a flag of gCamCtx that later steps test
// for the value 1. The set-up and query calls send their requests through gCamCtx.fd, a number
// borrowed from the Camera_Hold that owns the descriptor. The buffer and frame functions share the
// same context, and release_buffers keeps it in step with the buffer table.
CamCtx gCamCtx;
CamBuffer* usr_buf[2];
uint8_t SdkEnvEnable = 0xFF;

namespace zelkora_capture {

// The array is built on the first call, so callers do not depend on the order in which globals are
// constructed.
Camera_Hold& hold(int32_t CamId) {
    // Destroyed at exit like any static; by then the program has finished with its cameras.
    static Camera_Hold holds[2];
    return holds[CamId];
}

bool camera_id_ok(int32_t CamId) {
    if (CamId == 0 || CamId == 1) return true;
    printf("Please enter the correct camera ID value. \n");
    return false;
}

int32_t& frame_holder() {
    static int32_t camera = -1;
    return camera;
}

int release_buffers(int32_t CamId) {
    // Even a half-done release leaves the frame operations nothing to touch.
    gCamCtx.bufferReady[CamId] = 0;
    if (frame_holder() == CamId) frame_holder() = -1;
    if (hold(CamId).buffers.release() != 0) return -1;
    usr_buf[CamId] = nullptr;
    gCamCtx.bufferCount[CamId] = 0;
    return 0;
}

}  // namespace zelkora_capture

using namespace zelkora_capture;

namespace {

const char* const kPixelFormatMessage =
    "Please check the pixel format, we only support [V4L2_PIX_FMT_MJPEG] and [V4L2_PIX_FMT_YUYV]. \n";

// The pixel codes a CamParam can name, by its pixelFormat value.
const uint32_t kPixelCodes[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};

}  // namespace

extern "C" {

int32_t ZelkoraInitSdkEnv(void) {
    if (SdkEnvEnable == 1) {
        printf("InitSdkEnv already \n");
        return 0;
    }
    // The context is about to forget the descriptors and mappings of an earlier run; let go
    // of them now, as nothing could ever release them afterwards.
    for (int32_t id = 0; id < 2; ++id) {
        release_buffers(id);
        hold(id).node.close();
    }
    // Must follow the loop above: release_buffers and this call both write the context, and the
    // descriptors in it are still borrowed until the owners let go.
    memset(&gCamCtx, 0, sizeof(gCamCtx));
    for (int32_t id = 0; id < 2; ++id) {
        gCamCtx.enable[id] = 0xFF;
        gCamCtx.paramSet[id] = 0xFF;
        // Zero would be a valid descriptor number, so -1 makes a stray request fail instead of
        // reaching some other open file.
        gCamCtx.fd[id] = -1;
    }
    SdkEnvEnable = 1;
    return 0;
}

int32_t ZelkoraDeInitSdkEnv(void) {
    if (SdkEnvEnable != 1) printf("InitSdkEnv Firstly \n");
    // Only the flag changes; descriptors and mappings stay until the next ZelkoraInitSdkEnv, which
    // then does its full reset instead of returning early.
    SdkEnvEnable = 0xFF;
    return 0;
}

int32_t ZelkoraInitCamera(int32_t CamId) {
    if (CamKeyCheck() != 0) return -1;
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] == 1) {
        printf("CamId[%d] init already. \n", CamId);
        return -1;
    }
    // An empty name, meaning no such camera, makes open fail and so takes the same error path as a
    // node that cannot be opened.
    const std::string node = camera_node(CamId);
    Unique_Fd fd(open(node.c_str(), O_RDWR));
    if (!fd.valid()) {
        printf("open /dev/%d error\n", CamId);
        return -1;
    }
    // The number is copied while the local owner still has it; the next line moves ownership to
    // the hold.
    gCamCtx.fd[CamId] = fd.get();
    hold(CamId).node = std::move(fd);
    InZelkoraOpenCamKey();
    gCamCtx.enable[CamId] = 1;
    return 0;
}

int32_t ZelkoraDeInitCamera(int32_t CamId) {
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("Please enable the CamId[%d] firstly . \n", CamId);
        return -1;
    }
    // Cleared before the close, so the camera counts as disabled even when the close reports an
    // error.
    gCamCtx.enable[CamId] = 0xFF;
    return hold(CamId).node.close();
}

int32_t ZelkoraSetCamParam(int32_t CamId, CamParam* param) {
    if (CamKeyCheck() != 0) return -1;
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("Please enable the CamId[%d] firstly .\n", CamId);
        return -1;
    }
    if (param == nullptr) {
        printf("[%s %d]CamId[%d]:Please pass a parameter record \n", __func__, __LINE__, CamId);
        return -1;
    }
    if (param->height == 0 || param->width == 0) {
        printf("Please input width[%d]xhigh[%d]correct papram . \n", param->width, param->height);
        return -1;
    }
    // An unknown format still makes the request; MJPEG is the camera's native format.
    uint32_t code = V4L2_PIX_FMT_MJPEG;
    // Value 1 selects YUYV; value 2 fails the test 2 < 2, prints the message and leaves MJPEG in
    // place.
    if (param->pixelFormat < sizeof(kPixelCodes) / sizeof(kPixelCodes[0]))
        code = kPixelCodes[param->pixelFormat];
    else
        printf("%s", kPixelFormatMessage);
    // Keeps the request as the caller gave it, even if the driver then refuses it;
    // ZelkoraGetCamParam asks the driver instead of reading this copy.
    gCamCtx.param[CamId] = *param;

    v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = param->width;
    format.fmt.pix.height = param->height;
    format.fmt.pix.pixelformat = code;
    // A V4L2 driver may adjust the size to one it supports and still report success, so the
    // granted size has to be read back with ZelkoraGetCamParam.
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_S_FMT, &format) < 0) {
        printf("set foramt:V4L2_PIX_FMT_MJPEG failed\n");
        return -1;
    }
    // Set only once the driver has accepted the format; ZelkoraStreamStart and ZelkoraGetOneFrame
    // refuse without it.
    gCamCtx.paramSet[CamId] = 1;
    return 0;
}

int32_t ZelkoraGetCamParam(int32_t CamId, CamParam* param) {
    if (CamKeyCheck() != 0) return -1;
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("Please enable the CamId[%d] firstly . \n", CamId);
        return -1;
    }
    if (gCamCtx.paramSet[CamId] != 1) {
        printf("Please set the Cam[%d] Param firstly . \n", CamId);
        return -1;
    }
    if (param == nullptr) {
        printf("[%s %d]CamId[%d]:Please pass a parameter record \n", __func__, __LINE__, CamId);
        return -1;
    }
    v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_G_FMT, &format) == 0)
        printf("width[%d] height[%d] pixelformat[%d]\n", format.fmt.pix.width, format.fmt.pix.height,
               param->pixelFormat);
    bool known = false;
    // Reverses the lookup in ZelkoraSetCamParam: a driver code of V4L2_PIX_FMT_YUYV matches entry
    // 1, so the caller gets 1. A code outside the table leaves the caller's pixelFormat as it was.
    for (uint32_t value = 0; value < sizeof(kPixelCodes) / sizeof(kPixelCodes[0]); ++value) {
        if (format.fmt.pix.pixelformat == kPixelCodes[value]) {
            param->pixelFormat = value;
            known = true;
        }
    }
    if (!known) printf("%s", kPixelFormatMessage);
    param->height = format.fmt.pix.height;
    param->width = format.fmt.pix.width;
    return 0;
}

// Prints the driver's identity and then its capture formats. The version is packed one byte per
// part: 0x00041000 prints as 4.16.0.
int32_t PrintCamCapabilities(int32_t CamId) {
    if (CamKeyCheck() != 0) return -1;
    if (!camera_id_ok(CamId)) return -1;
    if (gCamCtx.enable[CamId] != 1) {
        printf("Please enable [%d] firstly \n", CamId);
        return -1;
    }
    v4l2_capability caps;
    memset(&caps, 0, sizeof(caps));
    if (ioctl(gCamCtx.fd[CamId], VIDIOC_QUERYCAP, &caps) == -1) {
        // Saved first, since fflush may change errno; the flush puts earlier standard output ahead
        // of the error text.
        int error = errno;
        fflush(stdout);
        fprintf(stderr, "Querying device capabilities: %s\n", strerror(error));
        return error;
    }
    // The driver's strings fill their arrays without a terminator when they are long.
    printf(
        "Driver Caps:\n  Driver: \"%.*s\"\n  Card: \"%.*s\"\n  Bus: \"%.*s\"\n  Version: %u.%u.%u\n"
        "  Capabilities: %08x\n",
        static_cast<int>(sizeof(caps.driver)), reinterpret_cast<const char*>(caps.driver),
        static_cast<int>(sizeof(caps.card)), reinterpret_cast<const char*>(caps.card),
        static_cast<int>(sizeof(caps.bus_info)), reinterpret_cast<const char*>(caps.bus_info),
        (caps.version >> 16) & 0xFF, (caps.version >> 8) & 0xFF, caps.version & 0xFF, caps.capabilities);
    printf("\n");
    printf("\tThis Camel Support:\n");
    v4l2_fmtdesc desc;
    memset(&desc, 0, sizeof(desc));
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver fills in the format at desc.index and fails once the index passes the last one,
    // which ends the loop.
    while (ioctl(gCamCtx.fd[CamId], VIDIOC_ENUM_FMT, &desc) != -1) {
        // The extra zero byte ends the text even when the description fills its whole array.
        char text[sizeof(desc.description) + 1] = {};
        memcpy(text, desc.description, sizeof(desc.description));
        // The pixel code holds its characters lowest byte first: 0x47504A4D prints as MJPG.
        printf("\t%d: description[%-12s] pixelformat[%c%c%c%c]\n", desc.index + 1, text,
               desc.pixelformat & 0xFF, (desc.pixelformat >> 8) & 0xFF, (desc.pixelformat >> 16) & 0xFF,
               (desc.pixelformat >> 24) & 0xFF);
        desc.index++;
    }
    return 0;
}

}  // extern "C"
