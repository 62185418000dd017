// SPDX-License-Identifier: LicenseRef-zelkora
// Owners of what the capture face holds per camera: the node descriptor, the buffer mappings
// and the buffer table that usr_buf exposes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "Zelkora_Capture.h"
#include "base/Unique_Fd.h"

namespace zelkora_capture {

// One open descriptor; close() hands back the result of the close, which the API returns.
using Unique_Fd = zelkora::Unique_Fd;

// One shared mapping of a capture buffer.
class Mapping {
public:
    Mapping(void* address, size_t length) : address_(address), length_(length) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(Mapping&& other) noexcept
        : address_(std::exchange(other.address_, MAP_FAILED)), length_(other.length_) {}
    Mapping& operator=(Mapping&& other) noexcept {
        if (this != &other) {
            unmap();
            address_ = std::exchange(other.address_, MAP_FAILED);
            length_ = other.length_;
        }
        return *this;
    }
    ~Mapping() { unmap(); }

    // 0, or -1 with the mapping still owned (so that a later release can try again).
    int unmap() {
        if (address_ == MAP_FAILED) return 0;
        if (::munmap(address_, length_) != 0) return -1;
        address_ = MAP_FAILED;
        return 0;
    }

private:
    void* address_;
    size_t length_;
};

// The zero-filled CamBuffer records of one camera and the mappings they describe. The records
// live as long as the table; usr_buf[CamId] borrows them.
class Buffer_Table {
public:
    Buffer_Table() = default;
    explicit Buffer_Table(uint32_t count) : records_(new CamBuffer[count]()), count_(count) {
        mappings_.reserve(count);
    }

    CamBuffer* records() const { return records_.get(); }
    uint32_t count() const { return count_; }
    bool empty() const { return !records_; }

    // Records buffer i's length and maps it at the driver's offset; false when the mapping failed.
    bool map(uint32_t i, int fd, uint32_t length, off_t offset) {
        records_[i].length = length;
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        if (address == MAP_FAILED) return false;
        mappings_.emplace_back(address, length);
        records_[i].start = address;
        return true;
    }

    // Unmaps in index order. Stops at the first failure and keeps the rest (and the records,
    // with the unmapped ones' start cleared), returning -1; on success the table is empty.
    int release() {
        for (size_t i = 0; i < mappings_.size(); ++i) {
            if (mappings_[i].unmap() != 0) return -1;
            records_[i].start = nullptr;
        }
        mappings_.clear();
        records_.reset();
        count_ = 0;
        return 0;
    }

private:
    std::unique_ptr<CamBuffer[]> records_;
    std::vector<Mapping> mappings_;
    uint32_t count_ = 0;
};

}  // namespace zelkora_capture
