// SPDX-License-Identifier: LicenseRef-zelkora
// Whole-file reads and writes, hex parsing and views, checksums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelkora_tool {

// The largest file the tool reads: twice the largest serial flash a camera carries.
constexpr uint64_t kLargestInput = 32u << 20;

// The whole file; a failure, before anything is read, for a file larger than `largest` bytes.
std::vector<uint8_t> read_file(const std::string& path, uint64_t largest = kLargestInput);
// File `name` of folder `dir` only: a plain name (no '/', not "." or ".."), a regular file that
// is no symbolic link, of at most `max_size` bytes (checked before it is read). Throws the
// failure exit with the reason.
std::vector<uint8_t> read_folder_file(const std::string& dir, const std::string& name, size_t max_size);
// Writes a new file whole (through a temporary one), never replacing one that has the name.
void write_file(const std::string& path, const std::vector<uint8_t>& data);
// `path`, or path.1, path.2, ... when it exists: nothing the tool writes replaces a file.
std::string unused_path(const std::string& path);

// Hexadecimal with or without 0x; a usage error names `what` when the text is no number up to `max`.
uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what);
uint32_t parse_number(const std::string& text, uint32_t max, const std::string& what);

std::string hex_byte(uint8_t value);
std::string hex_word(uint16_t value);
std::string hex_string(const std::vector<uint8_t>& data);
// 16 bytes per line: offset, bytes, printable characters.
std::string hex_view(const std::vector<uint8_t>& data, uint32_t base = 0);

std::string crc32_of(const std::vector<uint8_t>& data);

}  // namespace zelkora_tool
