// SPDX-License-Identifier: LicenseRef-zelkora
// A serial NOR flash as it behaves on the SPI bus: erase sets bytes to 0xFF, programming
// can only clear bits, the write-enable latch and the status register's block protection
// gate every change, and a command the part does not know does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

// One flash part of the catalogue: its answers to the identification commands and the
// opcodes it understands.
struct Flash_Part {
    const char* name;
    uint32_t size;
    uint8_t rdid[3];  // answer to 0x9F
    uint8_t rems[3];  // answer to 0x90
    uint8_t res[3];   // answer to 0xAB
    uint8_t sector_erase;
    uint8_t block_erase;
    uint8_t chip_erase;
    bool aai;  // SST auto-address-increment programming
};

const Flash_Part* find_flash_part(const std::string& name);
const std::vector<Flash_Part>& flash_catalogue();

class Serial_Flash {
public:
    explicit Serial_Flash(const Flash_Part& part);

    const Flash_Part& part() const { return part_; }
    uint32_t size() const { return static_cast<uint32_t>(content_.size()); }
    std::vector<uint8_t>& content() { return content_; }
    const std::vector<uint8_t>& content() const { return content_; }
    uint8_t status() const { return status_; }
    void set_status(uint8_t status) { status_ = status; }
    bool write_enabled() const { return (status_ & kWel) != 0; }
    bool protected_() const { return (status_ & kBlockProtect) != 0; }

    // One SPI transaction: `out` is what the host clocks out (command first), the result
    // the `in_len` bytes the flash clocks back after the command and its address bytes.
    std::vector<uint8_t> transaction(const std::vector<uint8_t>& out, size_t in_len);

    // Helpers on top of transaction() that the ISP models use.
    uint8_t read_status();
    void read(uint32_t address, uint8_t* out, size_t n);

    // Preloads content from a regular file (a shorter one fills from 0); false with the reason.
    bool load_file(const std::string& path, std::string* reason = nullptr);
    // Replaces the file with the content (see replace_file); false with the reason.
    bool save_file(const std::string& path, std::string* reason = nullptr) const;

    // Counters for tests: changes that actually happened, and refused ones.
    unsigned erases = 0, programs = 0, refused = 0;

    static constexpr uint8_t kWip = 0x01;
    static constexpr uint8_t kWel = 0x02;
    static constexpr uint8_t kBlockProtect = 0x1C;

private:
    bool may_change();
    void erase(uint32_t address, uint32_t length);
    void program(uint32_t address, const uint8_t* data, size_t n);

    Flash_Part part_;
    std::vector<uint8_t> content_;
    uint8_t status_ = 0;
    bool ewsr_ = false;
    uint32_t aai_address_ = 0;
};

}  // namespace vcam
