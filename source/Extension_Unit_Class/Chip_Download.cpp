// SPDX-License-Identifier: LicenseRef-zelkora
// Firmware download, ROM code, chip restart and the SPCA2650 flash unprotect sequence.
#include "Chip_Download.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "Chip_Profile.h"
#include "Extension_Unit/camera_controls.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Class/Flash_Port_Frames.h"
#include "Flash_Frame.h"

namespace {

namespace sel = zelkora::selector;

using namespace download_step;
using Length_Source = Download_Row::Length_Source;
using Piece_Debug = Download_Row::Piece_Debug;
using Rom_Work = Download_Row::Rom_Work;

}  // namespace

namespace {

bool image_ok(const Download_Row& row, const uint8_t* FW, uint32_t size) {
    namespace image = zelkora::image;
    if (FW == nullptr) return false;
    if (row.image.kind == image::Kind::Chip_Byte)
        return size >= 2 && FW[0] == image::kChipByteMark && FW[1] == row.image.chip_byte;
    // Each signature byte is tested on its own, so 0x43 0x27 passes too. The bytes must lie
    // inside the image: a short image is no signature image.
    if (size <= image::kSignatureAt + 1) return false;
    bool first = false, second = false;
    for (const auto& pair : image::kSignatures) {
        first = first || FW[image::kSignatureAt] == pair[0];
        second = second || FW[image::kSignatureAt + 1] == pair[1];
    }
    return first && second;
}

// An image larger than the window cannot be staged; it is refused before any request.
bool image_too_large(const Download_Row& row, uint32_t size) { return size > row.image.window; }

void take_step(Extension_Unit_Chip_Protocol& chip, double divisor, float* pf_Schedule) {
    ++chip.u_StepNum;
    chip.f_Schedule = static_cast<float>(static_cast<double>(chip.u_StepNum) / divisor);
    fprintf(stderr, "DownLoad Schedule %f %%\r\n", chip.f_Schedule);
    if (pf_Schedule != nullptr) *pf_Schedule = chip.f_Schedule;
}

// Bytes 0 and 1 cleared, the rest left as it is (0xFF programs nothing): the stored image's
// start no longer reads as firmware, and the chip comes back in its ROM loader.
constexpr uint16_t kHeaderBlockSize = 64;

int32_t blank_header(Flash_Frame_Requests& requests, bool& flash_changed) {
    uint8_t block[kHeaderBlockSize];
    memset(block, 0xFF, sizeof(block));
    block[0] = 0x00;
    block[1] = 0x00;
    int32_t status = requests.get_len(sel::kFrameAddress, 4);
    if (status == 0) status = requests.set_address(sel::kFrameAddress, 0);
    if (status == 0) status = requests.get_len(sel::kBlock64, kHeaderBlockSize);
    if (status == 0) flash_changed = true;
    if (status == 0) status = requests.set_data(sel::kBlock64, block, kHeaderBlockSize);
    return status;
}

// DownLoad_Flash_Reg: the serial-flash port of the SPCA2650 (0x2C24..0x2C2C) driven by hand:
// identification, write enable, status register <- 0x00 (the block protection goes). Both
// flash types this chip reports (PMC, MX) take the same frames, 27 accesses in all.
constexpr zelkora::port::Port_Frame kUnprotectFrames[] = {
    zelkora::port::kFrame_B_ID, zelkora::port::kFrame_B_WREN, zelkora::port::kFrame_B_WRSR};

// Flash piece 0 all 0xFF: the start of the image is gone, the chip's ROM loader will run.
// Its result is not used: there is nothing better left to do with the camera.
void blank_piece_zero(Extension_Unit_Chip_Protocol& chip) {
    chip.flash_changed = true;
    // On the stack: running out of memory here would leave a torn start in the flash.
    std::array<uint8_t, zelkora::kPieceSize> Rom_Write;
    Rom_Write.fill(0xFF);
    chip.Write_ISP_Mem_Piece(0, Rom_Write.data());
}

constexpr useconds_t kPortWaitUs = 5000;
constexpr useconds_t kPieceWaitUs = 10000;
constexpr useconds_t kHeaderWaitUs = 10000;

}  // namespace

