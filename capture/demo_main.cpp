// SPDX-License-Identifier: LicenseRef-zelkora
// Demonstration program: saves five MJPEG frames of camera 0 as ./<buffer index>.mjpg.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "Zelkora_Capture.h"

namespace {

void prompt(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
    getchar();
}

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

uint32_t first_word(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

}  // namespace

int main() {
    CamParam wanted = {400, 928, 0};
    CamParam reported = {0, 0, 0};

    ZelkoraInitSdkEnv();
    ZelkoraInitCamera(0);
    PrintCamCapabilities(0);
    prompt("brefor to ZelkoraSetCamParam ");
    ZelkoraSetCamParam(0, &wanted);
    ZelkoraGetCamParam(0, &reported);
    ZelkoraGetCamerbuffer(0, 4);
    ZelkoraStreamStart(0);
    prompt("brefor to get frame ");

    for (int i = 0; i < 5; ++i) {
        uint8_t* frame = nullptr;
        uint32_t index = 0;
        uint32_t bytes = 0;
        // A frame that was not delivered has no data, index or size to use.
        if (ZelkoraGetOneFrame(0, &frame, &index, &bytes) != 0) continue;
        char name[32];
        snprintf(name, sizeof(name), "./%d.mjpg", index);
        // Truncated: the buffer that comes round twice leaves one whole frame, not two mixed.
        int file = open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            printf("saving %d images\n", index);
            printf("the off[%d] buf[%#x]\n", bytes, bytes >= 4 ? first_word(frame) : 0u);
            write_all(file, frame, bytes);
            close(file);
        }
        ZelkoraReleaseOneFrame(0, index);
    }

    ZelkoraReleaseCamerBuffer(0);
    ZelkoraDeInitCamera(0);
    ZelkoraDeInitSdkEnv();
    return 0;
}
