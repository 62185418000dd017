// SPDX-License-Identifier: LicenseRef-zelkora
// Special operations on a camera found by its video node, and the self-development mode switches.
#include "Zelkora_Special_Operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Capture_Internal.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Zelkora_Capture.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Lock.h"
#include "camera_api/Camera_Update.h"
#include "camera_api/Device_Point_Handle.h"
#include "zelkora_config.h"

uint8_t OpenCamKey = 0xFF;

namespace {

// The firmware's two command blocks; their values belong to the camera firmware, so they come
// from the build configuration.
const BYTE kCommandBlockA[16] = {ZELKORA_COMMAND_BLOCK_A_BYTES};
const BYTE kCommandBlockB[16] = {ZELKORA_COMMAND_BLOCK_B_BYTES};

constexpr int kCalibrationPiece = 0;  // the user piece that holds the calibration parameters
constexpr size_t kPieceSize = 4096;
// No chip takes an image larger than the widest flash window of the image formats: a larger
// file is refused before it is read into memory or anything reaches the camera.
constexpr unsigned long kLargestImage = zelkora::image::largest_window();

constexpr uint8_t kModeOn = 1;
constexpr uint8_t kModeOff = 0xFF;

using Point = zelkora::Device_Point_Handle;

struct File_Close {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, File_Close>;

// Whether the walk goes on: an operation whose file cannot be opened (or read, or written)
// ends it, and the whole call answers false.
enum class Outcome { Done, File_Failed };

// One camera of the walk: its handle and its identity as counted.
struct Camera {
    Point point;
    info_camera_os info;
};

// The maker's channel takes the block; its answer is not acted on (a firmware that does not
// acknowledge still has its calibration piece read).
void send_block(pDevice_Point point, const BYTE (&block)[16]) {
    BYTE data[16];
    memcpy(data, block, sizeof(data));
    Camera_Customer_Api(point, 0, data, sizeof(data));
}

// The file's length, or -1 when it is no regular file (a directory opens for reading but
// holds no bytes to read).
long regular_file_length(FILE* file) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

// Opens a regular file for reading; null for anything else. A FIFO or a device would block
// the open or the read for as long as nobody writes to it: such a path is refused before it
// is opened, and the open itself cannot block should the path change in between.
File open_regular_file(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return File();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return File();
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return File();
    }
    File file(fdopen(fd, "rb"));
    if (!file) close(fd);
    return file;
}

// Reads exactly `length` bytes: a short read means the file changed or failed under us.
bool read_exactly(FILE* file, uint8_t* data, size_t length) {
    return fread(data, 1, length, file) == length && !ferror(file);
}

// Writes the bytes, makes them durable and closes the file; false if any step failed. A file
// that cannot be synchronised at all (EINVAL: a special file) is not a failure.
bool write_durably(File file, const uint8_t* data, size_t length) {
    bool ok = fwrite(data, 1, length, file.get()) == length;
    ok = fflush(file.get()) == 0 && ok;
    ok = (fsync(fileno(file.get())) == 0 || errno == EINVAL) && ok;
    return fclose(file.release()) == 0 && ok;
}

Outcome save_calibration(pDevice_Point point, const info_camera_os&, std::string& path) {
    send_block(point, kCommandBlockA);
    uint8_t piece[kPieceSize] = {};
    if (Camera_Flash_R_Api(point, kCalibrationPiece, piece) != 0) return Outcome::Done;
    File file(fopen(path.c_str(), "wb+"));
    if (!file) {
        printf("Open %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    if (!write_durably(std::move(file), piece, sizeof(piece))) {
        printf("Write %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    return Outcome::Done;
}

Outcome send_command_block_b(pDevice_Point point, const info_camera_os&, std::string&) {
    send_block(point, kCommandBlockB);
    return Outcome::Done;
}

Outcome update_firmware(pDevice_Point point, const info_camera_os&, std::string& path) {
    File file = open_regular_file(path);
    long length = file ? regular_file_length(file.get()) : -1;
    if (length < 0) {
        printf("Open firmware file: %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    const unsigned long size = static_cast<unsigned long>(length);
    if (size == 0 || size > kLargestImage) {
        printf("Firmware file: [%s] %lu bytes is no image the update can take (1 to %lu bytes)\n",
               path.c_str(), size, kLargestImage);
        printf("failed!\n");
        return Outcome::Done;
    }
    std::vector<uint8_t> image(size);
    if (!read_exactly(file.get(), image.data(), size)) {
        printf("Read firmware file: %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    printf("Binary file : [%s] %lu bytes (%.1f KB) has been read\n", path.c_str(), size, size / 1024.0);
    file.reset();

    float progress = 0.0f;
    printf("Start Updating Firmware ...\n");
    // The update reports its progress on standard error; what came before it must show first.
    fflush(stdout);
    int32_t result = Camera_Updata(point, image.data(), static_cast<uint32_t>(size), &progress);
    if (result == 0 && progress == 100.0f)
        printf("done!");
    else
        printf("failed!\n");
    return Outcome::Done;
}

Outcome write_calibration(pDevice_Point point, const info_camera_os&, std::string& path) {
    File file = open_regular_file(path);
    long length = file ? regular_file_length(file.get()) : -1;
    if (length < 0) {
        printf("Open %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    const unsigned long size = static_cast<unsigned long>(length);
    // An empty file holds no parameters: writing it would replace the piece with zeros.
    if (size == 0) {
        printf("Calibration file: [%s] 0 bytes holds no calibration parameters\n", path.c_str());
        printf("failed!\n");
        return Outcome::Done;
    }
    // A shorter file leaves the rest of the piece zero; a longer one gives its first piece.
    uint8_t piece[kPieceSize] = {};
    if (!read_exactly(file.get(), piece, size < kPieceSize ? size : kPieceSize)) {
        printf("Read %s failed\n", path.c_str());
        return Outcome::File_Failed;
    }
    printf("Binary file: [%s] %lu bytes (%.1f KB) has been loaded.\n", path.c_str(), size, size / 1024.0);
    file.reset();
    printf("Start Updating CalibParams ...\n");
    printf(Camera_Flash_W_Api(point, kCalibrationPiece, piece) == 0 ? "done!\n" : "failed!\n");
    return Outcome::Done;
}

Outcome build_identity(pDevice_Point point, const info_camera_os& info, std::string& path) {
    info_camera_String strings{};
    Camera_Get_Info_String_Api(point, &strings);
    const std::string bcd = std::to_string(info.bcdDevice);
    const std::string serial(strings.iSerialNumber,
                             strnlen(strings.iSerialNumber, sizeof(strings.iSerialNumber)));
    path = bcd + "-" + bcd + "-" + std::to_string(info.vid) + "-" + serial;
    return Outcome::Done;
}

using Operation = Outcome (*)(pDevice_Point, const info_camera_os&, std::string&);

// Indexed by the operation number.
const Operation kOperations[] = {save_calibration, send_command_block_b, update_firmware, write_calibration,
                                 build_identity};

// What one run of the self-development sequence came to.
enum class Sequence { No_Temporary_File, Failed, Done };

// Operation 0 on /dev/video0 into a temporary file of the current directory, which is gone
// again afterwards: the run proves the camera answers with its calibration piece.
Sequence run_sequence() {
    char name[] = "calib.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return Sequence::No_Temporary_File;
    std::string path = name;
    bool done = cameraSpecailOprations(0, path, 0);
    close(fd);
    unlink(name);
    return done ? Sequence::Done : Sequence::Failed;
}

}  // namespace

bool cameraSpecailOprations(int camId, std::string& path, int op) {
    int count = -1;
    Camera_Count(&count);
    if (count <= 0) {
        printf("Cannot detect any zelkora camera!\n");
        return false;
    }

    // Every identity is taken before any operation runs: an update re-enumerates the cameras,
    // and the records read after it could name another camera at the same index.
    std::vector<Camera> cameras;
    cameras.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index) {
        Camera camera{Point(Camera_Device_Point_Init(index)), {}};
        if (!camera.point || camera.point->p_device == nullptr) continue;
        if (Camera_Get_information_Api(camera.point.get(), &camera.info) != 0) continue;
        cameras.push_back(std::move(camera));
    }

    // The capture face's numbering: the camera's own node, or its capture node past metadata nodes.
    const std::string node = zelkora_capture::camera_node(camId);
    const size_t operations = sizeof(kOperations) / sizeof(kOperations[0]);
    for (Camera& camera : cameras) {
        if (node != camera.info.device) continue;
        if (op < 0 || static_cast<size_t>(op) >= operations) continue;
        // The operation's requests form one job: no other writer comes between them. When the
        // camera stays held, each request fails on its own and the operation reports it.
        const bool held = Camera_Lock(camera.point.get(), CAMERA_LOCK_DEFAULT_WAIT_MS) == 0;
        const Outcome outcome = kOperations[op](camera.point.get(), camera.info, path);
        if (held) Camera_Unlock(camera.point.get());
        if (outcome == Outcome::File_Failed) return false;
    }
    return true;
}

extern "C" int32_t ZelkoraOpenCamKey(void) {
    switch (run_sequence()) {
        case Sequence::Done:
            OpenCamKey = kModeOn;
            break;
        case Sequence::Failed:
            printf("%s error \n", "ZelkoraOpenCamKey");
            break;
        case Sequence::No_Temporary_File:
            break;
    }
    return 0;
}

extern "C" int32_t ZelkoraCloseCamKey(void) {
    if (OpenCamKey != kModeOn) {
        printf("Please turn on the self-development mode first. \n");
        return -1;
    }
    OpenCamKey = kModeOff;
    printf("Turn off the autonomous development mode of the camera. \n");
    return 0;
}

int32_t CamKeyCheck() {
    if (OpenCamKey != 1) return 0;
    printf("Currently in self-development mode, this feature is unavailable. \n");
    return -1;
}

int32_t InZelkoraOpenCamKey() {
    if (run_sequence() == Sequence::Failed) printf("%s error \n", "InZelkoraOpenCamKey");
    return 0;
}