int32_t Extension_Unit_Chip_Protocol::Download_Firmware(uint8_t* FW, uint32_t size, float* pf_Schedule) {
    const Download_Row& row = profile_->download;
    if (image_too_large(row, size)) return ZK_ERR_IMAGE;
    if (!image_ok(row, FW, size)) {
        if (row.takes(Reset_On_Refusal)) reset();
        return ZK_ERR_IMAGE;
    }

    u_StepNum = 0;
    double divisor = Download_Steps(row, row.usual_length) / 100.0;
    if (row.takes(Unprotect_First)) {
        take_step(*this, divisor, pf_Schedule);
        DownLoad_Flash_Reg();
        take_step(*this, divisor, pf_Schedule);
        ZK_TRACE();
    } else {
        ZK_TRACE();
        take_step(*this, divisor, pf_Schedule);
    }
    std::vector<uint8_t> buff_W(row.buffer, 0);
    std::vector<uint8_t> buff_R(row.buffer, 0);
    // Every buffer is taken before the flash is touched: a download that runs out of memory
    // stops with the old image whole.
    std::vector<uint8_t> FirmWare(row.image.window, 0);
    memcpy(FirmWare.data(), FW, size);
    if (row.takes(Trace_After_Buffers)) ZK_TRACE();
    if (row.takes(Step_After_Buffers)) take_step(*this, divisor, pf_Schedule);

    int32_t result = Set_Flash_type(false);
    if (result != ZK_OK) {
        ZK_TRACE();
        return result;
    }
    uint16_t Frame_Data_Every_Length = 0;
    switch (row.length) {
        case Length_Source::Camera:
            result = Get_Flash_Length_Mes(Frame_Data_Every_Length);
            if (result != ZK_OK) {
                ZK_TRACE();
                return result;
            }
            break;
        case Length_Source::Fixed_1024:
            Set_Rom_Code(FW, size);
            Frame_Data_Every_Length = 1024;
            break;
        case Length_Source::Asked_Then_4096:
            Get_Flash_Length_Mes(Frame_Data_Every_Length);
            Frame_Data_Every_Length = 4096;
            break;
    }
    const uint16_t L = Frame_Data_Every_Length;
    // A length the buffers cannot hold, or that leaves part of the window unwritten, is
    // refused while the flash is still untouched.
    if (L == 0 || L > row.buffer || row.image.window % L != 0) {
        ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }
    // Until now the divisor was the steps of a whole download with the chip's usual piece
    // length, by 100. With another length the download makes another number of steps, so
    // that success still shows 100.
    divisor = Download_Steps(row, L) / 100.0;
    take_step(*this, divisor, pf_Schedule);

    // The image's first sector goes first, then the rest from the top down: once any of the
    // old image is gone its start is gone too, so a camera whose erase failed part-way cannot
    // boot what is left. Until then the whole old image is there.
    Flash_Frame_Requests requests{channel(), unit()};
    const uint32_t sectors = row.image.window / zelkora::kSectorSize;
    for (uint32_t n = 0; n < sectors; ++n) {
        const uint32_t address = n == 0 ? 0 : row.image.window - n * zelkora::kSectorSize;
        int32_t length_status = requests.get_len(sel::kSectorErase, 4);
        if (row.takes(Erase_Debug)) zelkora::log_value("return_", "%d\r\n", length_status);
        flash_changed = true;
        int32_t erase_status = requests.set_address(sel::kSectorErase, address);
        if (row.erase_wait_us != 0) usleep(row.erase_wait_us);
        if (length_status != 0 || erase_status != 0) {
            if (row.takes(Erase_Trace)) ZK_TRACE();
            return ZK_ERR_FLASH_IO;
        }
        take_step(*this, divisor, pf_Schedule);
    }
    if (row.takes(Trace_After_Erase)) ZK_TRACE();

    const uint32_t Exe_Count = row.image.window / L;

    // Pieces 1 .. Exe_Count-1, then piece 0: the start of the image stays erased until the
    // rest is written and verified, so a camera cut off half-way never boots a torn image.
    // Piece 0 stays in the flash only once it verified: when its own write or read-back
    // fails it may be half-programmed, and it is blanked again.
    for (uint32_t n = 1; n <= Exe_Count; ++n) {
        const uint32_t index = n % Exe_Count;
        const uint32_t address = index * L;
        memcpy(buff_W.data(), FirmWare.data() + address, L);

        int32_t first_status = 0;
        result = requests.move_frame(address, buff_W.data(), L, true, &first_status);
        if (row.piece_debug == Piece_Debug::First_Status && index != 0)
            zelkora::log_value("i_control", "%d\r\n", first_status);
        if (result != 0) {
            if (row.takes(Piece_Trace)) ZK_TRACE();
            if (index == 0) blank_piece_zero(*this);
            return ZK_ERR_FLASH_IO;
        }
        usleep(kPieceWaitUs);
        take_step(*this, divisor, pf_Schedule);

        result = requests.move_frame(address, buff_R.data(), L, false, nullptr);
        if (result != 0) {
            if (row.takes(Piece_Trace)) ZK_TRACE();
            if (index == 0) blank_piece_zero(*this);
            return ZK_ERR_FLASH_IO;
        }
        if (row.piece_debug == Piece_Debug::Index)
            zelkora::log_value("index", "%d\r\n", static_cast<int>(index));
        usleep(kPieceWaitUs);
        take_step(*this, divisor, pf_Schedule);

        // The whole piece is compared: a difference anywhere in it is a bad download.
        if (memcmp(buff_R.data(), buff_W.data(), L) != 0) {
            // The chip must not start a firmware that did not verify: its start is blanked
            // and it comes back in its ROM loader, ready for another download.
            blank_piece_zero(*this);
            reset();
            return ZK_ERR_TRANSFER;
        }
    }

    ZK_TRACE();
    take_step(*this, divisor, pf_Schedule);
    reset();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::Set_Rom_Code(uint8_t* FW, uint32_t size) {
    const Download_Row& row = profile_->download;
    // An image that the download would refuse as too large must not cost the camera its
    // stored firmware.
    if (image_too_large(row, size)) return ZK_ERR_IMAGE;
    if (size == 0 || !image_ok(row, FW, size)) {
        reset();
        return ZK_ERR_IMAGE;
    }
    if (row.rom == Rom_Work::Restart_Only) {
        reset();
        return ZK_OK;
    }

    ZK_TRACE();
    int32_t result = Set_Flash_type(false);
    if (result != ZK_OK) {
        ZK_TRACE();
        return result;
    }
    if (row.rom == Rom_Work::Blank_And_Restart) {
        uint16_t length = 0;  // asked for the camera's sake; the block has its own size
        result = Get_Flash_Length_Mes(length);
        if (result != ZK_OK) {
            ZK_TRACE();
            return result;
        }
    }
    Flash_Frame_Requests requests{channel(), unit()};
    if (blank_header(requests, flash_changed) != 0) {
        ZK_TRACE();
        return ZK_ERR_FLASH_IO;
    }
    usleep(kHeaderWaitUs);
    if (row.rom == Rom_Work::Blank_And_Restart) reset();
    ZK_TRACE();
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::reset() {
    const Restart_Way& way = profile_->restart;
    // Stops at the first failed write: the later registers stay as they were.
    for (const Register_Write& write : way.writes)
        if (Write_ISP_Register(write.addr, write.value) != 0) return way.failure;
    return ZK_OK;
}

int32_t Extension_Unit_Chip_Protocol::DownLoad_Flash_Reg() {
    if (!profile_->download.takes(Unprotect_First)) return ZK_OK;
    ZK_TRACE();
    // Statuses and values read are not used: the sequence only has to leave the flash
    // writable, and the download's verification tells whether it did.
    for (const auto& frame : kUnprotectFrames) zelkora::port::run_frame(*this, frame, kPortWaitUs);
    ZK_TRACE();
    return ZK_OK;
}
