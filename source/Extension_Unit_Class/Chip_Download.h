// SPDX-License-Identifier: LicenseRef-zelkora
// Everything the firmware download, the ROM code and the restart do differently per chip
// family.
#ifndef ZELKORA_CHIP_DOWNLOAD_H
#define ZELKORA_CHIP_DOWNLOAD_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extension_Unit/camera_controls.h"
#include "Firmware_Image_Format.h"

namespace download_step {

// Steps that only some families take, or take differently.
enum Download_Step : uint32_t {
    Reset_On_Refusal = 1u << 0,     // restarts the chip before refusing an image
    Unprotect_First = 1u << 1,      // step, DownLoad_Flash_Reg, step, then the first trace line
    Trace_After_Buffers = 1u << 2,  // a second trace line once the buffers are cleared
    Step_After_Buffers = 1u << 3,   // a step once the buffers are cleared
    Erase_Trace = 1u << 4,          // trace line when an erase request fails
    Erase_Debug = 1u << 5,          // "return_" debug value of each erase's length query
    Trace_After_Erase = 1u << 6,    // trace line once every sector is erased
    Piece_Trace = 1u << 7,          // trace line when a piece request fails
};

}  // namespace download_step

struct Download_Row {
    // Where the piece length L comes from.
    enum class Length_Source {
        Camera,           // Get_Flash_Length_Mes; its failure ends the download
        Fixed_1024,       // not asked; Set_Rom_Code runs in its place
        Asked_Then_4096,  // asked, answer and status unused, then 4096
    };

    enum class Piece_Debug { None, First_Status, Index };

    // What Set_Rom_Code does once the image has passed.
    enum class Rom_Work {
        Blank_And_Restart,  // flash type, frame length, header blanking, restart
        Blank_Only,         // flash type, header blanking
        Restart_Only,
    };

    const zelkora::image::Format& image;  // what it accepts; its window is written whole
    uint16_t buffer;                      // bytes of the piece buffers, the largest L accepted
    Length_Source length;
    uint16_t usual_length;     // L of the family's cameras, which the progress counts on
    uint32_t steps;            // download_step flags
    useconds_t erase_wait_us;  // after each sector's erase request
    Piece_Debug piece_debug;
    Rom_Work rom;

    bool takes(download_step::Download_Step step) const { return (steps & step) != 0; }
};

// Steps of a complete download with piece length L: those before the length is known, the
// next one, one per sector erased, two per piece (written, read back) and the last.
inline uint32_t Download_Steps(const Download_Row& row, uint16_t L) {
    const uint32_t before = (row.takes(download_step::Unprotect_First) ? 2 : 1) +
                            (row.takes(download_step::Step_After_Buffers) ? 1 : 0);
    return before + 1 + row.image.window / zelkora::kSectorSize + 2 * (row.image.window / L) + 1;
}

// The restart: register writes sent in order, stopping at the first that fails with `failure`.
struct Register_Write {
    uint16_t addr;
    uint8_t value;
};

struct Restart_Way {
    std::vector<Register_Write> writes;
    int32_t failure;
};

// What the update does to a camera of the family before the new image is written: what a
// caller needs to tell the camera's state after a failed update.
struct Update_Preparation {
    bool clears_start;     // the stored image's start is blanked before the download writes
    bool restarts_first;   // it leaves USB and comes back before the download
    bool loader_in_place;  // its ROM loader takes over on USB without a restart, under the
                           // firmware's identity
};

#endif
