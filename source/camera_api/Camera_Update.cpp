// SPDX-License-Identifier: LicenseRef-zelkora
// Firmware update of the maintenance API: what an image is made for, whether the update takes
// it, and the way each camera model is brought to its download.
#include "camera_api/Camera_Update.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit_Class/Chip_Profile.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"
#include "Linux_V4L2_Enum/Camera_Lock_Table.h"
#include "base/C_Boundary.h"
#include "camera_api/Camera_Lock.h"
#include "camera_api/Device_Point_Handle.h"

namespace {

// ---- Image kinds -------------------------------------------------------------------------

using namespace zelkora::image;

constexpr uint32_t kMarkerAt = 0x30000;
constexpr uint32_t kMarkerComplete = 0xCC33AA55;
constexpr uint32_t kMarkerShort = 0xCC330201;
constexpr uint32_t kFullSignatureSize = 0x34000;   // above: a complete image
constexpr uint32_t kShortSignatureSize = 0x31800;  // above (with the short marker): still usable

// Offsets at or beyond the image never match.
bool bytes_at(const uint8_t* data, uint32_t size, uint32_t offset, const uint8_t* bytes, uint32_t n) {
    if (offset >= size || size - offset < n) return false;
    return memcmp(data + offset, bytes, n) == 0;
}

bool marker_is(const uint8_t* data, uint32_t size, uint32_t marker) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(marker), static_cast<uint8_t>(marker >> 8),
                              static_cast<uint8_t>(marker >> 16), static_cast<uint8_t>(marker >> 24)};
    return bytes_at(data, size, kMarkerAt, bytes, sizeof(bytes));
}

// The classifications the update takes, each with the flash window its chips download into:
// an image larger than its window cannot be downloaded, so it is not taken either.
bool acceptable(const uint8_t* FW, uint32_t size) {
    const Format* format = format_taking(FirmwareType(FW, size));
    return format != nullptr && size <= format->window;
}

// ---- Ways to the download ----------------------------------------------------------------

enum class Update_Way {
    Direct,                // download on the handle as it is
    Restart_Same_Handle,   // 0x20D8 <- 0x5A, download on the same handle
    Restart_With_Search,   // 0x2310 check, 0x20D8 <- 0x5A, find the camera again
    Rom_Code_With_Search,  // Set_Rom_Code restarts it, find the camera again
};

struct Model_Row {
    const char* model;
    Update_Way way;
};

// clang-format off
constexpr Model_Row kModels[] = {
    {"KROV_56_0",     Update_Way::Restart_With_Search},
    {"KROV_56_1",     Update_Way::Restart_With_Search},
    {"KROV_56_2",     Update_Way::Restart_With_Search},
    {"KROV_56_3",     Update_Way::Restart_With_Search},
    {"KROV_1080p_3D", Update_Way::Restart_Same_Handle},
    {"KRV_1080P_1",   Update_Way::Rom_Code_With_Search},
    {"KRV_1080P_2",   Update_Way::Rom_Code_With_Search},
    {"KRV_8M_1",      Update_Way::Rom_Code_With_Search},
    {"KRV_8M_2",      Update_Way::Rom_Code_With_Search},
    {"KRV_8M_3",      Update_Way::Rom_Code_With_Search},
};
// clang-format on

Update_Way way_of(const char* model) {
    for (const auto& row : kModels)
        if (strcmp(row.model, model) == 0) return row.way;
    return Update_Way::Direct;
}

// Passes of the search after a restart, one second apart.
constexpr int kRestartPasses = 30;
constexpr int kRomCodePasses = 20;

constexpr uint8_t kDownloadRestart = 0x5A;
constexpr uint8_t kStateRefused[] = {4, 5};

using Device_Point_Owner = zelkora::Device_Point_Handle;

// The identity record is looked up by the handle's index; after a later enumeration that
// index may name another camera. The search must look for this camera's location, not for
// whatever the index names now.
bool record_is_the_handles(pDevice_Point pMes) {
    Device_Point_Owner current(Camera_Device_Point_Init(static_cast<int>(pMes->u_index)));
    return current != nullptr && current->p_device != nullptr && current->p_device == pMes->p_device;
}

