// SPDX-License-Identifier: LicenseRef-zelkora
// Serial NOR flash physics and the part catalogue.
#include "model/Serial_Flash.h"

#include <algorithm>
#include <iterator>

#include "model/Session_Files.h"

namespace vcam {

namespace {

// Parts the identification of the SDK knows, with their answers and opcodes. constexpr: the
// catalogue exists before any static initialiser runs.
constexpr Flash_Part kCatalogue[] = {
    //  name            size      0x9F              0x90              0xAB              SE    BE    CE    AAI
    {"AT25SF041",
     512 * 1024,
     {0x1F, 0x84, 0x01},
     {0x1F, 0x12, 0x1F},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0x60,
     false},
    {"MX25L512",
     64 * 1024,
     {0xC2, 0x20, 0x10},
     {0xC2, 0x05, 0xC2},
     {0x05, 0x05, 0x05},
     0x20,
     0xD8,
     0xC7,
     false},
    {"PM25LQ512",
     64 * 1024,
     {0x9D, 0x40, 0x10},
     {0x9D, 0x05, 0x9D},
     {0x05, 0x05, 0x05},
     0x20,
     0xD8,
     0xC7,
     false},
    {"GD25D05",
     64 * 1024,
     {0xC8, 0x40, 0x10},
     {0xC8, 0x05, 0xC8},
     {0x05, 0x05, 0x05},
     0x20,
     0xD8,
     0xC7,
     false},
    {"GD25Q512",
     64 * 1024,
     {0xC8, 0x40, 0x10},
     {0xC8, 0x05, 0xC8},
     {0x05, 0x05, 0x05},
     0x20,
     0xD8,
     0xC7,
     false},
    {"FM25F01",
     128 * 1024,
     {0xA1, 0x31, 0x11},
     {0xA1, 0x10, 0xA1},
     {0x10, 0x10, 0x10},
     0x20,
     0xD8,
     0xC7,
     false},
    {"EN25Q40A",
     512 * 1024,
     {0x1C, 0x30, 0x13},
     {0x1C, 0x12, 0x1C},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"EN25F20A",
     256 * 1024,
     {0x1C, 0x31, 0x12},
     {0x1C, 0x11, 0x1C},
     {0x11, 0x11, 0x11},
     0x20,
     0xD8,
     0xC7,
     false},
    {"IS25LQ040B",
     512 * 1024,
     {0x9D, 0x40, 0x13},
     {0x9D, 0x12, 0x9D},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"IS25LQ512",
     64 * 1024,
     {0x9D, 0x40, 0x10},
     {0x9D, 0x05, 0x9D},
     {0x05, 0x05, 0x05},
     0x20,
     0xD8,
     0xC7,
     false},
    {"FM25Q04",
     512 * 1024,
     {0xA1, 0x40, 0x13},
     {0xA1, 0x12, 0xA1},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"GD25Q40C",
     512 * 1024,
     {0xC8, 0x40, 0x13},
     {0xC8, 0x12, 0xC8},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"BG25Q40A",
     512 * 1024,
     {0xE0, 0x40, 0x13},
     {0xE0, 0x12, 0xE0},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"PM25LD512",
     64 * 1024,
     {0x7F, 0x9D, 0x20},
     {0x9D, 0x05, 0x9D},
     {0x05, 0x05, 0x05},
     0xD7,
     0xD8,
     0xC7,
     false},
    {"SST25VF512",
     64 * 1024,
     {0xFF, 0xFF, 0xFF},
     {0xBF, 0x48, 0xBF},
     {0xBF, 0x48, 0xBF},
     0x20,
     0x52,
     0x60,
     true},
    {"W25X40CLSNIG",
     512 * 1024,
     {0xEF, 0x30, 0x13},
     {0xEF, 0x12, 0xEF},
     {0x12, 0x12, 0x12},
     0x20,
     0xD8,
     0xC7,
     false},
    {"PM25LV512",
     64 * 1024,
     {0xFF, 0xFF, 0xFF},
     {0x9D, 0x7B, 0x9D},
     {0x9D, 0x7B, 0x7F},
     0xD7,
     0xD8,
     0xC7,
     false},
    {"UNLISTED",
     512 * 1024,
     {0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00},
     0x20,
     0xD8,
     0xC7,
     false},
};

// Byte 0 is the command and bytes 1 to 3 the address, high byte first: 02 01 23 45 gives 0x012345.
// With fewer than four bytes the address is 0, so a bare sector-erase opcode acts on the first
// sector.
uint32_t address_of(const std::vector<uint8_t>& out) {
    if (out.size() < 4) return 0;
    return (uint32_t{out[1]} << 16) | (uint32_t{out[2]} << 8) | out[3];
}

}  // namespace

// The vector is a copy of the table made on the first call. find_flash_part() points into
// kCatalogue itself, so its pointers never equal the addresses of these elements.
const std::vector<Flash_Part>& flash_catalogue() {
    static const std::vector<Flash_Part> parts(std::begin(kCatalogue), std::end(kCatalogue));
    return parts;
}

const Flash_Part* find_flash_part(const std::string& name) {
    for (const auto& part : kCatalogue)
        if (name == part.name) return &part;
    return nullptr;
}

// The part is copied and the content starts erased, all 0xFF.
Serial_Flash::Serial_Flash(const Flash_Part& part) : part_(part), content_(part.size, 0xFF) {}

// Gate for erase() and program(). The answer is worked out before the latch is cleared, and the
// latch goes even when the change is refused, so each change needs its own 0x06. Protection covers
// the whole chip: one set bit of kBlockProtect refuses every address.
bool Serial_Flash::may_change() {
    bool ok = write_enabled() && !protected_();
    status_ &= static_cast<uint8_t>(~kWel);  // every change attempt ends the write enable
    if (!ok) ++refused;
    return ok;
}

void Serial_Flash::erase(uint32_t address, uint32_t length) {
    if (!may_change()) return;
    // An address past the end wraps first, then rounds down to its block. On a 64 KiB part,
    // 0x12345 with length 0x1000 becomes 0x2345 and then 0x2000.
    uint32_t start = (address % size()) / length * length;
    std::fill(content_.begin() + start, content_.begin() + std::min<uint32_t>(start + length, size()), 0xFF);
    ++erases;
}

void Serial_Flash::program(uint32_t address, const uint8_t* data, size_t n) {
    if (!may_change()) return;
    // Page programming wraps inside its 256-byte page; bits only go from 1 to 0.
    uint32_t page = address & ~0xFFu;
    for (size_t i = 0; i < n; ++i) {
        // Only the low eight address bits advance. Four bytes programmed at 0x1FE land at 0x1FE,
        // 0x1FF, 0x100 and 0x101, and beyond 256 bytes the data comes round onto bytes it has
        // already programmed.
        uint32_t a = (page | ((address + i) & 0xFF)) % size();
        // 0x3C programmed over 0xF0 leaves 0x30; only an erase brings the cleared bits back.
        content_[a] &= data[i];
    }
    ++programs;
}

std::vector<uint8_t> Serial_Flash::transaction(const std::vector<uint8_t>& out, size_t in_len) {
    // Commands that answer nothing leave these 0xFF bytes as the result.
    std::vector<uint8_t> in(in_len, 0xFF);
    if (out.empty()) return in;
    const uint8_t command = out[0];
    // Repeats the identification for as long as the host reads: five bytes of 1F 84 01 come back
    // as 1F 84 01 1F 84.
    auto answer = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < in_len; ++i) in[i] = bytes[i % n];
    };
    switch (command) {
        case 0x9F:
            answer(part_.rdid, 3);
            break;
        case 0x90:
            answer(part_.rems, 3);
            break;
        case 0xAB:
            answer(part_.res, 3);
            break;
        case 0x06:
            status_ |= kWel;
            break;
        case 0x04:
            status_ &= static_cast<uint8_t>(~kWel);
            break;
        case 0x05:
            for (auto& b : in) b = status_;
            break;
        // Allows one status write without the write-enable latch; it does not enable erasing or
        // programming.
        case 0x50:
            ewsr_ = true;
            break;
        case 0x01:
            // Block protection is not checked here, so a status write of 0x00 is how the host
            // lifts it. The mask 0xFC keeps the host from setting kWip or kWel itself: 0xFF is
            // stored as 0xFC. A command without its data byte counts as refused.
            if (out.size() >= 2 && (write_enabled() || ewsr_))
                status_ = static_cast<uint8_t>(out[1] & 0xFC);
            else
                ++refused;
            // Both enables are spent even by a refused write, so the next one needs 0x06 or 0x50
            // again.
            ewsr_ = false;
            status_ &= static_cast<uint8_t>(~kWel);
            break;
        case 0x03:
        case 0x0B: {
            // Only bytes 1 to 3 are looked at, so a dummy byte sent after the address of 0x0B
            // changes nothing. Reading past the end continues at 0.
            uint32_t a = address_of(out);
            for (size_t i = 0; i < in_len; ++i) in[i] = content_[(a + i) % size()];
            break;
        }
        case 0x02:
            // Without data nothing is attempted: the write enable stays set and no refusal is
            // counted.
            if (out.size() > 4) program(address_of(out), out.data() + 4, out.size() - 4);
            break;
        case 0xAF:
            if (part_.aai) {
                // Five or more bytes start a run with an address; shorter transactions carry only
                // data and continue where the last one stopped. AF 00 10 00 AA programs AA at
                // 0x1000, then AF BB programs BB at 0x1001.
                if (out.size() >= 5) aai_address_ = address_of(out);
                const uint8_t* data = out.data() + (out.size() >= 5 ? 4 : 1);
                size_t n = out.size() - (out.size() >= 5 ? 4 : 1);
                // program() clears the latch after every byte, so it is set again before each one
                // and once more at the end, which lets the next 0xAF continue. The run lasts until
                // 0x04 or another change ends the enable.
                bool keep = write_enabled();
                for (size_t i = 0; i < n; ++i) {
                    if (keep) status_ |= kWel;
                    program(aai_address_++, data + i, 1);
                }
                if (keep) status_ |= kWel;
            }
            break;
        // Erase opcodes differ between parts, so they are compared with the part's own: 0xD7
        // erases a sector on PM25LD512 and does nothing on MX25L512. A block is 32 KiB for opcode
        // 0x52 and 64 KiB otherwise.
        default:
            if (command == part_.sector_erase)
                erase(address_of(out), 0x1000);
            else if (command == part_.block_erase)
                erase(address_of(out), part_.block_erase == 0x52 ? 0x8000 : 0x10000);
            else if (command == part_.chip_erase)
                erase(0, size());
            // Anything else: this part does not know the command and nothing changes.
            break;
    }
    return in;
}

uint8_t Serial_Flash::read_status() { return transaction({0x05}, 1)[0]; }

// Copies straight from the content without a transaction, wrapping to 0 past the end.
void Serial_Flash::read(uint32_t address, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = content_[(address + i) % size()];
}

// Bypasses write enable, protection and the counters. A file longer than the flash is cut at its
// size; a shorter one leaves the rest of the content as it was. The bytes are read into a separate
// buffer first, so a failed read changes nothing.
bool Serial_Flash::load_file(const std::string& path, std::string* reason) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular_file(path, content_.size(), bytes, why)) {
        if (reason) *reason = why;
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), content_.begin());
    return true;
}

// Writes the full size of the part, erased bytes included.
bool Serial_Flash::save_file(const std::string& path, std::string* reason) const {
    std::string why;
    if (replace_file(path, std::string(content_.begin(), content_.end()), why)) return true;
    if (reason) *reason = why;
    return false;
}

}  // namespace vcam
