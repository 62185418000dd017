// SPDX-License-Identifier: LicenseRef-zelkora
// Fuzzes what the camera answers to chip detection and serial-flash identification: the chip's
// identification registers, the flash's identification bytes (through the command table or the
// ISP's flash port), the frame length, and a piece read with that length. Whatever the answers
// and whichever requests fail, the part is one the decision lists name, the type one of the
// chip's, the command set the one of that type, and no answer makes a read leave its buffer.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Chip_Profile_List.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

namespace {

// The camera: every query takes one byte of the input (below 0x10: the query fails with
// EPIPE), and every answer its bytes; past the input's end queries succeed with zeros.
struct Fuzzed_Camera {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0xFF; }
    uint8_t answer_byte() { return pos < size ? data[pos++] : 0x00; }
} camera;

constexpr int kCameraFd = 1000;

// The part numbers the decision lists can give, and the types each chip can detect.
const std::set<int32_t> kParts2620 = {71, 1, 9, 16, 4, 76, 17, 45, 38, 67, 66, 48, 69, 0};
const std::set<int32_t> kParts2650 = {45, 48, 76, 2, 38, 1, 67, 4, 18, 17, 37, 75, 0};
const std::set<uint8_t> kTypes2620 = {0, 1, 2, 3, 6};  // PMC, SST, MX, EON, UNKNOW
const std::set<uint8_t> kTypes2650 = {0, 2};           // PMC, MX

// The command sets by type: Read ... WRSR, ReadId, TYPE.
const uint8_t kSets[4][14] = {
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x00},  // PMC
    {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01, 0x01},  // SST
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x02},  // MX
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x03},  // EON
};

// A broken promise names itself before the fuzzer keeps the input.
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

bool same_set(const Serial_Flash_Command& c, const uint8_t* set) { return memcmp(&c, set, 14) == 0; }

// The identification of one protocol object, made by the factory or directly.
void identify(Extension_Unit_Chip_Protocol& chip) {
    const std::string model = chip.This_is();
    const bool table_chip = model == "KRV_8M_1" || model == "KRV_1080P_1" || model == "KRV_1080P_2";
    uint8_t type = 0xEE;
    Serial_Flash_Command set = chip.Read_Flash_type(&type);
    CHECK((table_chip ? kTypes2620 : kTypes2650).count(type) == 1);
    CHECK(set.SF_TYPE == type && chip.SF_Command.SF_TYPE == type);
    if (type != 6) {
        CHECK(same_set(set, kSets[type]) && same_set(chip.SF_Command, kSets[type]));
        // The set sent with chip erase disabled; the SPCA2281 drives a PMC flash with the MX set.
        const uint8_t* sent = model == "KRV_3M_1" && type == 0 ? kSets[2] : kSets[type];
        Serial_Flash_Command expected;
        memcpy(&expected, sent, 14);
        expected.SF_ChipErase = 0xFF;
        CHECK(memcmp(&chip.SF_Command_Set, &expected, 14) == 0);
    }
    const int32_t part = chip.Read_Flash_type();
    if ((table_chip ? kParts2620 : kParts2650).count(part) != 1) {
        fprintf(stderr, "%s: part %d is in no decision list\n", chip.This_is(), part);
        abort();
    }

    uint16_t length = 0x7777;
    const int32_t status = chip.Get_Flash_Length_Mes(length);
    CHECK(status == 0 || status == -3);
    // A piece read with whatever frame length the camera reports stays in its buffer.
    std::vector<uint8_t> piece(4096);
    CHECK(chip.Read_ISP_Mem_Piece(0, piece.data()) <= 0);
}

// A family of the library's profiles, made by the factory's class for it without detection.
std::unique_ptr<Extension_Unit_Chip_Protocol> direct(uint8_t which, Extension_Unit_Base_Class* holder) {
    const Chip_Profile_Range profiles = Chip_Profiles();
    const uint32_t family = Chip_Profile_Family(*profiles.begin()[which % profiles.size()]);
    return std::unique_ptr<Extension_Unit_Chip_Protocol>(Make_Family_Protocol(family, holder));
}

}  // namespace

// The camera's driver, for the library's requests to our descriptor.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (fd != kCameraFd || request != UVCIOC_CTRL_QUERY) {
        errno = ENOTTY;
        return -1;
    }
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    if (camera.next() < 0x10) {
        errno = EPIPE;
        return -1;
    }
    if (q->query != UVC_SET_CUR)
        for (uint16_t i = 0; i < q->size; ++i) q->data[i] = camera.answer_byte();
    return 0;
}

// The library's pauses are the camera's pacing, not something to wait for here.
extern "C" int usleep(useconds_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* log = fopen("/dev/null", "w");
    if (size == 0) return 0;
    camera = {data + 1, size - 1, 0};
    // Log lines carry the answers' names and values: they run too.
    SetLog(data[0] & 0x80 ? log : nullptr);
    if ((data[0] & 0x7F) < 6) {
        auto* holder = new Extension_Unit_Base_Class(kCameraFd);
        holder->init();
        std::unique_ptr<Extension_Unit_Chip_Protocol> chip = direct(data[0] & 0x7F, holder);
        identify(*chip);
    } else {
        // The factory's chip detection decides from the answers which class it makes.
        Extension_Unit_Base_Protocol* protocol = Get_Extension_Unit(kCameraFd);
        if (auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(protocol)) identify(*chip);
        Delete_Extension_Unit(protocol);
    }
    SetLog(nullptr);
    return 0;
}