Extension_Unit_Chip_Protocol* chip_of(PVOID device) {
    return dynamic_cast<Extension_Unit_Chip_Protocol*>(static_cast<Extension_Unit_Base_Protocol*>(device));
}

// Whether the protocol object has sent a request that may have changed the flash since the
// update cleared its mark.
bool flash_changed(PVOID device) {
    const Extension_Unit_Chip_Protocol* chip = chip_of(device);
    return chip != nullptr && chip->flash_changed;
}

void clear_flash_changed(PVOID device) {
    if (Extension_Unit_Chip_Protocol* chip = chip_of(device)) chip->flash_changed = false;
}

// The result of a failed ROM code or download as the update reports it: one code per state the
// flash is left in. A download's own set-up failures (-4, or -1 and -3 from the flash type or
// length of some families) came before any write; its read-back difference (-1) after one of
// its own.
int32_t outcome(int32_t result, bool changed_before, bool download_changed) {
    if (result == ZK_OK) return ZK_OK;
    if (result == CAMERA_STATUS_BUSY || result == ZK_ERR_NOT_FOUND) return result;
    if (result == ZK_ERR_TRANSFER && download_changed) return ZK_ERR_TRANSFER;
    if (changed_before || download_changed) return ZK_ERR_FLASH_IO;
    if (result == ZK_ERR_IMAGE || result == ZK_ERR_UNSUPPORTED) return result;
    return ZK_ERR_FLASH_TYPE;
}

int32_t download(PVOID device, bool changed_before, uint8_t* FW, uint32_t SIZE, float* pf_Schedule) {
    clear_flash_changed(device);
    const int32_t result = Download_Firmware(device, FW, SIZE, pf_Schedule);
    return outcome(result, changed_before, flash_changed(device));
}

// The camera restarted and comes back as a new USB device at the same location. The
// registry is dropped and built again; each pass enumerates, and the first camera at the
// location is downloaded with the protocol object the new enumeration made for it. The
// registry keeps every protocol object's descriptor, so nothing is opened here.
int32_t find_again_and_download(const char* location, int passes, bool changed_before, uint8_t* FW,
                                uint32_t SIZE, float* pf_Schedule) {
    // The other cameras are not identified meanwhile: other updaters may be restarting them.
    zelkora::Search_Scope only(location);
    Camera_UnInit();
    Camera_Init(0);
    for (int pass = 0; pass < passes; ++pass) {
        const int32_t n = Camera_Init(0);
        for (int32_t j = 0; j < n; ++j) {
            Device_Point_Owner point(Camera_Device_Point_Init(j));
            if (point == nullptr) continue;
            info_camera_os info;
            memset(&info, 0, sizeof(info));
            Camera_Get_information_Api(point.get(), &info);
            if (strcmp(info.location, location) == 0)
                return download(point->p_device, changed_before, FW, SIZE, pf_Schedule);
        }
        sleep(1);
    }
    return ZK_ERR_NOT_FOUND;
}

}  // namespace

extern "C" {

int32_t FirmwareType(const uint8_t* data, uint32_t size) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (data == nullptr) return -1;
        if (bytes_at(data, size, 0, &kChipByteMark, 1)) {
            for (const Format* format : kFormats)
                if (format->kind == Kind::Chip_Byte && bytes_at(data, size, 1, &format->chip_byte, 1))
                    return format->family;
        }
        if (bytes_at(data, size, kTagAt, kTag, sizeof(kTag)))
            return bytes_at(data, size, kTagEndAt, kTagEnd, sizeof(kTagEnd)) ? SPCA_2089
                                                                             : SPCA_2089 + kPartial;
        bool signature = false;
        for (const auto& pair : kSignatures)
            signature = signature || bytes_at(data, size, kSignatureAt, pair, 2);
        if (!signature) return -1;
        if (size > kFullSignatureSize) {
            if (marker_is(data, size, kMarkerComplete)) return SPCA_2650;
            if (marker_is(data, size, kMarkerShort)) return SPCA_2650 + kPartial;
            return SPCA_2650 + kUnusable;
        }
        if (size > kShortSignatureSize && marker_is(data, size, kMarkerShort)) return SPCA_2650 + kPartial;
        return SPCA_2650 + kUnusable;
    });
}

