// SPDX-License-Identifier: LicenseRef-zelkora
// Whole-file reads and writes, hex parsing and views, checksums.
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Exit_Codes.h"
#include "base/Unique_Fd.h"

namespace zelkora_tool {

namespace {

// Reads into `data` until it is full or the file ends; the bytes read.
size_t read_into(int fd, std::vector<uint8_t>& data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Tool_Error(kExitFailed, "cannot read " + path + ": " + strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, uint64_t largest) {
    // The size is judged on the open file, so that a file swapped in after the check is not read.
    zelkora::Unique_Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        throw Tool_Error(kExitFailed, "cannot read " + path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode)) throw Tool_Error(kExitFailed, "cannot read " + path + ": not a file");
    if (static_cast<uint64_t>(st.st_size) > largest)
        throw Tool_Error(kExitFailed, "cannot read " + path + ": " + std::to_string(st.st_size) +
                                          " bytes, larger than any file it can be (" +
                                          std::to_string(largest) + " bytes at most)");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    const size_t done = read_into(fd.get(), data, path);
    // A file that shrank meanwhile is what it holds now.
    data.resize(done);
    return data;
}

std::vector<uint8_t> read_folder_file(const std::string& dir, const std::string& name, size_t max_size) {
    const std::string path = dir + "/" + name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw Tool_Error(kExitFailed, "cannot read \"" + name + "\": no file name inside " + dir);
    zelkora::Unique_Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) throw Tool_Error(kExitFailed, "cannot read " + dir + ": " + strerror(errno));
    // O_NOFOLLOW: a link would let the folder name a file outside it. O_NONBLOCK: a FIFO put in
    // its place does not hang the open; fstat refuses it below.
    zelkora::Unique_Fd fd(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throw Tool_Error(kExitFailed,
                         "cannot read " + path + ": " +
                             (errno == ELOOP ? std::string("a symbolic link") : strerror(errno)));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        throw Tool_Error(kExitFailed, "cannot read " + path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode)) throw Tool_Error(kExitFailed, "cannot read " + path + ": not a regular file");
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_size)
        throw Tool_Error(kExitFailed, "cannot read " + path + ": " + std::to_string(st.st_size) +
                                          " bytes, more than the " + std::to_string(max_size) +
                                          " it may hold");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    const size_t done = read_into(fd.get(), data, path);
    // A file that changed size while it was read is not the file that was checked.
    char extra;
    if (done != data.size() || read(fd.get(), &extra, 1) != 0)
        throw Tool_Error(kExitFailed, "cannot read " + path + ": it changed while it was read");
    return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    // Written whole under a name of its own, then linked in: a reader never sees half a file,
    // and a file that took the name meanwhile stays as it is (link does not replace).
    std::string temporary = path + ".partial-XXXXXX";
    // The temporary name lies in the same directory as path because a hard link cannot cross file
    // systems. mkostemp fills in the X characters in place, so the string then holds the real name
    // that link and unlink need.
    zelkora::Unique_Fd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) throw Tool_Error(kExitFailed, "cannot write " + path + ": " + strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is simply repeated.
    while (done < data.size()) {
        ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkostemp creates the file readable by its owner only, hence the change to 0644. fsync runs
    // before the link, so the final name appears only once the contents are flushed.
    bool ok = done == data.size() && fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
    // close stands first in the expression so that it runs even when an earlier step failed.
    ok = fd.close() == 0 && ok;
    int error = ok ? 0 : errno;
    if (ok && link(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // Removes the temporary name on success and on failure. After a successful link the contents
    // live on under path.
    unlink(temporary.c_str());
    if (!ok) throw Tool_Error(kExitFailed, "cannot write " + path + ": " + strerror(error));
}

// Uses lstat so that a dangling symbolic link also counts as a taken name. With "a.bin" and
// "a.bin.1" present the result is "a.bin.2".
std::string unused_path(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return path;
    for (unsigned n = 1;; ++n) {
        std::string candidate = path + "." + std::to_string(n);
        if (lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

static uint32_t parse_base(const std::string& text, int base, uint32_t max, const std::string& what) {
    const char* s = text.c_str();
    if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) s += 2;
    char* end = nullptr;
    errno = 0;
    // Empty text or a leading sign leaves end null and is refused below. The sign test matters
    // because strtoull accepts a minus and wraps the value round instead of failing.
    unsigned long long value = *s != '\0' && *s != '-' && *s != '+' ? strtoull(s, &end, base) : 0;
    // A character left at end catches text such as "12x", and errno catches a value too large for
    // strtoull. Since max has 32 bits, the cast at the return loses nothing.
    if (end == nullptr || *end != '\0' || errno != 0 || value > max)
        throw Tool_Error(
            kExitUsage, what + " \"" + text + "\" is no " + (base == 16 ? "hexadecimal " : "") +
                            "number from 0 to " + (base == 16 ? "0x" : "") + [&] {
                                // The limit is printed in the base of the input: 255 reads as 0xFF
                                // for hexadecimal text and as 255 for decimal.
                                std::ostringstream o;
                                if (base == 16) o << std::uppercase << std::hex;
                                o << max;
                                return o.str();
                            }());
    return static_cast<uint32_t>(value);
}

uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what) {
    return parse_base(text, 16, max, what);
}

uint32_t parse_number(const std::string& text, uint32_t max, const std::string& what) {
    return parse_base(text, 10, max, what);
}

std::string hex_byte(uint8_t value) {
    char text[8];
    snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

std::string hex_word(uint16_t value) {
    char text[8];
    snprintf(text, sizeof(text), "0x%04X", value);
    return text;
}

std::string hex_string(const std::vector<uint8_t>& data) {
    std::string out;
    char text[4];
    for (uint8_t b : data) {
        snprintf(text, sizeof(text), "%02x", b);
        out += text;
    }
    return out;
}

// base shifts only the printed offsets, not the data read. 18 bytes with base 0x1000 give two
// lines, starting 00001000 and 00001010.
std::string hex_view(const std::vector<uint8_t>& data, uint32_t base) {
    std::string out;
    char text[16];
    for (size_t line = 0; line < data.size(); line += 16) {
        snprintf(text, sizeof(text), "%08zx ", base + line);
        out += text;
        std::string chars;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < data.size()) {
                snprintf(text, sizeof(text), " %02x", data[i]);
                out += text;
                chars += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
            } else {
                // Three spaces match the width of one printed byte, so the character column of a
                // short last line stays aligned.
                out += "   ";
            }
        }
        out += "  |" + chars + "|\n";
    }
    return out;
}

std::string crc32_of(const std::vector<uint8_t>& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        // zlib takes the length as a uInt, so larger data goes in chunks of at most 1 GiB, each
        // continuing from the checksum so far. Empty data skips the loop and yields "00000000".
        uInt n = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, n);
        done += n;
    }
    char text[16];
    snprintf(text, sizeof(text), "%08lx", crc);
    return text;
}

}  // namespace zelkora_tool
