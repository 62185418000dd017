// SPDX-License-Identifier: LicenseRef-zelkora
// Files a session reads and leaves behind (flash images, the request log): read only from a
// regular file, written through a new file renamed over the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

// Up to `limit` bytes of the regular file at `path`. A FIFO or a device (/dev/zero) is refused
// without waiting on it. False with the reason ("not a regular file", strerror's text).
bool read_regular_file(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                       std::string& reason);

// Makes `path` hold `bytes`: a new file beside it (created exclusively), written, synced and
// renamed over the old one. A symbolic link at `path` is replaced rather than followed; a
// directory or a device is refused.
bool replace_file(const std::string& path, const std::string& bytes, std::string& reason);

}  // namespace vcam