int8_t FW_Support_Device(uint8_t* FW, uint32_t size, uint32_t, bool EN) {
    return zelkora::c_boundary<int8_t>(static_cast<int8_t>(-5), [&]() -> int8_t {
        if (EN) return 1;
        return acceptable(FW, size) ? 1 : static_cast<int8_t>(ZK_ERR_REFUSED_IMAGE);
    });
}

int32_t Camera_Updata(pDevice_Point pMes, uint8_t* FW, uint32_t SIZE, float* pf_Schedule) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        // Without a handle or its protocol object there is nothing to send to.
        if (pMes == nullptr) return ZK_ERR_UNSUPPORTED;
        if (pMes->FlashType == 0) return ZK_ERR_FLASH_TYPE;
        if (!acceptable(FW, SIZE)) return ZK_ERR_REFUSED_IMAGE;
        if (pMes->p_device == nullptr) return ZK_ERR_UNSUPPORTED;

        // One writer for the whole update: its restart, search and download.
        zelkora::Camera_Guard guard(pMes->p_device);
        if (guard.status() == CAMERA_STATUS_BUSY) return CAMERA_STATUS_BUSY;

        info_camera_os base;
        memset(&base, 0, sizeof(base));
        Camera_Get_information_Api(pMes, &base);
        // Other processes' counts keep the camera's place while it is off the bus.
        zelkora::Restart_Mark restarting(base.device);

        PVOID device = pMes->p_device;
        switch (way_of(This_is(device))) {
            case Update_Way::Direct:
                return download(device, false, FW, SIZE, pf_Schedule);

            case Update_Way::Restart_Same_Handle:
                Write_ISP_Register(device, zelkora::reg::kRestart2650, kDownloadRestart);
                sleep(1);
                return download(device, false, FW, SIZE, pf_Schedule);

            case Update_Way::Restart_With_Search: {
                if (!record_is_the_handles(pMes)) return ZK_ERR_NOT_FOUND;
                uint8_t state = 0;
                Read_ISP_Register(device, zelkora::reg::kUpdateState, &state);
                for (uint8_t refused : kStateRefused)
                    if (state == refused) return ZK_ERR_STATE;
                Write_ISP_Register(device, zelkora::reg::kRestart2650, kDownloadRestart);
                sleep(1);
                return find_again_and_download(base.location, kRestartPasses, false, FW, SIZE, pf_Schedule);
            }

            case Update_Way::Rom_Code_With_Search: {
                if (!record_is_the_handles(pMes)) return ZK_ERR_NOT_FOUND;
                clear_flash_changed(device);
                const int32_t result = Set_Rom_Code(device, FW, SIZE);
                const bool blanked = flash_changed(device);
                if (result != ZK_OK) return outcome(result, blanked, false);
                sleep(1);
                return find_again_and_download(base.location, kRomCodePasses, blanked, FW, SIZE, pf_Schedule);
            }
        }
        return ZK_ERR_UNSUPPORTED;  // unreachable: every way is handled above
    });
}

int32_t Camera_Get_Update_Facts(pDevice_Point pMes, Camera_Update_Facts* facts) {
    return zelkora::c_boundary<int32_t>(-1, [&]() -> int32_t {
        if (pMes == nullptr || facts == nullptr) return ZK_ERR_TRANSFER;
        const Extension_Unit_Chip_Protocol* chip = chip_of(pMes->p_device);
        if (chip == nullptr) return ZK_ERR_UNSUPPORTED;
        const Update_Preparation& update = chip->profile().update;
        facts->clears_start = update.clears_start ? 1 : 0;
        facts->restarts_first = update.restarts_first ? 1 : 0;
        facts->loader_in_place = update.loader_in_place ? 1 : 0;
        return ZK_OK;
    });
}

}  // extern "C"
